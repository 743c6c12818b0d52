# A Dancer2 application, served by plackup: the serializer, the logger and
# the template engine it names are classes loaded by name.
use Dancer2;
set serializer => 'JSON';
set logger     => 'Null';
get '/corpus' => sub { return { served => [request->path, 'by', 'dancer2'] } };
to_app;
