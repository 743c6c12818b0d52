# The interpreter library on Windows, under Wine: written once into the
# checksum directory below ...\Temp\zdr\, or into the per-process directory
# and unloaded and removed at the end of a clean run (in the order Windows
# needs: a loaded library cannot be deleted), taken as it is when already
# loaded, or found by the system's search.
use strict;
use warnings;
use File::Path qw(make_path remove_tree);
use Test::More;
use WineRun;
use BfsNames;

my $serial = 0;
sub fresh_md5 { sprintf '%08x%08x%016x', $$, ++$serial, time }

sub app {
    my (%a) = @_;
    my $dir = $a{dir} || scratch();
    my %t = ($BFS_NAME_SETUP => '1;', $BFS_NAME_SCRIPTNAME => 'main.pl', 'main.pl' => "1;\n",
             @{ $a{texts} || [] });
    delete $t{$_} for grep { !defined $t{$_} } keys %t;
    return pack_exe(
        out      => "$dir/" . ($a{name} || 'app.exe'),
        launcher => $a{launcher},
        files    => [ ($a{library} ? ($BFS_NAME_LIBRARY => $a{library}) : ()), @{ $a{files} || [] } ],
        texts    => [ %t ],
    );
}

sub attached_from {
    my ($r) = @_;
    my ($line) = grep { /^attach \Q$BFS_NAME_LIBRARY\E / } @{ $r->{log} };
    return defined $line ? substr($line, length "attach $BFS_NAME_LIBRARY ") : undef;
}

subtest 'shared mode: written once below the system temporary root' => sub {
    my $md5 = fresh_md5();
    my $exe = app(library => recorder_dll(), texts => [ $BFS_NAME_LIBRARY_MD5 => $md5 ]);
    my $r = run_exe($exe);
    is $r->{status}, 0;
    my $path = attached_from($r);
    like $path, qr/^C:\\users\\[^\\]+\\(?:AppData\\Local\\)?Temp\\zdr\\\Q$md5\E\\\Q$BFS_NAME_LIBRARY\E\z/,
        "loaded from ROOT\\zdr\\<checksum>\\$BFS_NAME_LIBRARY under the system temporary directory";
    my $file = unixpath($path);
    is read_bytes($file), read_bytes(recorder_dll()), 'the archive\'s library, whole';
    (my $dir = $file) =~ s{/\Q$BFS_NAME_LIBRARY\E\z}{};
    opendir my $dh, $dir or die;
    is_deeply [ sort grep { !/^\./ } readdir $dh ], [$BFS_NAME_LIBRARY], 'no temporary file left';

    utime 1_000_000_000, 1_000_000_000, $file;
    my @before = (stat $file)[1, 9];
    my $again = run_exe($exe);
    is $again->{status}, 0;
    is attached_from($again), $path, 'the second run loads the same file';
    is_deeply [ (stat $file)[1, 9] ], \@before, 'and does not write it again';
    remove_tree($dir);
};

subtest 'shared mode: a file already at the path is used whatever it holds' => sub {
    my $md5 = fresh_md5();
    my $tmp = scratch();
    my $lib_dir = "$tmp/zdr/$md5";
    make_path($lib_dir);
    my $odd = read_bytes(recorder_dll()) . ('#' x 1000);  # loads the same, differs in size
    write_bytes("$lib_dir/$BFS_NAME_LIBRARY", $odd);
    my $exe = app(library => recorder_dll(),
                  texts => [ $BFS_NAME_LIBRARY_MD5 => $md5, $BFS_NAME_TMPDIR => winpath($tmp) ]);
    my $r = run_exe($exe);
    is $r->{status}, 0;
    is attached_from($r), winpath("$lib_dir/$BFS_NAME_LIBRARY"), "ROOT from $BFS_NAME_TMPDIR";
    is read_bytes("$lib_dir/$BFS_NAME_LIBRARY"), $odd, 'not rewritten';
};

# Clean mode with two registered extension libraries; pin keeps one of
# them loaded after the launcher's unload.
sub clean_run {
    my (%a) = @_;
    my $exe = app(library => recorder_dll(),
                  files => [ 'auto/extlib_a.dll' => extlib_dll('a'), 'auto/extlib_b.dll' => extlib_dll('b') ],
                  texts => [ $BFS_NAME_CLEAN => '' ]);
    my $calls = 'dlreg=auto/extlib_a.dll;dlreg=auto/extlib_b.dll' . ($a{pin} ? ";pin=$a{pin}" : '');
    return run_exe($exe, env => { ZANDREL_RECORDING_CALLS => $calls, ZANDREL_RECORDING_RUN => 5 });
}

subtest 'clean mode: libraries unloaded in order, then the directory removed' => sub {
    my $r = clean_run();
    is $r->{status}, 5, 'the script\'s status';
    is $r->{err}, '', 'no rmtree failure';
    my $path = attached_from($r);
    like $path, qr/^C:\\users\\[^\\]+\\(?:AppData\\Local\\)?Temp\\zdr\\\d+\\\Q$BFS_NAME_LIBRARY\E\z/,
        'loaded from ROOT\zdr\<pid>\\';
    is_deeply log_lines($r, 'dlreg', 'perl_free', 'detach'), [
        "dlreg auto/extlib_a.dll: loaded " . ($path =~ s/\Q$BFS_NAME_LIBRARY\E\z/extlib_a.dll/r) . " ok",
        "dlreg auto/extlib_b.dll: loaded " . ($path =~ s/\Q$BFS_NAME_LIBRARY\E\z/extlib_b.dll/r) . " ok",
        'perl_free I1',
        'detach extlib_a',
        'detach extlib_b',
        "detach $BFS_NAME_LIBRARY",
    ], 'registered libraries in registration order, then the interpreter library';
    (my $dir = unixpath($path)) =~ s{/\Q$BFS_NAME_LIBRARY\E\z}{};
    ok !-e $dir, 'the per-process directory is gone';
};

subtest 'clean mode: a library still loaded keeps the directory' => sub {
    my $r = clean_run(pin => 'extlib_a.dll');
    is $r->{status}, 5, 'the status is still the script\'s';
    like $r->{err}, qr/\Armtree failed: [^\r\n]+\r\n\z/, 'the rmtree failure line';
    is_deeply log_lines($r, 'detach'),
        [ 'detach extlib_b', "detach $BFS_NAME_LIBRARY", 'detach-at-exit extlib_a' ],
        'the pinned library stays until the process ends';
    (my $dir = unixpath(attached_from($r))) =~ s{/\Q$BFS_NAME_LIBRARY\E\z}{};
    ok -e "$dir/extlib_a.dll", 'the file in use stays';
    ok !-e "$dir/$BFS_NAME_LIBRARY" && !-e "$dir/extlib_b.dll", 'the unloaded ones are deleted';
    remove_tree($dir);
};

subtest "a $BFS_NAME_LIBRARY already loaded is used as it is" => sub {
    my $tmp = scratch();
    my $pre = scratch();
    write_bytes("$pre/$BFS_NAME_LIBRARY", read_bytes(recorder_dll()));
    for my $clean (0, 1) {
        my $exe = app(launcher => preload_launcher_exe(), library => recorder_dll(),
                      name => "app$clean.exe",
                      texts => [ $BFS_NAME_LIBRARY_MD5 => fresh_md5(), $BFS_NAME_TMPDIR => winpath($tmp),
                                 ($clean ? ($BFS_NAME_CLEAN => '') : ()) ]);
        my $r = run_exe($exe, env => { ZANDREL_TEST_PRELOAD => winpath("$pre/$BFS_NAME_LIBRARY") });
        is $r->{status}, 0, "clean=$clean: status";
        is attached_from($r), winpath("$pre/$BFS_NAME_LIBRARY"), "clean=$clean: the loaded copy";
        is_deeply log_lines($r, 'detach'), ["detach $BFS_NAME_LIBRARY (process end)"],
            "clean=$clean: not unloaded (no per-process directory was asked for)";
        ok !-e "$tmp/zdr", "clean=$clean: no directory, no file written";
    }

    # One that is not an interpreter library: the message names the bare name.
    write_bytes("$pre/$BFS_NAME_LIBRARY", read_bytes(extlib_dll('a')));
    my $exe = app(launcher => preload_launcher_exe(), library => recorder_dll(), name => 'odd.exe',
                  texts => [ $BFS_NAME_LIBRARY_MD5 => fresh_md5(), $BFS_NAME_TMPDIR => winpath($tmp) ]);
    my $r = run_exe($exe, env => { ZANDREL_TEST_PRELOAD => winpath("$pre/$BFS_NAME_LIBRARY") });
    is $r->{status}, 1;
    is $r->{err}, crlf("Panic: Some symbols not resolveable from $BFS_NAME_LIBRARY\n"
                       . "the entry point Perl_Iendav_ptr is missing\n");
    is_deeply $r->{debug}, [], 'standard error only';
};

subtest 'no library in the archive: the system\'s search' => sub {
    my $dir = scratch();
    my $tmp = scratch();
    write_bytes("$dir/$BFS_NAME_LIBRARY", read_bytes(recorder_dll()));
    my $exe = app(dir => $dir, texts => [ $BFS_NAME_CLEAN => '', $BFS_NAME_TMPDIR => winpath($tmp) ]);
    my $r = run_exe($exe);
    is $r->{status}, 0;
    is attached_from($r), winpath("$dir/$BFS_NAME_LIBRARY"), 'found beside the executable';
    ok !-e "$tmp/zdr", 'clean mode and the temporary root play no part';
};

subtest 'provisioning failures: one line on standard error' => sub {
    my $tmp = scratch();
    my $md5 = fresh_md5();
    my $missing = winpath("$tmp/missing/deeper");
    my @cases = (
        [ 'not an interpreter library',
          app(library => extlib_dll('a'),
              texts => [ $BFS_NAME_LIBRARY_MD5 => $md5, $BFS_NAME_TMPDIR => winpath($tmp) ]),
          "Panic: Some symbols not resolveable from " . winpath("$tmp/zdr/$md5/$BFS_NAME_LIBRARY") . "\n"
            . "the entry point Perl_Iendav_ptr is missing\n" ],
        [ 'temporary root cannot be created',
          app(library => recorder_dll(),
              texts => [ $BFS_NAME_LIBRARY_MD5 => $md5, $BFS_NAME_TMPDIR => $missing ]),
          "mkdir(\"$missing\\zdr\\\") failed, errno=2\n"
            . "Panic: Can't create $missing\\zdr\\$md5\\$BFS_NAME_LIBRARY\n"
            . "No such file or directory\n" ],
    );
    expect_start_failures(@cases);
};

done_testing;
