# The second program of an executable that binds two.
use strict;
use warnings;
use List::Util qw(max);
print "second: ", max(3, 9, 4), " (@ARGV) as $0\n";
