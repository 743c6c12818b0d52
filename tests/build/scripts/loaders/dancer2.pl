# A Dancer2 app that serializes its answers to JSON, asked in-process.
use Dancer2;
use Plack::Test;
use HTTP::Request::Common;
set serializer => 'JSON';
set logger => 'null';
get '/' => sub { return {list => [1, 2, 3]} };
my $res = Plack::Test->create(__PACKAGE__->to_app)->request(GET '/');
print $res->code, ' ', $res->content, "\n";
