# The setup code of an executable made by `zandrel build` (entry "*SETUP").
# The launcher evaluates it at compile time, before the first line of the
# script. The build tool puts these settings in front of it:
#
#   @Zandrel::data       (package, 1 when UTF-8) of the script's DATA handle,
#                        whose text is the entry "*DATA"; empty when none
#   $Zandrel::keep_inc   1: keep the interpreter's own @INC after the archive
#   $Zandrel::warnings   1: the script's #! line asked for -w
#   $Zandrel::xsloader_version   XSLoader's version on the build machine
#
# Only what every start needs is here: the @INC hook and the entry points of
# XS loading. The loader itself ("*SETUP-XS") and the DATA handle
# ("*SETUP-DATA") are compiled when first needed. A program that needs its
# modules as files on disk gets a line after this code that compiles the
# modules' tree ("*SETUP-TREE") once the rest is set up.
#
# Entry names in the code are written @BFS_NAME_...@: the build fills them
# in from the archive's one list of reserved names (bfs/bfs_names.h).
#
# It must not load any module itself: everything it uses is built into the
# interpreter. It runs inside a string eval whose errors nobody reports, so
# it reports its own failures on standard error.
package Zandrel;

our (@data, $keep_inc, $warnings, $xsloader_version);
# 1 when the executable runs as perl for a child of its own (started
# through the link that $^X names): perl's own command line, no program.
our $perl_mode;
our $exe = Zandrel::exe();
our $clean = defined INC('@BFS_NAME_CLEAN@');
our $hook;

# Compiles one more part of the setup code, once; dies with its error.
sub part {
    my $name = shift;
    my $code = INC($name);
    die "zandrel: $name is missing from $exe\n" unless defined $code;
    local $^W = 0;
    my $seq = eval_count();
    eval "package Zandrel; $code; 1" or die "zandrel: $name: $@";
    eval_count($seq);
}

# The string-eval counter, so that the program's "(eval N)" stays as under
# perl (a launcher without it counts nothing).
my $has_eval_seq = defined &Zandrel::eval_seq;
sub eval_count { $has_eval_seq ? Zandrel::eval_seq(@_) : -1 }

# Serves "lib/NAME" from the archive. The text comes back in the
# prepended-source form (a scalar reference and nothing else), so that no
# file handle and no PerlIO layer module is needed. %INC and the line
# directive give the module a stable name under the executable's path.
my $plain_path = $exe !~ /["\n]/;
$hook = sub {
    my $name = $_[1];
    # XSLoader is the setup code's own: its loader goes through the archive.
    if ($name eq 'XSLoader.pm') {
        $INC{$name} = "$exe/lib/$name";
        return \"BEGIN { Zandrel::late() } 1;\n";
    }
    my $src = INC("lib/$name");
    # Not in the archive: as after perl's own search of a directory, $! says
    # ENOENT (on Linux, 2), which a failed require's die turns into status 2.
    do { $! = 2; return } unless defined $src;
    my $path = "$exe/lib/$name";
    $INC{$name} = $path;
    my $head = '';
    $head = "UNITCHECK { Zandrel::late(); Zandrel::keep_hook_first() }\n" if $name eq 'lib.pm';
    $head = "UNITCHECK { Zandrel::late(); Zandrel::take_over_bootstrap() }\n" if $name eq 'DynaLoader.pm';
    $head = "UNITCHECK { Zandrel::pod_usage_reads_the_script() }\n"
        if $name eq 'Pod/Usage.pm' && !$perl_mode;
    $head .= "#line 1 \"$path\"\n" if $plain_path;
    return \"$head$src";
};

# Pod::Usage reads the POD of $0, which is the executable here: the part
# "@BFS_NAME_SETUP_POD@" gives it the script's own text when it loads.
sub pod_usage_reads_the_script { part('@BFS_NAME_SETUP_POD@') }

# What the modules that take over loading need (lib.pm's ordering,
# DynaLoader's bootstrap, XSLoader) is compiled from "@BFS_NAME_SETUP_LATE@"
# when the first of them loads, not at every start.
my $late_ready;
sub late { $late_ready ||= part('@BFS_NAME_SETUP_LATE@') }

package Zandrel;

if (!eval {
    if (@data && !$perl_mode) {
        my $text = INC('@BFS_NAME_DATA@');
        if (defined $text) {
            part('@BFS_NAME_SETUP_DATA@');
            utf8::decode($text) if $data[1];
            tie *{"$data[0]::DATA"}, 'Zandrel::DATA', $text;
        }
    }
    if ($perl_mode) {
        @INC = ($hook, @INC);
    } else {
        @INC = $keep_inc ? ($hook, @INC) : ($hook);
        $^W = 1 if $warnings;
    }
    # $^X serves as perl for the program's children: a link that starts
    # this executable as perl.
    my $perl = defined &Zandrel::perl_link ? Zandrel::perl_link() : undef;
    $^X = $perl if defined $perl;
    # The launcher's eval of this code was the first; the program's own
    # count from 1 as under perl.
    eval_count(0);
    $! = 0;
    1;
}) {
    print STDERR "zandrel: setup failed: $@";
}
