# Plack::Builder's "enable" loads each middleware by a name it computes
# (Plack::Util::load_class): -M 'Plack::Middleware::**' bundles them.
use strict;
use warnings;
use Plack::Builder;
use Plack::Test;
use HTTP::Request::Common;

my $app = builder {
    enable 'ContentLength';
    enable 'Runtime', header_name => 'X-Took';
    sub { [200, ['Content-Type' => 'text/plain'], ["middleware ran\n"]] };
};
test_psgi $app, sub {
    my $res = shift->(GET '/');
    print $res->code, ' length ', $res->header('Content-Length'), ' runtime ',
        (defined $res->header('X-Took') ? 'set' : 'unset'), ': ', $res->content;
};
