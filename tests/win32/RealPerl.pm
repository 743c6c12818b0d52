# Harness for the tests of Windows executables with the real Windows Perl:
# builds them with `zandrel build --target win32` (the Linux tool, the
# Windows launcher that binds the cross-built Perl, that Perl's library and
# modules) and runs them under Wine where the build machine's Perl is hidden
# (tests/build/hide-perl.sh in a mount namespace of their own, with the
# Windows Perl's prefix hidden too), so that what runs comes from the
# executable alone. The reference runs are the Windows perl.exe itself.
#
# Settings from the environment that CTest gives each test, besides
# WineRun's:
#   ZT_WIN32_PERL  the Windows Perl's prefix
#   ZT_HIDE_PERL   tests/build/hide-perl.sh
package RealPerl;

use strict;
use warnings;
use Exporter 'import';
use IO::Select;
use IPC::Open3 qw(open3);
use POSIX ();
use Symbol qw(gensym);
use Test::More;
use WineRun qw(env_or_die scratch winpath read_bytes write_bytes);

our @EXPORT = qw(build_win32 run_win32 run_win32_perl win32_perl_prefix write_script);

sub win32_perl_prefix { env_or_die('ZT_WIN32_PERL') }

# write_script(DIR, NAME, TEXT) -> DIR/NAME
sub write_script {
    my ($dir, $name, $text) = @_;
    write_bytes("$dir/$name", $text);
    return "$dir/$name";
}

# Runs a command with the given standard input, its output through pipes
# (Wine cannot tell the kind of a standard handle redirected to a Unix
# file), within a time limit: { status, out, err }.
sub capture {
    my ($cmd, %o) = @_;
    my $err = gensym;
    local %ENV = %ENV;
    delete $ENV{$_} for grep { /^PERL/i } keys %ENV;
    my $set = $o{env} || {};
    $ENV{$_} = $set->{$_} for keys %$set;
    $ENV{WINEDEBUG} = '-all';
    my $pid;
    {
        my $cwd;
        if ($o{cwd}) { require Cwd; $cwd = Cwd::getcwd(); chdir $o{cwd} or die "$o{cwd}: $!\n" }
        $pid = open3(my $in, my $out, $err, @$cmd);
        chdir $cwd if $cwd;
        binmode $in;
        print {$in} $o{stdin} if defined $o{stdin};
        close $in;
        my %got = (out => '', err => '');
        my $sel = IO::Select->new($out, $err);
        my $deadline = time + ($o{timeout} || 120);
        while ($sel->count) {
            my $left = $deadline - time;
            if ($left <= 0) {
                kill 'KILL', $pid;
                waitpid $pid, 0;
                die "@$cmd did not end within the time limit\n";
            }
            for my $fh ($sel->can_read($left)) {
                my $n = sysread $fh, my $buf, 65536;
                if (!$n) { $sel->remove($fh); next }
                $got{ $fh == $out ? 'out' : 'err' } .= $buf;
            }
        }
        # A process may close its output and still not end: the wait has
        # the same deadline, and the message names the command.
        until (waitpid($pid, POSIX::WNOHANG()) == $pid) {
            if (time >= $deadline) {
                kill 'KILL', $pid;
                waitpid $pid, 0;
                die "@$cmd closed its output but did not end within the time limit\n";
            }
            select undef, undef, undef, 0.01;
        }
        my $st = $?;
        return { status => ($st & 127) ? -1 : $st >> 8, out => $got{out}, err => $got{err} };
    }
}

# build_win32(script => PATH, out => PATH, options => [...]) -> PATH, dies
# with the tool's messages when the build fails.
sub build_win32 {
    my (%a) = @_;
    my $out = $a{out} or die "build_win32: out\n";
    my $r = capture([ env_or_die('ZT_TOOL'), 'build', '--target', 'win32', '-o', $out, @{ $a{options} || [] },
                      $a{script} ], env => { ZANDREL_WIN32_PERL => win32_perl_prefix() }, cwd => $a{cwd},
                    timeout => 300);
    die "zandrel build --target win32 $a{script} failed ($r->{status}):\n$r->{err}" if $r->{status} != 0;
    return $out;
}

# run_win32(EXE, args => [...], stdin => TEXT, cwd => DIR, env => {...}):
# the executable under Wine with the build machine's Perl and the Windows
# Perl's prefix hidden. { status, out, err }
sub run_win32 {
    my ($exe, %o) = @_;
    my $prefix = win32_perl_prefix();
    my $hide = env_or_die('ZT_HIDE_PERL');
    my $script = "mount -t tmpfs -o size=64k,mode=0755 zandrel-no-perl '$prefix' && exec sh '$hide' \"\$@\"";
    my @cmd = ('unshare', '-m', '--propagation', 'private', 'sh', '-c', $script, 'hide',
               env_or_die('ZT_WINE'), $exe, @{ $o{args} || [] });
    return capture(\@cmd, %o);
}

# run_win32_perl(SCRIPT, args => [...], ...): the same program run by the
# Windows perl.exe under Wine, for reference.
sub run_win32_perl {
    my ($script, %o) = @_;
    my @switches = @{ $o{switches} || [] };
    return capture([ env_or_die('ZT_WINE'), win32_perl_prefix() . '/bin/perl.exe', @switches, $script,
                     @{ $o{args} || [] } ], %o);
}

1;
