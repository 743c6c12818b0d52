# Plack::Test with its server implementation: the server is a forked child
# (Test::TCP), which loads Plack::Handler::Standalone by a computed name
# and is ended by a signal.
use strict;
use warnings;
use Plack::Test;
use HTTP::Request::Common;

$Plack::Test::Impl = 'Server';
my $app = sub { [200, ['Content-Type' => 'text/plain'], ["served by a child process\n"]] };
test_psgi $app, sub {
    my $cb = shift;
    my $res = $cb->(GET '/');
    print $res->code, ' ', $res->content;
};
