# The examples/ corpus as Windows executables: each program is built with
# `zandrel build --target win32` and run under Wine where the build
# machine's Perl and the Windows Perl's prefix are hidden; its standard
# output, standard error and exit status must be those of the Windows
# perl.exe running the same script, byte for byte.
use strict;
use warnings;
use Test::More;
use WineRun qw(scratch);
use RealPerl;
use FindBin;

# A copy of examples/, since some programs write files where they run.
my $examples = scratch() . '/examples';
system('cp', '-a', "$FindBin::Bin/../../examples", $examples) == 0 or die "cp examples: $?\n";

# [name, program under examples/, build options, arguments, perl switches,
#  output lines left out of the comparison]
my @cases = (
    [ 'hello',        'hello.pl',   [],                        [ 'corpus', 'run' ] ],
    [ 'core_xs',      'core_xs.pl', [],                        [] ],
    [ 'text',         'text.pl',    [],                        [] ],
    [ 'files',        'files.pl',   [ '-a', 'data/words.txt' ], [ '--count', '2', '--name', 'test', 'extra' ] ],
    # Two lines differ by nature: perl.exe run as `perl app.pl` finds $Bin
    # ("Z:/...") unlike the directory of abs_path($0) ("Z:\..."), where the
    # executable's $0 is its absolute Windows path, from which both come
    # alike; and the executable's $Script is app.exe, not app.pl.
    [ 'app',          'findbin/app.pl', [ '-M', 'Local::Late' ], [], [], qr/^(?:Bin is the program's directory|Script): / ],
    [ 'taint',        'taint.pl',   ['--taint'],               ['out.txt'], ['-T'] ],
    [ 'die',          'die.pl',     [],                        ['die'] ],
    [ 'croak',        'die.pl',     [],                        ['croak'] ],
    [ 'exit_status',  'die.pl',     [],                        ['exit'] ],
    [ 'warn',         'die.pl',     [],                        ['warn'] ],
    [ 'clean_mode',   'clean.pl',   ['--clean'],               [] ],
);

for my $c (@cases) {
    my ($name, $program, $options, $args, $switches, $unlike) = @$c;
    subtest $name => sub {
        my $path = "$examples/$program";
        (my $dir = $path) =~ s{/[^/]+$}{};
        (my $base = $program) =~ s{.*/}{};
        my $ref = run_win32_perl($base, args => $args, switches => $switches || [], cwd => $dir);
        my $exe = build_win32(script => $base, out => scratch() . "/$name.exe", options => $options, cwd => $dir);
        my $got = run_win32($exe, args => $args, cwd => $dir);
        my @out = map { $unlike ? join '', grep { !/$unlike/ } split /^/, $_ : $_ } $got->{out}, $ref->{out};
        is $out[0], $out[1], 'standard output';
        is $got->{err}, $ref->{err}, 'standard error';
        is $got->{status}, $ref->{status}, 'exit status';
    };
}

done_testing;
