# The Windows launcher's image: a 32-bit console program whose runtime is
# linked in (it needs only the system's KERNEL32 and msvcrt), with no link to
# the interpreter library, which it loads at run time.
use strict;
use warnings;
use Test::More;
use WineRun;

my $objdump = $ENV{ZT_OBJDUMP} or plan skip_all => 'no objdump for the Windows build';
# The launcher that executables carry, and the variant that runs the
# recording test double where the two differ.
my @images = do { my %seen; grep { !$seen{$_}++ } env_or_die('ZT_BIN') . '/zandrel-launcher.exe', launcher_exe() };
for my $exe (@images) {
    my $headers = `"$objdump" -p "$exe"`;
    is $?, 0, "objdump read $exe";
    like $headers, qr/^Magic\s+010b\s+\(PE32\)$/m, '32-bit image';
    like $headers, qr/^Subsystem\s+00000003\s+\(Windows CUI\)$/m, 'console program';
    my @dlls = sort map { lc } $headers =~ /^\s*DLL Name: (\S+)$/mg;
    is_deeply \@dlls, [ 'kernel32.dll', 'msvcrt.dll' ], 'imports only the system libraries';
    unlike $headers, qr/perl|Perl_/, 'nothing of the interpreter library is linked';
}

done_testing;
