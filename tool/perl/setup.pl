# The setup code of an executable made by `zandrel build` (entry "*SETUP").
# The launcher evaluates it at compile time, before the first line of the
# script. The build tool puts in front of it those of these settings that
# are on (the others are left undefined):
#
#   @Zandrel::data       (package, 1 when UTF-8) of the script's DATA handle,
#                        whose text is the entry "*DATA"
#   $Zandrel::keep_inc   1: keep the interpreter's own @INC after the archive
#   $Zandrel::warnings   1: the script's #! line asked for -w
#
# Only what every start needs is here: the settings and the @INC hook,
# which the launcher serves natively (Zandrel::hook: modules from the
# archive, and the first line that makes the modules taking over loading
# compile their part). The rest is compiled when first needed, by
# Zandrel::part (once each): use lib ordering, DynaLoader's bootstrap and
# XSLoader ("@BFS_NAME_SETUP_LATE@"), the XS loader itself
# ("@BFS_NAME_SETUP_XS@"), Pod::Usage's ("@BFS_NAME_SETUP_POD@") and the
# DATA handle ("@BFS_NAME_SETUP_DATA@"). A program that needs its modules
# as files on disk gets a line after this code that compiles the modules'
# tree ("@BFS_NAME_SETUP_TREE@") once the rest is set up.
#
# Entry names in the code are written @BFS_NAME_...@: the build fills them
# in from the archive's one list of reserved names (bfs/bfs_names.h).
#
# It must not load any module itself: everything it uses is built into the
# interpreter. It runs inside a string eval whose errors nobody reports, so
# it reports its own failures on standard error.
package Zandrel;

# $perl_mode is 1 when the executable runs as perl for a child of its own
# (started through the link that $^X names): perl's own command line, no
# program. $exe (the executable's path) and $hook are for the parts.
our $exe = Zandrel::exe();
our $hook = \&Zandrel::hook;

if (!eval {
    # The DATA handle: its part ties it.
    part('@BFS_NAME_SETUP_DATA@') if @data && !$perl_mode;
    @INC = $perl_mode || $keep_inc ? ($hook, @INC) : ($hook);
    $^W = 1 if $warnings && !$perl_mode;
    # $^X serves as perl for the program's children: a link that starts
    # this executable as perl.
    my $perl = Zandrel::perl_link();
    $^X = $perl if defined $perl;
    # The launcher's eval of this code was the first; the program's own
    # count from 1 as under perl.
    Zandrel::eval_seq(0);
    $! = 0;
    1;
}) {
    print STDERR "zandrel: setup failed: $@";
}
