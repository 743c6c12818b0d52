# A small Mojolicious::Lite application: a template page and a JSON route.
# `mojo_lite get /` and `mojo_lite get /json` ask it through Mojolicious's
# own `get` command, in one process; `mojo_lite daemon` serves it.
use Mojolicious::Lite -signatures;

get '/' => sub ($c) {
  $c->render(template => 'index', name => 'corpus & <friends>');
};

get '/json' => sub ($c) {
  $c->render(json => {list => [1, 2, 3], name => "caf\x{e9}"});
};

app->log->level('error');
app->start;
__DATA__

@@ index.html.ep
<p>Hello, <%= $name %>!</p>
