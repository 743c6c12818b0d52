#!/usr/bin/perl
# Plack::Test's Server implementation starts the application in a forked
# child, on a port of 127.0.0.1, through the server that Plack::Loader
# picks (PLACK_SERVER names it), and asks it over HTTP.
use strict;
use warnings;
use Plack::Test;
use HTTP::Request::Common;

$Plack::Test::Impl = 'Server';
my $app = sub { [200, ['Content-Type' => 'text/plain'], ["served by a child of the test\n"]] };
test_psgi app => $app, client => sub {
    my $cb  = shift;
    my $res = $cb->(GET '/');
    print $res->code, " ", $res->content_type, "\n", $res->content;
};
