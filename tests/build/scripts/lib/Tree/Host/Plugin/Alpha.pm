package Tree::Host::Plugin::Alpha;
# A plugin that Module::Pluggable finds.
sub describe { return 'plugin Alpha' }
1;
