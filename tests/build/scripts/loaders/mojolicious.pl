# A Mojolicious::Lite app asked through its own commands (`get`, `routes`),
# with a plugin it names.
use Mojolicious::Lite;
plugin 'Config' => {default => {greeting => 'hello'}};
get '/' => sub { my $c = shift; $c->render(text => $c->config('greeting') . ' world') };
app->log->level('fatal');
app->start;
