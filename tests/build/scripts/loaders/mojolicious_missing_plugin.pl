# A plugin named that no @INC directory holds: the build says so.
use Mojolicious::Lite;
plugin 'NoSuchPluginHere';
app->start;
