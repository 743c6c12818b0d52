# What the Windows launcher hands the interpreter, as the recording
# interpreter saw it under Wine: the argument vector element by element,
# the process environment at parse time (PERL variables removed in the
# reverse of their start-up order, the debugger's variables in debug mode),
# the context bracketing and the exit status paths.
use strict;
use warnings;
use Test::More;
use WineRun;
use BfsNames;

my $md5 = sprintf '%08x%024x', $$, time;

sub app {
    my (%a) = @_;
    my $dir = scratch();
    my %t = ($BFS_NAME_LIBRARY_MD5 => $md5, $BFS_NAME_SETUP => '1;', $BFS_NAME_SCRIPTNAME => 'app.pl',
             'app.pl' => "print qq(x);\n", @{ $a{texts} || [] });
    return pack_exe(out => "$dir/app.exe", files => [ $BFS_NAME_LIBRARY => recorder_dll() ], texts => [ %t ]);
}

# The vector as perl_parse received it, from its argv lines.
sub parsed_argv {
    my ($r) = @_;
    my @v;
    for (@{ $r->{log} }) { push @v, $1 if /^argv\[\d+\]=(.*)\z/s }
    return \@v;
}

subtest 'the interpreter\'s argument vector' => sub {
    my $setup = "-eBEGIN { eval INC('$BFS_NAME_SETUP') }";
    my @cases = (
        { what => 'no arguments', texts => [], args => [], start => $setup, taint => 0 },
        { what => 'taint', texts => [ $BFS_NAME_TAINT => '' ], args => [], start => $setup, taint => 1 },
        { what => 'debug mode', texts => [ $BFS_NAME_DEBUG => 'NonStop' ], args => [], start => '-d', taint => 0 },
        { what => 'debug and taint', texts => [ $BFS_NAME_DEBUG => '-x', $BFS_NAME_TAINT => 'ignored' ], args => [],
          start => '-d', taint => 1 },
        { what => 'switch-like arguments', texts => [], args => [ '--', '-e', '-T', 'a' ],
          start => $setup, taint => 0 },
    );
    for my $c (@cases) {
        my $exe = app(texts => $c->{texts});
        my $argv0 = winpath($exe);
        my $r = run_exe($exe, argv0 => $argv0, args => $c->{args});
        is $r->{status}, 0, "$c->{what}: status";
        my @want = (
            $argv0, ($c->{taint} ? ('-T') : ()),
            '-e', "BEGIN { chop(\$0 = <<'DOLLaR_NULL');",
            '-e', $argv0,
            '-e', "DOLLaR_NULL\n}\n",
            $c->{start},
            '-e#line 1 "app.pl"',
            '-e', "print qq(x);\n",
            '--', @{ $c->{args} },
            'null',
        );
        is_deeply parsed_argv($r), \@want, "$c->{what}: element by element";
        my ($count) = map { /argc=(\d+)/ ? $1 : () } @{ log_lines($r, 'perl_parse I1 argc=') };
        is $count, @want - 1, "$c->{what}: the count";
        is_deeply log_lines($r, 'Perl_win32_init'),
            [ 'Perl_win32_init argc=' . (@want - 1) . " argv0=$argv0" ],
            "$c->{what}: platform initialisation with the same vector";
    }
};

subtest 'PERL variables: removed last to first, others kept' => sub {
    my $exe = app();
    my %env = (PERL5LIB => 'a', perl5opt => 'b', PerlIX => 'c', PERL => 'd', XPERL => 'e', PER => 'f');
    my $r = run_exe($exe, env => \%env);
    is $r->{status}, 0;
    my @startup = map { /^environ-at-load ([^=]*)=/ ? $1 : () } @{ $r->{log} };
    is_deeply [ sort @startup ], [ sort qw(PERL5LIB perl5opt PerlIX PERL) ],
        'the start-up list held the four PERL names';
    is_deeply $r->{putenv}, [ map { "$_=" } reverse @startup ],
        'each removed once, in the reverse of the start-up order; XPERL and PER untouched';
    is_deeply log_lines($r, 'env '), [], 'none left when the interpreter parses';
};

subtest 'debug mode: the debugger\'s variables' => sub {
    my $perl5db = q[PERL5DB=BEGIN { $Zandrel::P=$^P; $^P=0; delete $ENV{PERL5DB}; eval INC(']
                . $BFS_NAME_SETUP . q['); ]
                . q(die $@ if $@; $^P=$Zandrel::P;}BEGIN { require 'perl5db.pl' });
    is length($perl5db), 143;
    my @cases = (
        [ 'options', 'NonStop frame=1', {}, [ "env $perl5db", 'env PERLDB_OPTS=NonStop frame=1' ] ],
        [ 'options beginning with -', '-x', { PERLDB_OPTS => 'kept' },
          [ "env $perl5db" ] ],
        [ 'inherited PERL5DB', 'o', { PERL5DB => 'old' }, [ "env $perl5db", 'env PERLDB_OPTS=o' ] ],
    );
    for my $c (@cases) {
        my ($what, $opts, $env, $want) = @$c;
        my $r = run_exe(app(texts => [ $BFS_NAME_DEBUG => $opts ]), env => $env);
        is $r->{status}, 0, "$what: status";
        is_deeply [ sort @{ log_lines($r, 'env ') } ], [ sort @$want ], "$what: environment at parse time";
    }
    my $r = run_exe(app(texts => [ $BFS_NAME_DEBUG => '-x' ]));
    is_deeply $r->{putenv}, [ $perl5db ], 'a leading - leaves PERLDB_OPTS alone';
    $r = run_exe(app(texts => [ $BFS_NAME_DEBUG => '' ]));
    is_deeply $r->{putenv}, [ $perl5db, 'PERLDB_OPTS=' ], 'empty options remove PERLDB_OPTS';
    $r = run_exe(app());
    is_deeply $r->{putenv}, [], 'normal mode touches no variable';
};

subtest 'run, status and teardown' => sub {
    my @cases = (
        # what, parse result, run result, exit status, calls in order
        [ 'script ends normally', 0, 0, 0 ],
        [ 'script exits with 3', 0, 3, 3 ],
        [ 'compile error', 255, 9, 255 ],
    );
    for my $c (@cases) {
        my ($what, $parse, $run, $status) = @$c;
        my $r = run_exe(app(), env => { ZANDREL_RECORDING_PARSE => $parse, ZANDREL_RECORDING_RUN => $run });
        is $r->{status}, $status, "$what: exit status";
        my $calls = log_lines($r, 'Perl_win32_init', 'Perl_get_context', 'Perl_set_context', 'perl_');
        $_ =~ s/ argc=.*// for @$calls;
        is_deeply $calls, [
            'Perl_win32_init', 'Perl_get_context -> null', 'perl_alloc -> I1', 'Perl_set_context I1',
            'perl_construct I1', 'perl_parse I1', "perl_parse -> $parse",
            ($parse == 0 ? ("perl_run I1 -> $run") : ()),
            'Perl_set_context null',
            'Perl_get_context -> null', 'Perl_set_context I1', 'perl_destruct I1', 'perl_free I1',
            'Perl_set_context null',
        ], "$what: the interpreter's life, the context saved and restored";
    }
};

done_testing;
