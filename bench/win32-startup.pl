#!/usr/bin/perl
# Start-up of Windows executables under Wine against the Windows perl.exe
# running the same script, in alternating pairs (this machine is noisy):
# the warm start of hello.exe (its library cached), its first run (the
# cache emptied before each), and the clean-mode start (the per-process
# directory made and removed), each as the median of the pair ratios.
#
#   perl bench/win32-startup.pl [PAIRS]     (after scripts/win32-setup.sh; default 30 pairs)
#
# The floor is a bare print: the script is `print "hello\n"`.
use strict;
use warnings;
use File::Path qw(make_path remove_tree);
use File::Temp qw(tempdir);
use FindBin;
use Time::HiRes qw(time);

my $pairs = shift // 30;
my $top = "$FindBin::Bin/..";
my $tool = "$top/build/zandrel";
my $prefix = $ENV{ZANDREL_WIN32_PERL} || "$top/build/win32-perl/prefix";
-x $tool && -d $prefix or die "make the Windows side first: scripts/win32-setup.sh\n";
my $dir = tempdir(CLEANUP => 1);
my ($tmp, $clean_tmp) = ("$dir/tmp", "$dir/tmp-clean");
make_path($tmp, $clean_tmp);
sub winpath { (my $w = "Z:$_[0]") =~ s{/}{\\}g; return $w }

local $ENV{WINEPREFIX} = $ENV{WINEPREFIX} || "$top/build-win32/wineprefix";
local $ENV{WINEDEBUG} = '-all';
delete @ENV{qw(DISPLAY WAYLAND_DISPLAY)};
system('wineserver', '-p');
system('sh', '-c', 'wine cmd /c exit </dev/null >/dev/null 2>&1');

open my $fh, '>', "$dir/hello.pl" or die $!;
print {$fh} "print \"hello\\n\";\n";
close $fh;
for my $mode ([ 'hello', [ '--tmpdir', winpath($tmp) ] ], [ 'hello-clean', [ '--clean', '--tmpdir', winpath($clean_tmp) ] ]) {
    my ($name, $opts) = @$mode;
    system($tool, 'build', '--target', 'win32', '-o', "$dir/$name.exe", @$opts,
           "$dir/hello.pl") == 0 or die "build of $name.exe failed\n";
}

# Seconds one run takes; output to a pipe (Wine's standard handles).
sub run {
    my @cmd = @_;
    my $t0 = time;
    open my $p, '-|', @cmd or die "@cmd: $!\n";
    my $out = do { local $/; <$p> };
    close $p;
    die "@cmd: status $?\n" if $?;
    die "@cmd printed '$out'\n" unless $out =~ /^hello\r?\n$/;
    return time - $t0;
}

sub median {
    my @s = sort { $a <=> $b } @_;
    return @s % 2 ? $s[$#s / 2] : ($s[@s / 2 - 1] + $s[@s / 2]) / 2;
}

my @perl = ('wine', "$prefix/bin/perl.exe", "$dir/hello.pl");
my %cases = (
    warm  => sub { run('wine', "$dir/hello.exe") },
    first => sub { remove_tree("$tmp/zdr"); run('wine', "$dir/hello.exe") },
    clean => sub { run('wine', "$dir/hello-clean.exe") },
);
run('wine', "$dir/hello.exe") for 1 .. 3;   # the cache filled, the files in memory
run(@perl) for 1 .. 3;
printf "%-6s %10s %10s %8s  (%d pairs, medians)\n", 'start', 'exe ms', 'perl ms', 'ratio', $pairs;
for my $case (qw(warm first clean)) {
    my (@ratios, @exe, @ref);
    for my $i (1 .. $pairs) {
        my ($a, $b);
        if ($i % 2) { $a = $cases{$case}->(); $b = run(@perl) }
        else        { $b = run(@perl); $a = $cases{$case}->() }
        push @exe, $a;
        push @ref, $b;
        push @ratios, $a / $b;
    }
    printf "%-6s %10.1f %10.1f %8.3f\n", $case, 1000 * median(@exe), 1000 * median(@ref), median(@ratios);
}
my @left = glob("$clean_tmp/zdr/*");
print "clean mode left ", scalar(@left), " per-process directories\n";
