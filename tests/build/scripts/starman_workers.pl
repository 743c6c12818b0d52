# Runs starman (a perl started again through $^X) with two forked workers,
# asks it for a page and stops it: what the master and its workers load is
# the trace run's to bundle.
use strict;
use warnings;
use IO::Socket::INET;
use File::Temp qw(tempdir);

$| = 1;
my $dir = tempdir(CLEANUP => 1);
my $app = "$dir/app.psgi";
open my $fh, '>', $app or die "$app: $!";
print $fh "sub { [200, ['Content-Type' => 'text/plain'], [qq(served by a worker\\n)]] };\n";
close $fh;
my $probe = IO::Socket::INET->new(Listen => 1, LocalAddr => '127.0.0.1', LocalPort => 0) or die "listen: $!";
my $port = $probe->sockport;
close $probe;

my $pid = fork() // die "fork: $!";
if ($pid == 0) {
    open STDERR, '>', '/dev/null';
    exec $^X, '/usr/bin/starman', '--listen', "127.0.0.1:$port", '--workers', '2', $app or exit 127;
}
my $sock;
for (1 .. 200) {
    last if $sock = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $port);
    select undef, undef, undef, 0.05;
}
die "starman did not listen\n" unless $sock;
print $sock "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
my $reply = do { local $/; <$sock> };
my ($status) = $reply =~ m{\AHTTP/1\.\d (\d+)};
my ($body) = $reply =~ /\r\n\r\n(.*)\z/s;
print "status $status: $body";
kill 'TERM', $pid;
waitpid $pid, 0;
print "stopped\n";
