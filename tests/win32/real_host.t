# What the Windows launcher gives a real Perl program, under Wine with the
# build machine's Perl hidden: the argument vector and $0, exit statuses,
# the native functions (INC, Zandrel::exe, Zandrel::get_temp_dir), clean
# mode's per-process directory, taint and debug mode, data files (-a),
# standard input, files, system and backticks, and the core modules a
# program is most likely to use.
use strict;
use warnings;
use Test::More;
use WineRun qw(scratch winpath unixpath);
use RealPerl;
use Digest::MD5 ();
use File::Copy ();

# Each program prints what it sees; the test compares with what it must see.
my $args_pl = <<'PL';
print "n=", scalar(@ARGV), "\n";
print "[$_]\n" for @ARGV;
print "0=$0\n";
PL

subtest 'arguments and $0 reach the script as given' => sub {
    my $dir = scratch();
    my $exe = build_win32(script => write_script($dir, 'args.pl', $args_pl), out => "$dir/args.exe");
    my @args = ('plain', 'with space', 'a "quoted" word', '--', '-e', 'print 1', '');
    my $r = run_win32($exe, args => \@args);
    is $r->{status}, 0, 'status';
    my $want = "n=7\r\n" . join('', map { "[$_]\r\n" } @args) . '0=' . winpath($exe) . "\r\n";
    is $r->{out}, $want, 'every argument, element by element, after the script\'s own $0';
};

subtest 'exit statuses' => sub {
    my $dir = scratch();
    my $exe = build_win32(script => write_script($dir, 'st.pl', <<'PL'), out => "$dir/st.exe");
my $how = shift;
exit $1 if $how =~ /^exit(\d+)$/;
die "died here\n" if $how eq 'die';
$! = 5, die "with errno\n" if $how eq 'errno';
PL
    for my $c ([ 'exit0', 0, '' ], [ 'exit3', 3, '' ], [ 'exit255', 255, '' ], [ 'die', 255, "died here\r\n" ],
               [ 'errno', 5, "with errno\r\n" ]) {
        my ($how, $status, $err) = @$c;
        my $r = run_win32($exe, args => [$how]);
        is $r->{status}, $status, "$how: status";
        is $r->{err}, $err, "$how: standard error";
    }
    my $bad = write_script($dir, 'bad.pl', "print 'x';\nsub {\n");
    ok !eval { build_win32(script => $bad, out => "$dir/bad.exe"); 1 }, 'a script that does not compile fails the build';
};

subtest 'native functions and data files' => sub {
    my $dir = scratch();
    write_script($dir, 'words.txt', "alpha\nbeta\n");
    my $tmp = "$dir/tmp";
    mkdir $tmp;
    my $exe = build_win32(script => write_script($dir, 'nat.pl', <<'PL'), out => "$dir/nat.exe",
my $words = INC('words.txt');
print "words=", join(',', split /\n/, $words), "\n";
print "absent=", defined(INC('no such entry')) ? 'defined' : 'undef', "\n";
print "exe=", Zandrel::exe(), "\n";
for my $mode (0, 1, 2) {
    my $d = Zandrel::get_temp_dir($mode);
    print "temp$mode=", (defined $d ? $d : 'undef'), " ", (defined $d && -d $d ? 'dir' : 'none'), "\n";
}
PL
        options => [ '-a', "words.txt=$dir/words.txt", '--tmpdir', winpath($tmp) ]);
    my $info = RealPerl::capture([ $ENV{ZT_TOOL}, 'info', $exe ]);
    like $info->{out}, qr/^target:        32-bit Windows \(i386\), a console program$/m, 'zandrel info names the system';
    like $info->{out}, qr/^perl:          \S+ MSWin32-x86-multi-thread$/m, 'and the Windows Perl';
    my $r = run_win32($exe);
    is $r->{status}, 0, 'status' or diag $r->{err};
    my %got = map { /^(\w+)=(.*)\r$/ ? ($1, $2) : () } split /\n/, $r->{out};
    is $got{words}, 'alpha,beta', 'INC gives a bundled data file';
    is $got{absent}, 'undef', 'INC of an absent entry is undefined';
    is $got{exe}, winpath($exe), 'Zandrel::exe is the executable';
    my $root = winpath($tmp) . '\\zdr\\';
    is $got{temp0}, "$root dir", 'get_temp_dir(0): the temporary root';
    like $got{temp1}, qr/^\Q$root\E\d+\\ dir$/, 'get_temp_dir(1): the per-process directory, made';
    like $got{temp2}, qr/^\Q$root\E\d+\\ dir$/, 'get_temp_dir(2): the same directory';
};

subtest 'clean mode removes its per-process directory; the shared cache stays for later runs' => sub {
    my $dir = scratch();
    my $script = write_script($dir, 'cl.pl', <<'PL');
use Digest::MD5 qw(md5_hex);
use List::Util qw(sum);
print md5_hex('clean'), " ", sum(1 .. 4), " ", Zandrel::get_temp_dir(1), "\n";
PL
    for my $mode ([ 'clean', ['--clean'] ], [ 'shared', [] ]) {
        my ($what, $options) = @$mode;
        my $tmp = "$dir/tmp-$what";
        mkdir $tmp;
        my $exe = build_win32(script => $script, out => "$dir/$what.exe",
                              options => [ @$options, '--tmpdir', winpath($tmp) ]);
        my $r = run_win32($exe);
        is $r->{status}, 0, "$what: status" or diag $r->{err};
        my ($md5, $sum, $pdir) = $r->{out} =~ /^(\S+) (\S+) (\S+)\r$/;
        is $md5, Digest::MD5::md5_hex('clean'), "$what: Digest::MD5";
        is $sum, 10, "$what: List::Util";
        ok !-e unixpath($pdir), "$what: the per-process directory is gone" if $what eq 'clean';
        my @cached = glob("$tmp/zdr/*/*");
        if ($what eq 'clean') {
            is_deeply \@cached, [], 'clean: nothing is left below the temporary root';
        } else {
            ok scalar(grep { m{/[0-9a-f]{32}/[^/]+$} } @cached), 'shared: the interpreter library stays cached';
        }
    }
};

subtest 'taint mode and debug mode without a terminal' => sub {
    my $dir = scratch();
    my $exe = build_win32(script => write_script($dir, 'tn.pl', <<'PL'), out => "$dir/tn.exe", options => ['--taint']);
print "taint=${^TAINT}\n";
my $arg = shift;
print eval { open my $fh, '>', $arg; 1 } ? "wrote\n" : "refused: ", ($@ =~ /Insecure dependency/ ? 'insecure' : $@), "\n";
PL
    my $r = run_win32($exe, args => ['out.txt'], cwd => $dir);
    is $r->{out}, "taint=1\r\nrefused: insecure\r\n", 'taint mode is on and refuses a tainted file name';

    my $dbg = build_win32(script => write_script($dir, 'dbg.pl', "my \$x = 6 * 7;\nprint \"x=\$x db=\", (defined &DB::DB ? 1 : 0), \"\\n\";\n"),
                          out => "$dir/dbg.exe", options => ['--debug=NonStop=1']);
    $r = run_win32($dbg);
    is $r->{status}, 0, 'debug: status' or diag $r->{err};
    like $r->{out}, qr/x=42 db=1\r\n/, 'debug: the program runs to its end under the debugger';
};

subtest 'standard input, files, system and backticks, core modules' => sub {
    my $dir = scratch();
    my $exe = build_win32(script => write_script($dir, 'mods.pl', <<'PL'), out => "$dir/mods.exe");
use strict;
use warnings;
use POSIX qw(floor strftime);
use List::Util qw(sum max);
use Data::Dumper;
use Storable qw(nfreeze thaw);
use Digest::MD5 qw(md5_hex);
use Encode qw(encode decode);
use File::Temp qw(tempfile);
use Getopt::Long qw(GetOptionsFromArray);
use Pod::Usage qw(pod2usage);
$Data::Dumper::Sortkeys = 1;
$Data::Dumper::Indent = 0;
my @lines = <STDIN>;
chomp @lines;
print "stdin=", join('|', @lines), "\n";
print "posix=", floor(-2.5), " ", strftime('%Y', gmtime(0)), "\n";
print "list=", sum(1 .. 10), " ", max(4, 9, 2), "\n";
print "dumper=", Dumper({ b => [1, 2], a => 'x' }), "\n";
print "storable=", thaw(nfreeze({ k => 'v' }))->{k}, "\n";
print "md5=", md5_hex('zandrel'), "\n";
print "encode=", join(' ', map { sprintf '%02x', ord } split //, encode('cp1252', "\x{20ac}")), " ",
    join(' ', map { sprintf '%02x', ord } split //, encode('shiftjis', "\x{3042}")), " ",
    decode('UTF-8', "\xc3\xa9") eq "\x{e9}" ? 'utf8' : 'no', "\n";
my ($fh, $path) = tempfile(UNLINK => 1);
print {$fh} "temp line\n";
close $fh;
open my $in, '<', $path or die "$path: $!";
print "file=", scalar(<$in>);
my @opt = ('--n', '3', 'rest');
GetOptionsFromArray(\@opt, 'n=i' => \my $n);
print "getopt=$n @opt\n";
my $echo = `cmd /c echo backticks`;
$echo =~ s/\s+$//;
print "backticks=$echo\n";
my $st = system('cmd', '/c', 'exit 3');
print "system=", $st >> 8, "\n";
pod2usage(-verbose => 1, -exitval => 'NOEXIT', -output => \*STDOUT);
print "end\n";

__END__

=head1 SYNOPSIS

mods [--n N]

=cut
PL
    my $r = run_win32($exe, stdin => "one\ntwo\n");
    is $r->{status}, 0, 'status' or diag $r->{err};
    my $ref = run_win32_perl("$dir/mods.pl", stdin => "one\ntwo\n");
    is $r->{out}, $ref->{out}, 'the same output as the Windows perl';
    like $r->{out}, qr/^stdin=one\|two\r$/m, 'standard input';
    like $r->{out}, qr/^encode=80 82 a0 utf8\r$/m, 'Encode: cp1252, Shift-JIS (Encode::JP), UTF-8';
    like $r->{out}, qr/^backticks=backticks\r\nsystem=3\r$/m, 'backticks and system through cmd';
    like $r->{out}, qr/Usage:\r\n\s+mods \[--n N\]/, 'Pod::Usage reads the script\'s own POD';
};

subtest 'the trace run (-x) is the program run by the Windows perl' => sub {
    my $dir = scratch();
    my $script = write_script($dir, 'late.pl', <<'PL');
my $m = 'Text' . '::Wrap';   # a name the build cannot read
eval "require $m; 1" or die "no $m: $@";
print Text::Wrap::wrap('', '  ', 'one two'), "\n";
my $fs = 'File' . '::Spec';
eval "require $fs; 1" or die "no $fs: $@";
print $fs->catfile('a', 'b'), "\n";
PL
    my $plain = build_win32(script => $script, out => "$dir/plain.exe");
    like run_win32($plain)->{err}, qr/^no Text::Wrap: Can't locate Text\/Wrap\.pm/, 'without -x the module is missing';
    my $exe = build_win32(script => $script, out => "$dir/late.exe", options => [ '-x', '-v' ]);
    my $r = run_win32($exe);
    is $r->{out}, "one two\r\na\\b\r\n", 'with -x they are bundled, and File::Spec is its Windows form';
    is $r->{status}, 0, 'status';
    my $list = RealPerl::capture([ $ENV{ZT_TOOL}, 'list', $exe ]);
    like $list->{out}, qr{lib/File/Spec/Win32\.pm}, 'what Windows loads while it runs goes in (File::Spec::Win32)';
};

subtest 'without the interpreter library, the one on the search path' => sub {
    my $dir = scratch();
    my $exe = build_win32(script => write_script($dir, 'nb.pl', "print qq(no bundle\\n);\n"), out => "$dir/nb.exe",
                          options => ['--no-bundle-perl']);
    my $r = run_win32($exe);
    is $r->{status}, 1, 'none there: status';
    like $r->{err}, qr/^Panic: Can't locate perl56\.dll\r?$/m, 'none there: the panic line';
    File::Copy::copy(win32_perl_prefix() . '/bin/perl56.dll', "$dir/perl56.dll") or die "copy: $!\n";
    is run_win32($exe)->{out}, "no bundle\r\n", 'one beside the executable: it runs';
};

subtest 'what the Windows target cannot do is refused with a line' => sub {
    my $dir = scratch();
    my $plain = write_script($dir, 'plain.pl', "print 1;\n");
    my $xs = write_script($dir, 'xs.pl', "use XML::LibXML;\nprint XML::LibXML->VERSION, qq(\\n);\n");
    # [what, script, options, the line, environment]
    for my $c (
        [ 'a modules\' tree on disk', $plain, ['--lib-on-disk'],
          qr/^zandrel: --lib-on-disk: the win32 launcher does not give the program its modules' tree on disk$/m ],
        [ 'a C library check', $plain, [ '--min-glibc', '2.31' ],
          qr/^zandrel: --min-glibc is for executables that run on Linux, not on win32$/m ],
        [ 'a temporary root that is no Windows path', $plain, [ '--tmpdir', '/tmp' ],
          qr/^zandrel: --tmpdir '\/tmp' is not an absolute path of the executable's system$/m ],
        # XML::LibXML: from Debian's libxml-libxml-perl, which scripts/deps.sh installs.
        [ 'an XS module without a Windows build', $xs, [],
          qr/^zandrel: XML::LibXML is an XS module with no win32 build: .*\(-X XML::LibXML builds without it/m ],
        [ 'no Windows Perl', $plain, [], qr/^zandrel: ZANDREL_WIN32_PERL names '\/nonexistent', which is no directory$/m,
          { ZANDREL_WIN32_PERL => '/nonexistent' } ],
    ) {
        my ($what, $script, $options, $line, $env) = @$c;
        my $r = RealPerl::capture([ $ENV{ZT_TOOL}, 'build', '--target', 'win32', '-o', "$dir/out.exe", @$options, $script ],
                                  env => { ZANDREL_WIN32_PERL => win32_perl_prefix(), %{ $env || {} } });
        is $r->{status}, 1, "$what: status";
        like $r->{err}, $line, "$what: the line";
        ok !-e "$dir/out.exe", "$what: nothing written";
    }
    # An XS module without a Windows build that the program only names (it
    # was not loaded while the program was traced) is left out with a note,
    # and the program runs without it.
    my $maybe = write_script($dir, 'maybe.pl',
        "sub fancy { require XML::LibXML; XML::LibXML->VERSION }\nprint eval { fancy() } ? 'fancy' : 'plain', qq(\\n);\n");
    my $r = RealPerl::capture([ $ENV{ZT_TOOL}, 'build', '--target', 'win32', '-o', "$dir/maybe.exe", $maybe ],
                              env => { ZANDREL_WIN32_PERL => win32_perl_prefix() });
    is $r->{status}, 0, 'an XS module the program only names: built';
    like $r->{err}, qr/^zandrel: note: XML::LibXML is left out: an XS module with no win32 build, which only the scan names/m,
        'with a note';
    is run_win32("$dir/maybe.exe")->{out}, "plain\r\n", 'and the program does without it';
};

done_testing;
