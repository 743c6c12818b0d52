# Real pure-Perl programs from Debian's packages as Windows executables:
# each is built with `zandrel build --target win32` from its file in
# /usr/bin and run under Wine where the build machine's Perl and the Windows
# Perl's prefix are hidden; its standard output, standard error and exit
# status must be those of the Windows perl.exe running the same program on
# the same inputs, byte for byte (line ends as Windows writes them).
use strict;
use warnings;
use Test::More;
use File::Copy qw(copy);
use File::Path qw(make_path);
use FindBin;
use Config;
use WineRun qw(scratch);
use RealPerl;

my $corpus_inputs = "$FindBin::Bin/../build/corpus-inputs";

# The inputs of every case: the build corpus's inputs, and a tar and a zip
# of two of them, all with one modification time (listings show it).
my $in = scratch() . '/in';
system('cp', '-a', $corpus_inputs, $in) == 0 or die "cp $corpus_inputs: $?\n";
system('sh', '-c', 'set -e; cd "$1"; find . -exec touch -h -d @1700000000 {} +;'
       . 'tar --owner=0 --group=0 --numeric-owner -cf sample.tar sample.pod sample.json;'
       . 'perl -MIO::Compress::Zip=zip,\$ZipError -e \'zip [qw(sample.pod sample.json)] => q(sample.zip), '
       . 'Time => 1700000000, exTime => [(1700000000) x 3] or die $ZipError\';'
       . 'touch -d @1700000000 sample.tar sample.zip .', 'inputs', $in) == 0 or die "inputs: $?\n";

# The build machine's directories of pure-Perl modules from Debian's
# packages (File::Next for ack, Perl::Tidy, ...): the reference runs find
# them there; the executables carry them.
my @host_pure_perl = grep { defined && -d } @Config{qw(vendorlib sitelib)};

# [name, program, build options, arguments, standard input file]
my @cases = (
    [ 'pod2text',   '/usr/bin/pod2text',   [], ['sample.pod'] ],
    [ 'pod2man',    '/usr/bin/pod2man',    [], [ '--date', '2024-01-01', 'sample.pod' ] ],
    [ 'podchecker', '/usr/bin/podchecker', [], ['sample.pod'] ],
    [ 'json_pp',    '/usr/bin/json_pp',    [], [ '-json_opt', 'pretty,canonical' ], 'sample.json' ],
    [ 'corelist',   '/usr/bin/corelist',   [], [ 'Data::Dumper', 'List::Util' ] ],
    [ 'ptar',       '/usr/bin/ptar',       [], [ '-tvf', 'sample.tar' ] ],
    [ 'shasum',     '/usr/bin/shasum',     [], [ '-a', '256', 'sample.pod', 'sample.json' ] ],
    [ 'piconv',     '/usr/bin/piconv',     [], [ '-f', 'latin1', '-t', 'utf8', 'latin1.txt' ] ],
    [ 'zipdetails', '/usr/bin/zipdetails', [], ['sample.zip'] ],
    [ 'ack',        '/usr/bin/ack',        [], [ '--noenv', '--nofilter', '--sort-files', 'return', 'tree' ] ],
    # Perl::Tidy loads HTML::Entities where it is installed (HTML::Parser,
    # which has no Windows build, beneath it) and does without it elsewhere.
    [ 'perltidy',   '/usr/bin/perltidy',   [ without_xs('HTML::Parser') ], [ '-st', '-se', 'Sample.pm' ] ],
    # Moo loads Class::XSAccessor, and Sub::Quote XString, where they are
    # installed, and does without them elsewhere; neither has a Windows build.
    [ 'cloc',       '/usr/bin/cloc',       [ without_xs('Class::XSAccessor', 'XString') ],
      [ '--quiet', '--hide-rate', 'tree' ] ],
);

# -X for each of these XS modules that this machine has: programs load them
# where they are installed and do without them where they are not, and the
# Windows Perl has none of them.
sub without_xs {
    return map { my $m = $_; (my $f = "$m.pm") =~ s{::}{/}g;
                 (grep { -f "$_/$f" } @INC) ? ('-X', $m) : () } @_;
}

for my $c (@cases) {
    my ($name, $program, $options, $args, $stdin) = @$c;
    subtest $name => sub {
        plan skip_all => "$program is not installed" unless -f $program;
        my %io = (args => $args, cwd => $in);
        $io{stdin} = WineRun::read_bytes("$in/$stdin") if $stdin;
        my $ref = run_win32_perl($program, %io, switches => [ map { "-I$_" } @host_pure_perl ]);
        my $exe = build_win32(script => $program, out => scratch() . "/$name.exe", options => $options);
        my $got = run_win32($exe, %io);
        is $got->{out}, $ref->{out}, 'standard output';
        is $got->{err}, $ref->{err}, 'standard error';
        is $got->{status}, $ref->{status}, 'exit status';
        ok length($ref->{out} . $ref->{err}) > 0, 'the reference run printed something';
    };
}

done_testing;
