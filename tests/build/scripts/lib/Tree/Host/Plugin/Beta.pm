package Tree::Host::Plugin::Beta;
# A plugin that Module::Pluggable finds.
sub describe { return 'plugin Beta' }
1;
