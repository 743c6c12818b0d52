#!/usr/bin/perl
# ext.pl: builds the extensions of a cross-configured perl tree for Windows,
# run by the host perl with the target's Config.pm first in @INC.
#
# Each extension of the target's nonxs_ext and dynamic_ext gets its
# Makefile.PL run by the host perl with the target's Config (a default
# Makefile.PL is written first where the extension ships none, as perl's
# make_ext.pl does), and then make, whose compile and link steps take the
# cross compiler from that Config and the interpreter from lib/CORE: the
# import library and the Windows system libraries are added to every link.
# The modules and DLLs are copied into the tree's lib/ from each
# extension's blib. Extensions are built in parallel, the slowest first.
#
# Errno is generated here, as for MSWin32: Errno_pm.PL preprocesses the
# target compiler's errno.h only when it believes it runs on Windows.
use strict;
use warnings;
use Config;
use Cwd qw(getcwd);
use File::Path qw(make_path);
use Getopt::Long;

my %o = (jobs => 2);
GetOptions(\%o, 'tree=s', 'cfg=s', 'jobs=i', 'cc=s', 'ld=s', 'ldflags=s',
           'libs=s', 'log=s', 'only=s') or die "ext.pl: bad options\n";
my $tree = $o{tree} or die "ext.pl: --tree needed\n";
my $lib = "$tree/lib";
my $core = "$lib/CORE";
my $perl = $^X;
make_path($o{log});

# Extension name (Foo/Bar) to its directory (cpan|dist|ext/Foo-Bar).
my %dir;
for my $d (qw(cpan dist ext)) {
    opendir my $dh, "$tree/$d" or die "$tree/$d: $!\n";
    for my $e (readdir $dh) {
        next if $e =~ /^\./ || !-d "$tree/$d/$e";
        (my $name = $e) =~ s{-}{/}g;
        # The two whose directory is not named after the extension, as in
        # win32/FindExt.pm.
        $name = 'List/Util' if $name eq 'Scalar/List/Utils';
        $name = 'Cwd' if $name eq 'PathTools';
        $dir{$name} = "$tree/$d/$e";
    }
}

my @nonxs = split ' ', $Config{nonxs_ext};
my @dyn = split ' ', $Config{dynamic_ext};
my %static = map { $_ => 1 } split ' ', $Config{static_ext};
my @all = grep { !$static{$_} && $_ ne 'Errno' } @nonxs, @dyn;
@all = grep { $_ eq $o{only} } @all if $o{only};
# Largest first, so that the long ones don't finish last on their own.
my %weight = (Encode => 100, POSIX => 20, 'Unicode/Collate' => 20,
              'Compress/Raw/Zlib' => 15, 'Digest/SHA' => 10, Storable => 10);
@all = sort { ($weight{$b} // 0) <=> ($weight{$a} // 0) || $a cmp $b } @all;

sub default_makefile_pl {
    my ($name) = @_;
    return if -f 'Makefile.PL';
    my @dirs = split /::/, $name;
    my $leaf = pop @dirs;
    my $path = join '/', @dirs, "$leaf.pm";
    my ($from) = grep { -f } "$leaf.pm", $path, "lib/$path";
    die "ext.pl: no module file for $name\n" unless $from;
    open my $fh, '>', 'Makefile.PL' or die "Makefile.PL: $!\n";
    print $fh <<"EOF";
use strict;
use ExtUtils::MakeMaker;
my %pod_scripts;
for (glob('pod*.PL')) { (my \$s = \$_) =~ s/\\.PL\$//i; \$pod_scripts{\$s} = \$_ }
WriteMakefile(
    NAME => '$name',
    VERSION_FROM => '$from',
    (%pod_scripts ? (PL_FILES => \\%pod_scripts, EXE_FILES => [keys %pod_scripts]) : ()),
);
EOF
    close $fh;
    my $t = (stat 'Makefile.PL')[9] - 4;
    utime $t, $t, 'Makefile.PL';
}

# Windows-only distributions refuse to configure unless $^O says Windows,
# and the others here choose their Windows code and settings by it;
# they are told so once MakeMaker itself is loaded (MakeMaker picks its
# Unix flavour by $^O when it loads), except while their libraries are
# looked up (the Unix way, in the cross compiler's libpth) and files copied.
my %windows_only = map { $_ => 1 }
    qw(Win32 Win32API/File Time/HiRes POSIX Compress/Raw/Zlib);

# Per-extension additions to the make command line. Socket's getaddrinfo and
# inet_pton declarations need Windows XP SP2's API level (perl's win32.h
# asks for less).
# IO's poll.h takes a POLLWRBAND definition for <poll.h>; mingw's winsock2.h
# defines it (for WSAPoll) from Vista's level on, its default.
my %make_extra = (Socket => ['INC=-D_WIN32_WINNT=0x0502'],
                  IO => ['INC=-D_WIN32_WINNT=0x0502'],
                  libnet => ["ABSPERLRUN=$perl", "PERLRUN=$perl"]);

sub build {
    my ($name) = @_;
    (my $mname = $name) =~ s{/}{::}g;
    my $d = $dir{$name} or die "ext.pl: no directory for $name\n";
    chdir $d or die "$d: $!\n";
    default_makefile_pl($mname);
    local $ENV{PERL_MM_USE_DEFAULT} = 1;
    local $ENV{PERL5LIB} = $o{cfg};
    # The Makefile.PLs see a core build (B reads the core headers from the
    # tree, the compression ones skip their distribution checks); MakeMaker
    # itself does not (PERL_CORE=0), or its recipes would run the host perl
    # with the target's lib/ first in @INC. libnet, pure Perl, is built as in
    # the core, where it installs no libnet.cfg (outside the core its
    # Makefile.PL asks questions to write one), with the core's -I of lib/
    # taken off its recipes.
    local $ENV{PERL_CORE} = 1;
    my @pre = $windows_only{$name}
        ? ('-MExtUtils::MakeMaker', '-MExtUtils::Liblist::Kid', '-e', <<'EOF')
require File::Copy;
{ no warnings 'redefine';
  for my $f (qw(ExtUtils::Liblist::Kid::ext File::Copy::copy File::Copy::move)) {
      my $orig = \&$f;
      no strict 'refs';
      *$f = sub { local $^O = 'linux'; $orig->(@_) };
  } }
$^O = 'MSWin32';
$0 = 'Makefile.PL';
do './Makefile.PL';
die $@ if $@;
EOF
        : ('Makefile.PL');
    my @args = ("INSTALLDIRS=perl", "INSTALLMAN1DIR=none", "INSTALLMAN3DIR=none",
                "PERL_INC=$core", "PERL=$perl",
                "FULLPERL=$perl", "LINKTYPE=dynamic",
                "PERL_CORE=" . ($name eq 'libnet' ? 1 : 0));
    unlink "$o{log}/" . ($name =~ s{/}{-}gr) . ".log";
    run($name, $perl, @pre, @args) or return 0;
    delete $ENV{PERL_CORE};
    # The make-time overrides: what MakeMaker's Unix flavour leaves out for
    # Windows (the import library and system libraries on every link, no
    # -fPIC), the headers from lib/CORE (MakeMaker finds the source tree
    # above and would take its top directory, which has no config.h), and
    # the host's shell and make for the recipes.
    my ($tp) = $o{cc} =~ /^(.*-)gcc/;
    my @make = ('make', 'MAKE=make', 'SHELL=/bin/sh', "CC=$o{cc}", "LD=$o{ld}",
                "FULL_AR=${tp}ar", "RANLIB=${tp}ranlib",
                "LDDLFLAGS=$o{ldflags}", 'CCCDLFLAGS=',
                "PERL_ARCHIVE_AFTER=$core/$Config{libperl}", "INST_DYNAMIC_FIX=$o{libs}",
                "PERL_INC=$core", @{ $make_extra{$name} // [] },
                'INSTALLDIRS=perl', 'all');
    if ($name eq 'Win32API/File') {
        # Its cFile.pc copy runs the host perl with the target's lib/ in
        # @INC, where it would find the target's Cwd; the same copy, here.
        make_path("blib/arch/Win32API/File");
        system('cp', 'cFile.pc', "blib/arch/Win32API/File/cFile.pc") == 0 or return 0;
        system('touch', 'cFile_pc_to_blib') == 0 or return 0;
    }
    run($name, @make) or return 0;
    # Each extension builds into its own blib (so that no recipe's host perl
    # meets another extension's Windows modules); lib/ gathers them.
    for my $b (grep { -d } 'blib/lib', 'blib/arch') {
        system('cp', '-r', "$b/.", "$lib/") == 0 or return 0;
    }
    return 1;
}

sub run {
    my ($name, @cmd) = @_;
    my $log = "$o{log}/" . ($name =~ s{/}{-}gr) . ".log";
    open my $fh, '>>', $log or die "$log: $!\n";
    print $fh "+ @cmd\n";
    close $fh;
    my $pid = forked();
    if (!$pid) {
        open STDOUT, '>>', $log or die;
        open STDERR, '>&', \*STDOUT or die;
        open STDIN, '<', '/dev/null' or die;
        exec @cmd or die "exec $cmd[0]: $!\n";
    }
    waitpid $pid, 0;
    my $status = $?;
    return 1 if $status == 0;
    # A step that ends without a word (killed, or out of memory) says so in
    # its log, where the reader looks.
    open $fh, '>>', $log or die "$log: $!\n";
    print $fh $status & 127 ? "ext.pl: $cmd[0] was killed by signal " . ($status & 127) . "\n"
                            : "ext.pl: $cmd[0] ended with status " . ($status >> 8) . "\n";
    close $fh;
    return 0;
}

# fork, tried again for a while when the system has no room for a process
# just now (a busy machine building several things at once).
sub forked {
    for my $try (1 .. 10) {
        my $pid = fork;
        return $pid if defined $pid;
        die "fork: $!\n" if $try == 10;
        print STDERR "ext.pl: fork: $!; trying again\n";
        sleep 1;
    }
}

# Errno.pm with the target's constants.
{
    my $d = $dir{Errno};
    chdir $d or die "$d: $!\n";
    local $ENV{PERL5LIB} = $o{cfg};
    system($perl, '-e', '$^O = "MSWin32"; @ARGV = ("Errno.pm"); $0 = "Errno_pm.PL"; do "./Errno_pm.PL"; die $@ if $@') == 0
        or die "ext.pl: Errno_pm.PL failed\n";
    open my $fh, '<', 'Errno.pm' or die "Errno.pm: $!\n";
    my $text = do { local $/; <$fh> };
    die "ext.pl: Errno.pm has no constants\n" unless $text =~ /\bENOENT\b.*\bEINVAL\b/s;
    system('cp', 'Errno.pm', "$lib/Errno.pm") == 0 or die;
    # The static Win32CORE has only its module to install.
    system('cp', "$dir{Win32CORE}/Win32CORE.pm", "$lib/Win32CORE.pm") == 0 or die;
}

# Builds the named extensions, jobs at a time; the names that failed.
sub build_all {
    my ($jobs, @queue) = @_;
    my (%running, @failed);
    while (@queue || %running) {
        while (@queue && keys %running < $jobs) {
            my $name = shift @queue;
            my $pid = forked();
            if (!$pid) { exit(build($name) ? 0 : 1) }
            $running{$pid} = $name;
        }
        my $pid = wait;
        last if $pid < 0;
        my $name = delete $running{$pid} or next;
        push @failed, $name if $?;
    }
    return @failed;
}

my @failed = build_all($o{jobs}, @all);
# Each failure once more, alone: one that fails again is reported with its
# log; one that then builds was the machine's, not the extension's, and is
# named so that it is seen.
if (@failed) {
    print STDERR "ext.pl: failed: @failed; once more, one at a time\n";
    for my $name (@failed) {
        my $log = "$o{log}/" . ($name =~ s{/}{-}gr) . ".log";
        rename $log, "$log.first" if -e $log;
    }
    my @again = build_all(1, @failed);
    my %again = map { $_ => 1 } @again;
    for my $name (grep { !$again{$_} } @failed) {
        my $log = "$o{log}/" . ($name =~ s{/}{-}gr) . ".log";
        print STDERR "ext.pl: $name built the second time; the end of its first try ($log.first):\n";
        system('tail', '-n', '5', "$log.first");
    }
    @failed = @again;
}
if (@failed) {
    for my $name (@failed) {
        my $log = "$o{log}/" . ($name =~ s{/}{-}gr) . ".log";
        print STDERR "ext.pl: $name failed; the end of $log:\n";
        system('tail', '-n', '25', $log);
    }
    exit 1;
}
printf "ext.pl: %d extensions built\n", scalar @all;
