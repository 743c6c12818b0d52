package Tree::Shared;
# A distribution with a share directory, and a module with one of its own.
use strict;
use warnings;
use File::ShareDir qw(dist_file);

sub where { return -f dist_file('Tree-Shared', 'greeting.txt') ? 'found beside the modules' : 'missing' }

1;
