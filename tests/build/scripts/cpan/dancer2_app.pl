#!/usr/bin/perl
# A Dancer2 application asked through Plack::Test: the serializer and the
# test's implementation are classes loaded by name.
use strict;
use warnings;
use Dancer2;
use Plack::Test;
use HTTP::Request::Common;

set serializer => 'JSON';
set logger     => 'Null';
get '/hello/:name' => sub { return { hello => [route_parameters->get('name'), 1, 2, 3] } };

my $test = Plack::Test->create(to_app);
my $res = $test->request(GET '/hello/corpus');
print $res->code, " ", $res->content_type, "\n", $res->content, "\n";
