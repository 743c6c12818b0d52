# Harness for the whole-process tests of the Windows launcher: writes real
# executables with the Linux build tool from zandrel-launcher.exe, runs them
# under Wine, and hands back what they did: exit status, standard output,
# standard error (without Wine's own trace lines), the texts sent to the
# debugger channel, the _putenv calls, and the recording interpreter's log.
#
# Settings come from the environment that CTest gives each test:
#   ZT_TOOL       the Linux zandrel
#   ZT_WINE       the wine program
#   ZT_BIN        the Windows build directory
#   ZT_LAUNCHER   the launcher that runs the recording test double
#   ZT_WIN32_BIN  the directory of the test doubles and helpers
#   ZT_SCRATCH    where scratch directories go (kept when a test fails)
# The archive's reserved names come from BfsNames, which the build writes
# from bfs/bfs_names.h into its own directory (on the tests' include path).
package WineRun;

use strict;
use warnings;
use Exporter 'import';
use File::Basename qw(basename);
use File::Copy qw(copy);
use File::Path qw(make_path remove_tree);
use POSIX ();
use Test::More;
use BfsNames;

our @EXPORT = qw(env_or_die scratch winpath unixpath pack_exe run_exe recorder_dll extlib_dll
                 launcher_exe preload_launcher_exe failalloc_launcher_exe spawn_argv0_exe archive_offset
                 corrupt_entry log_lines read_bytes write_bytes prefix_path crlf expect_start_failures);

sub env_or_die {
    my ($name) = @_;
    my $v = $ENV{$name};
    die "$name is not set (run through ctest)\n" unless defined $v && length $v;
    return $v;
}

sub launcher_exe         { env_or_die('ZT_LAUNCHER') }
sub preload_launcher_exe { env_or_die('ZT_WIN32_BIN') . '/zandrel-launcher-preload.exe' }
sub failalloc_launcher_exe { env_or_die('ZT_WIN32_BIN') . '/zandrel-launcher-failalloc.exe' }
sub spawn_argv0_exe      { env_or_die('ZT_WIN32_BIN') . '/spawn_argv0.exe' }
sub recorder_dll         { env_or_die('ZT_WIN32_BIN') . "/recorder/$BFS_NAME_LIBRARY" }
sub extlib_dll           { env_or_die('ZT_WIN32_BIN') . "/extlib_$_[0].dll" }

my $scratch_root;
my $serial = 0;

# A fresh directory for this test, inside one directory per test script
# that is removed at the end when every test of the script passed, else
# kept and named.
sub scratch {
    unless ($scratch_root) {
        $scratch_root = sprintf '%s/%s-%d', env_or_die('ZT_SCRATCH'), basename($0, '.t'), $$;
        remove_tree($scratch_root);
        make_path($scratch_root);
    }
    my $dir = sprintf '%s/%d', $scratch_root, ++$serial;
    make_path($dir);
    return $dir;
}

END {
    if ($scratch_root) {
        if (Test::More->builder->is_passing) { remove_tree($scratch_root) }
        else { diag("kept $scratch_root") }
    }
}

# Unix path -> the same file through Wine's Z: drive, and back.
sub winpath {
    my ($p) = @_;
    $p =~ s{/}{\\}g;
    return "Z:$p";
}

sub unixpath {
    my ($p) = @_;
    if ($p =~ s/^Z://i) { $p =~ s{\\}{/}g; return $p }
    if ($p =~ s/^C://i) { $p =~ s{\\}{/}g; return prefix_path("drive_c$p") }
    die "no Unix form for $p\n";
}

sub prefix_path {
    my ($rel) = @_;
    my $prefix = $ENV{WINEPREFIX} || "$ENV{HOME}/.wine";
    return "$prefix/$rel";
}

sub read_bytes {
    my ($path) = @_;
    open my $fh, '<:raw', $path or die "$path: $!\n";
    local $/;
    my $d = <$fh>;
    return defined $d ? $d : '';
}

sub write_bytes {
    my ($path, $data) = @_;
    open my $fh, '>:raw', $path or die "$path: $!\n";
    print $fh $data;
    close $fh or die "$path: $!\n";
}

# pack_exe(out => PATH, launcher => EXE, files => [NAME => FILE, ...],
#          texts => [NAME => TEXT, ...], options => [...]) -> PATH
# Texts are written to files first, so that any byte may be in them.
sub pack_exe {
    my %a = @_;
    my $out = $a{out} or die "pack_exe: out\n";
    my @args = ('pack', '-o', $out, '--launcher', $a{launcher} || launcher_exe());
    push @args, @{ $a{options} || [] };
    my @files = @{ $a{files} || [] };
    my @texts = @{ $a{texts} || [] };
    my $n = 0;
    while (my ($name, $text) = splice @texts, 0, 2) {
        my $f = "$out.text" . $n++;
        write_bytes($f, $text);
        push @files, $name, $f;
    }
    push @args, '--';
    while (my ($name, $file) = splice @files, 0, 2) { push @args, "$name=$file" }
    my $rc = system(env_or_die('ZT_TOOL'), @args);
    die "zandrel pack failed for $out\n" if $rc != 0;
    return $out;
}

# Where the archive starts in an executable: file length - 12 - its size.
sub archive_offset {
    my ($exe) = @_;
    my $d = read_bytes($exe);
    my $size = unpack 'V', substr($d, -4);
    return length($d) - 12 - $size;
}

# Makes the stored zlib stream of entry NAME fail its check (its last byte,
# part of the Adler-32 sum, is flipped). The executable must have been
# packed with --plain-names and --compress NAME.
sub corrupt_entry {
    my ($exe, $want) = @_;
    my $d = read_bytes($exe);
    my $a = archive_offset($exe);
    my ($count) = unpack 'V', substr($d, $a + 12, 4);
    my ($dir, $mask) = unpack 'vv', substr($d, $a + 20, 4);
    my $off = $dir;
    for (1 .. $count) {
        my $len = unpack 'v', substr($d, $a + $off, 2);
        my $name = substr($d, $a + $off + 2, $len);
        my $n = 2 + $len;
        $n = ($n + $mask + 1) & ~$mask if $n & $mask;
        my $data = unpack 'V', substr($d, $a + $off + $n, 4);
        if ($name eq $want) {
            my ($entity, $stored, $flags) = unpack 'VVV', substr($d, $a + $data, 12);
            die "entry $want is not compressed\n" unless $flags & 1;
            my $last = $a + $data + 12 + $stored - 1;
            substr($d, $last, 1) = chr(ord(substr($d, $last, 1)) ^ 0xFF);
            write_bytes($exe, $d);
            return;
        }
        $off += $n + 4;
    }
    die "no entry $want in $exe\n";
}

# Wine's escaping of a traced text (debugstr): \n \r \t \" \\ \xHH.
sub unescape_wine {
    my ($s) = @_;
    $s =~ s/\\(x([0-9a-fA-F]{2})|n|r|t|"|\\)/
        defined $2 ? chr(hex $2) : $1 eq 'n' ? "\n" : $1 eq 'r' ? "\r" : $1 eq 't' ? "\t" : $1/ge;
    return $s;
}

# The recording log's escaping: \\ and \xHH.
sub unescape_log {
    my ($s) = @_;
    $s =~ s/\\(x([0-9A-F]{2})|\\)/defined $2 ? chr(hex $2) : '\\'/ge;
    return $s;
}

# run_exe(EXE, args => [...], env => {NAME => VALUE}, cwd => DIR,
#         argv0 => TEXT, recording => 1)
# Runs EXE under Wine with standard input empty. With argv0, it is started
# through spawn_argv0 so that its argv[0] is exactly that text. The
# recording log goes to a fresh file in a scratch directory.
sub run_exe {
    my ($exe, %o) = @_;
    my $dir = $o{dir} || scratch();
    my ($out, $err, $log) = map { "$dir/run$serial.$_" } qw(out err log);
    $serial++;
    unlink $log;
    my @cmd = (env_or_die('ZT_WINE'));
    if (defined $o{argv0}) {
        push @cmd, spawn_argv0_exe(), winpath($exe), $o{argv0};
    } else {
        push @cmd, $exe;
    }
    push @cmd, @{ $o{args} || [] };

    my %env = %ENV;
    $env{WINEDEBUG} = '-all,warn+debugstr,trace+msvcrt';
    $env{ZANDREL_RECORDING_LOG} = winpath($log);
    delete $env{$_} for grep { /^ZANDREL_RECORDING_|^PERL/i && $_ ne 'ZANDREL_RECORDING_LOG' } keys %env;
    my $set = $o{env} || {};
    $env{$_} = $set->{$_} for keys %$set;

    my $pid = fork;
    die "fork: $!\n" unless defined $pid;
    if ($pid == 0) {
        open STDIN, '<', '/dev/null';
        open STDOUT, '>', $out;
        open STDERR, '>', $err;
        chdir $o{cwd} if $o{cwd};
        %ENV = %env;
        exec @cmd or POSIX::_exit(127);
    }
    my $status;
    eval {
        local $SIG{ALRM} = sub { die "timeout\n" };
        alarm 120;
        waitpid $pid, 0;
        $status = $?;
        alarm 0;
    };
    if ($@) {
        kill 'KILL', $pid;
        waitpid $pid, 0;
        die "$exe did not end within 120 s\n";
    }

    my $raw = read_bytes($err);
    my (@debug, @putenv);
    my $trace = qr/[0-9a-f]{4}(?::[0-9a-f]{4})?:(?:trace|warn|err|fixme):\w+:[^\n]*\n/;
    my $clean = '';
    while ($raw =~ /\G(.*?)($trace)/gcs) {
        $clean .= $1;
        my $line = $2;
        push @debug, unescape_wine($1) if $line =~ /:debugstr:OutputDebugStringA "(.*)"\n\z/s;
        push @putenv, unescape_wine($1) if $line =~ /:msvcrt:_putenv "(.*)"\n\z/s;
    }
    $clean .= substr($raw, pos($raw) // 0);
    return {
        status => ($status & 127) ? -1 : $status >> 8,
        out    => read_bytes($out),
        err    => $clean,
        debug  => \@debug,
        putenv => \@putenv,
        log    => -e $log ? [ map { unescape_log($_) } split /\n/, read_bytes($log) ] : [],
    };
}

# Standard error is a text-mode stream of the runtime library: each line
# end the launcher writes reaches the file as CR LF.
sub crlf {
    my ($s) = @_;
    $s =~ s/\n/\r\n/g;
    return $s;
}

# Runs each case [what, executable, standard error] and checks that the
# start fails with status 1, exactly that standard error, and nothing on the
# debugger channel (the lines of these failures go to standard error only).
sub expect_start_failures {
    for my $c (@_) {
        my ($what, $exe, $err) = @$c;
        my $r = run_exe($exe);
        is $r->{status}, 1, "$what: status";
        if (ref $err eq 'Regexp') {
            like $r->{err}, $err, "$what: standard error";
        } else {
            is $r->{err}, crlf($err), "$what: standard error";
        }
        is_deeply $r->{debug}, [], "$what: nothing on the debugger channel";
    }
}

# The log lines that begin with one of the given prefixes, in order.
sub log_lines {
    my ($r, @prefixes) = @_;
    my $re = join '|', map { quotemeta } @prefixes;
    return [ grep { /^(?:$re)/ } @{ $r->{log} } ];
}

1;
