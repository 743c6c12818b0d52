package Tree::Host;
# Has plugins below Tree::Host::Plugin, loaded when they are asked for.
use strict;
use warnings;
use Module::Pluggable require => 1;

1;
