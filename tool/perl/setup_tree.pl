# The modules' tree on disk of an executable made by `zandrel build` (entry
# "*SETUP-TREE"), compiled in package Zandrel at the end of the setup code
# when the program needs its modules as files; the rest of the setup is in
# place then (@INC holds the hook). The build tool puts these settings in
# front of it:
#
#   $Zandrel::tree_share_only  1: the tree holds the share directories
#                         alone; the modules keep their names under the
#                         executable
#   @Zandrel::tree_data   (package, 1 when UTF-8, byte offset of the DATA
#                         text) of the script's DATA handle, when the tree
#                         holds the whole script; the setup code then left
#                         that handle alone (its @Zandrel::data is empty)
#
# The launcher makes the tree (Zandrel::lib_tree). Here its lib/ becomes the
# directory of @INC after the hook and the place the hook names the modules
# by, so that files beside them are found; %Config's library directories
# name it, and the script's DATA handle reads the script's file in it.
our ($tree_share_only, @tree_data);
# The tree's lib/ directory, once it is in place.
our $tree;
my $data_fh;

if (defined &Zandrel::lib_tree) {
    my $top = Zandrel::lib_tree();
    # The launcher has said why the tree cannot be made: the program does
    # not start.
    CORE::exit(1) unless defined $top;
    $tree = "$top/lib";

    # Modules are served from memory under their paths in the tree: the
    # hook names them so (and has %Config name the tree). A tree of share
    # directories alone has no file of theirs.
    Zandrel::name_modules_in($tree) unless $tree_share_only;
    splice(@INC, 1, 0, $tree);

    if (@tree_data && !$perl_mode) {
        my $file = "$top/" . INC('@BFS_NAME_SCRIPTNAME@');
        my $fh;
        open($fh, '<', $file) && seek($fh, $tree_data[2], 0) or die "Can't read $file: $!\n";
        binmode($fh, ':utf8') if $tree_data[1];
        $data_fh = $fh;
    }
} elsif (@tree_data && !$perl_mode) {
    # Where the launcher makes no tree, the script's DATA handle is the
    # tied one over its text, as without a tree.
    my $text = INC('@BFS_NAME_DATA@');
    if (defined $text) {
        part('@BFS_NAME_SETUP_DATA@');
        utf8::decode($text) if $tree_data[1];
        tie *{"$tree_data[0]::DATA"}, 'Zandrel::DATA', $text;
    }
}

# The script's DATA handle goes in place once the script has been compiled:
# perl's compiler resets the handle when it meets __DATA__ in the script's
# text.
INIT {
    *{"$tree_data[0]::DATA"} = *{$data_fh}{IO} if $data_fh;
    undef $data_fh;
}

# %Config names the interpreter's library directories, where programs look
# for perl's own files (splain reads pod/perldiag.pod there): with a tree,
# those are the tree, unless the system's directories are kept.
sub config_names_the_tree {
    return if $keep_inc;
    my $tie = \&Config::TIEHASH;
    local $^W = 0;
    *Config::TIEHASH = sub {
        my $config = &$tie;
        $config->{$_} = $tree for qw(privlib privlibexp archlib archlibexp sitelib sitelibexp
                                     sitearch sitearchexp vendorlib vendorlibexp vendorarch vendorarchexp);
        return $config;
    };
}

$! = 0;
