# Start-up of the Windows launcher under Wine: finding and mapping the
# archive wherever it starts, the launch settings' panic lines on standard
# error and the debugger channel, the exit status, and exe_path with the
# argv[0] forms Windows programs receive.
use strict;
use warnings;
use Test::More;
use WineRun;
use BfsNames;

my $md5 = sprintf '%08x%024x', $$, time;

# A runnable executable: the recording interpreter, the script, setup.
# texts override the default entries; an undefined text leaves one out.
sub app {
    my (%a) = @_;
    my $dir = $a{dir} || scratch();
    my %t = ($BFS_NAME_LIBRARY_MD5 => $md5, $BFS_NAME_SETUP => '1;', $BFS_NAME_SCRIPTNAME => 'main.pl',
             'main.pl' => "print 1;\n", @{ $a{texts} || [] });
    delete $t{$_} for grep { !defined $t{$_} } keys %t;
    return pack_exe(
        out      => "$dir/" . ($a{name} || 'app.exe'),
        launcher => $a{launcher},
        options  => $a{options},
        files    => [ $BFS_NAME_LIBRARY => recorder_dll(), @{ $a{files} || [] } ],
        texts    => [ %t ],
    );
}

subtest 'no archive: panic line on both channels, status 1' => sub {
    my $r = run_exe(launcher_exe());
    is $r->{status}, 1;
    is $r->{err}, crlf("Panic: Can't find bfs section\n"), 'standard error, in text mode';
    is_deeply $r->{debug}, ["Panic: Can't find bfs section\n"];
    is_deeply $r->{log}, [], 'no interpreter library was loaded';
};

subtest 'archive found and mapped at any offset from the 64 KiB granularity' => sub {
    my $dir = scratch();
    my $plain = read_bytes(launcher_exe());
    my $gran = 65536;
    # Launcher copies padded so that the archive starts exactly on, one
    # byte after and one byte before a granularity boundary.
    for my $rest (0, 1, $gran - 1) {
        my $pad = ($gran - length($plain) % $gran + $rest) % $gran;
        my $launcher = "$dir/launcher$rest.exe";
        write_bytes($launcher, $plain . ("\0" x $pad));
        my $exe = app(dir => $dir, name => "app$rest.exe", launcher => $launcher);
        is archive_offset($exe) % $gran, $rest, "archive offset mod 64 KiB is $rest";
        my $r = run_exe($exe, env => { ZANDREL_RECORDING_RUN => 7 });
        is $r->{status}, 7, 'the script ran: its status is the exit status';
        is $r->{err}, '';
    }
    my $exe = app(dir => $dir);
    isnt archive_offset($exe) % $gran, 0, 'the unpadded launcher puts the archive off the boundary';
    is run_exe($exe)->{status}, 0;
};

subtest 'settings panic lines' => sub {
    my @cases = (
        {
            what   => "no $BFS_NAME_SCRIPTNAME",
            app    => { texts => [ $BFS_NAME_SCRIPTNAME => undef ] },
            status => 1,
            err    => 'Panic: scriptname not defined',
            debug  => ['Panic: scriptname not defined'],
        },
        {
            what   => "$BFS_NAME_SCRIPTNAME names a missing entry",
            app    => { texts => [ $BFS_NAME_SCRIPTNAME => 'gone.pl' ] },
            status => 1,
            err    => '',
            debug  => [],
        },
        {
            what    => "$BFS_NAME_SCRIPTNAME cannot be extracted",
            app     => { options => [ '--plain-names', '--compress', $BFS_NAME_SCRIPTNAME ] },
            corrupt => $BFS_NAME_SCRIPTNAME,
            status  => 1,
            err     => "Panic: Can't extract scriptnamePanic: scriptname not defined",
            debug   => [ "Panic: Can't extract scriptname", 'Panic: scriptname not defined' ],
        },
        {
            what    => "$BFS_NAME_TMPDIR cannot be extracted: the run goes on",
            app     => { options => [ '--plain-names', '--compress', $BFS_NAME_TMPDIR ],
                         texts => [ $BFS_NAME_TMPDIR => 'C:\\unused\\root' ] },
            corrupt => $BFS_NAME_TMPDIR,
            status  => 0,
            err     => "Panic: Can't extract tmpdir",
            debug   => ["Panic: Can't extract tmpdir"],
        },
        {
            what    => "$BFS_NAME_DEBUG cannot be extracted: normal mode",
            app     => { options => [ '--plain-names', '--compress', $BFS_NAME_DEBUG ],
                         texts => [ $BFS_NAME_DEBUG => 'NonStop' ] },
            corrupt => $BFS_NAME_DEBUG,
            status  => 0,
            err     => "Panic: Can't extract debugger options",
            debug   => ["Panic: Can't extract debugger options"],
        },
    );
    for my $c (@cases) {
        my $exe = app(%{ $c->{app} });
        corrupt_entry($exe, $c->{corrupt}) if $c->{corrupt};
        my $r = run_exe($exe);
        is $r->{status}, $c->{status}, "$c->{what}: status";
        is $r->{err}, $c->{err}, "$c->{what}: standard error";
        is_deeply $r->{debug}, $c->{debug}, "$c->{what}: debugger channel";
    }
};

subtest 'allocation failures' => sub {
    my $dir = scratch();
    my $normal = app(dir => $dir, name => 'normal.exe', launcher => failalloc_launcher_exe());
    my $debug = app(dir => $dir, name => 'debug.exe', launcher => failalloc_launcher_exe(),
                    texts => [ $BFS_NAME_DEBUG => 'NonStop' ]);
    my @cases = (
        # label, executable, status, the line, on the debugger channel too
        [ 'main argv', $normal, 1, 'Panic: Cannot reallocate argv', 0 ],
        [ 'setup', $normal, 1, "Panic: Can't alloc 80 bytes for setup", 1 ],
        [ 'PERL5DB', $debug, 1, "Panic: Can't alloc 200 bytes for PERL5DB", 1 ],
        [ 'PERLDB_OPTS', $debug, 1, "Panic: Can't alloc 23 bytes for PERLDB_OPTS", 1 ],
        [ 'ZDHOST', $normal, 1, "Panic: Can't alloc 12 bytes for ZDHOST", 1 ],  # three 32-bit fields
        [ 'tmpdir', app(dir => $dir, name => 'tmpdir.exe', launcher => failalloc_launcher_exe(),
                        texts => [ $BFS_NAME_TMPDIR => 'C:\\x' ]),
          0, "Panic: Can't alloc 5 bytes for tmpdir", 1 ],   # its 4 characters and the NUL
    );
    for my $c (@cases) {
        my ($label, $exe, $status, $line, $both) = @$c;
        my $r = run_exe($exe, env => { ZANDREL_TEST_FAIL_ALLOC => $label });
        is $r->{status}, $status, "$label: status";
        is $r->{err}, $line, "$label: standard error";
        is_deeply $r->{debug}, $both ? [$line] : [], "$label: debugger channel";
    }
};

subtest 'stderr-only lines stay off the debugger channel' => sub {
    my $dir = scratch();
    my @cases = (
        [ 'library file missing from the search',
          pack_exe(out => "$dir/nolib.exe", texts => [ $BFS_NAME_SCRIPTNAME => 'm', m => '1' ]),
          qr/\APanic: Can't locate \Q$BFS_NAME_LIBRARY\E\r\n[^\r\n]+\r\n\z/ ],
        [ 'checksum of 31 characters',
          app(dir => $dir, name => 'md5.exe', texts => [ $BFS_NAME_LIBRARY_MD5 => substr($md5, 1) ]),
          "Panic: Can't extract MD5 checksum for perl56.lib\n" ],
    );
    expect_start_failures(@cases);
};

subtest 'exe_path: a drive-absolute argv[0] is taken as it is' => sub {
    my $dir = scratch();
    my $exe = app(dir => $dir);
    my $full = winpath($exe);
    (my $no_ext = $full) =~ s/\.exe\z//;
    my @cases = (
        # argv[0], exit status, what Zandrel::exe returns
        [ $full,    0, $full ],
        [ $no_ext,  1, undef ],          # taken unchanged: no such file
        [ 'app.exe', 0, $full ],         # a bare name: the module's file name
        [ 'Z:/x',   0, $full ],          # '/' third
        [ '\\\\host\\share\\app.exe', 0, $full ],
        [ 'Z:\\',   0, $full ],          # three characters
    );
    for my $c (@cases) {
        my ($argv0, $status, $exe_result) = @$c;
        my $r = run_exe($exe, argv0 => $argv0, env => { ZANDREL_RECORDING_CALLS => 'Zandrel::exe' });
        is $r->{status}, $status, "argv[0] $argv0: status";
        if (defined $exe_result) {
            is_deeply log_lines($r, 'result Zandrel::exe'),
                [ "result Zandrel::exe n=1 [0]=pv(" . length($exe_result) . "):$exe_result" ],
                "argv[0] $argv0: Zandrel::exe";
            is_deeply log_lines($r, 'argv[0]', 'argv[4]'), [ "argv[0]=$argv0", "argv[4]=$argv0" ],
                "argv[0] $argv0: the interpreter's argv[0] and \$0 line";
        } else {
            is $r->{err}, crlf("Panic: Can't find bfs section\n"), "argv[0] $argv0: not found";
        }
    }
};

done_testing;
