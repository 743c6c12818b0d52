use strict;
use warnings;
print "1..2\n";
print "ok 1 - first\n";
print "ok 2 - second\n";
