# Finds its plugins with Module::Pluggable, which looks for them in the
# @INC directories, and asks each for its name.
use strict;
use warnings;
use Tree::Host;

my @plugins = sort Tree::Host->plugins;
print "$_: ", $_->describe, "\n" for @plugins;
print "plugins: ", scalar(@plugins), "\n";
