use Plack::Builder;
my $app = sub {
    my $env = shift;
    [200, ['Content-Type' => 'text/plain'], ["psgi says hello to $env->{PATH_INFO}\n"]];
};
builder {
    enable 'ContentLength';
    enable 'Head';
    enable 'XFramework', framework => 'corpus';
    $app;
};
