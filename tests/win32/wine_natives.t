# The native functions offered to interpreted code, called under Wine by the
# recording interpreter through the interpreter's calling convention (mark,
# argument stack, growth): registration, INC, Zandrel::exe,
# Zandrel::get_temp_dir and Zandrel::dl_reg.
use strict;
use warnings;
use Test::More;
use WineRun;
use BfsNames;

my $md5 = sprintf '%08x%024x', $$, time;

sub app {
    my (%a) = @_;
    my $dir = $a{dir} || scratch();
    my $exe = pack_exe(
        out     => "$dir/app.exe",
        options => [ '--plain-names', '--compress', 'broken' ],
        files   => [ $BFS_NAME_LIBRARY => recorder_dll() ],
        texts   => [ $BFS_NAME_LIBRARY_MD5 => $md5, $BFS_NAME_SCRIPTNAME => 'main.pl', 'main.pl' => '1;',
                     $BFS_NAME_SETUP => 'setup code', empty => '', 42 => 'forty-two',
                     bin => "a\0b\0", broken => 'x' x 100, @{ $a{texts} || [] } ],
    );
    corrupt_entry($exe, 'broken');
    return $exe;
}

# Results of the calls, in order, as the recording interpreter logged them.
sub results {
    my ($exe, $calls, %o) = @_;
    my $r = run_exe($exe, env => { ZANDREL_RECORDING_CALLS => $calls }, %o);
    is $r->{status}, 0, 'status';
    return [ map { s/^result \S+ //r } @{ log_lines($r, 'result ') } ];
}

subtest 'registration: five functions under the host\'s file label' => sub {
    my $r = run_exe(app());
    is_deeply log_lines($r, 'Perl_newXS'), [
        'Perl_newXS I1 INC host zdhost',
        'Perl_newXS I1 Zandrel::exe host zdhost',
        'Perl_newXS I1 Zandrel::get_temp_dir host zdhost',
        'Perl_newXS I1 Zandrel::dl_reg host zdhost',
        'Perl_newXS I1 DynaLoader::boot_DynaLoader boot_DynaLoader zdhost',
    ], 'in order; the bootstrap is the library\'s own export';
};

subtest 'INC' => sub {
    my $got = results(app(), join ';',
        "INC|$BFS_NAME_SETUP", 'INC|empty', 'INC|absent', 'INC|#42', 'INC|bin', 'INC|broken',
        'INC', 'INC|a|b');
    is_deeply $got, [
        'n=1 [0]=pv(10):setup code',
        'n=1 [0]=pv(0):',                    # defined and empty
        'n=1 [0]=undef',                     # the interpreter's own undefined value
        'n=1 [0]=pv(9):forty-two',           # a number looks up its string form
        "n=1 [0]=pv(4):a\0b\0",              # every byte, NULs included
        'n=1 [0]=noval',                     # extraction failed: a value without flags
        'croak Usage: lookup(name)',
        'croak Usage: lookup(name)',
    ];
};

subtest 'Zandrel::exe, with and without arguments, and with a full stack' => sub {
    my $exe = app();
    my $path = winpath($exe);
    my $want = 'n=1 [0]=pv(' . length($path) . "):$path";
    my $r = run_exe($exe, argv0 => $path,
                    env => { ZANDREL_RECORDING_CALLS => 'Zandrel::exe;Zandrel::exe|x|#1;!Zandrel::exe' });
    is_deeply [ map { s/^result \S+ //r } @{ log_lines($r, 'result ') } ], [ $want, $want, $want ];
    is scalar(@{ log_lines($r, 'Perl_stack_grow') }), 1, 'the full stack was grown, once';
};

subtest 'Zandrel::get_temp_dir' => sub {
    my $tmp = scratch();
    my $root = winpath($tmp) . '\\zdr\\';
    my $exe = app(texts => [ $BFS_NAME_TMPDIR => winpath($tmp) ]);
    my $r = run_exe($exe, env => { ZANDREL_RECORDING_CALLS => join ';',
        'Zandrel::get_temp_dir', 'Zandrel::get_temp_dir|#0', 'Zandrel::get_temp_dir|~',
        'Zandrel::get_temp_dir|#2', 'Zandrel::get_temp_dir|1', 'Zandrel::get_temp_dir|#2',
        'Zandrel::get_temp_dir|#0|extra' });
    is $r->{status}, 0;
    my ($pid_dir) = map { /Zandrel::get_temp_dir n=1 \[0\]=pv\(\d+\):(.*\\\d+\\)\z/ ? $1 : () } @{ $r->{log} };
    ok defined $pid_dir, 'a per-process directory came back';
    my $pv = sub { 'n=1 [0]=pv(' . length($_[0]) . "):$_[0]" };
    is_deeply [ map { s/^result \S+ //r } @{ log_lines($r, 'result ') } ], [
        $pv->($root), $pv->($root), $pv->($root),
        "croak Can't find temp directory",   # mode 2 before the directory exists
        $pv->($pid_dir // ''),               # "1" as a string: its integer value
        $pv->($pid_dir // ''),
        $pv->($root),
    ];
    like $pid_dir // '', qr/^\Q$root\E\d+\\\z/, 'ROOT\zdr\<pid>\\';
    ok -d unixpath($pid_dir // 'Z:\\nonexistent'), 'created (and kept: no clean mode)';
};

subtest 'Zandrel::dl_reg' => sub {
    is_deeply results(app(), 'Zandrel::dl_reg;Zandrel::dl_reg|#1|#2;Zandrel::dl_reg|#7'), [
        'croak Usage: dl_reg(handle)',
        'croak Usage: dl_reg(handle)',
        'n=0',
    ];
};

done_testing;
