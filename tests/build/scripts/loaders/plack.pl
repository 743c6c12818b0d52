# A Plack app with middleware named by Plack::Builder's `enable`, asked
# through Plack::Test, and the handler Plack::Loader picks by itself.
use Plack::Builder;
use Plack::Test;
use Plack::Loader;
use HTTP::Request::Common;
my $app = builder {
    enable 'ContentLength';
    enable 'Head';
    sub { [200, ['Content-Type' => 'text/plain'], ['hello']] };
};
my $res = Plack::Test->create($app)->request(GET '/');
print $res->code, ' ', $res->header('Content-Length'), ' ', $res->content, "\n";
delete $ENV{$_} for qw(PLACK_SERVER GATEWAY_INTERFACE FCGI_ROLE);
print ref(Plack::Loader->auto(port => 0, host => '127.0.0.1')), "\n";
