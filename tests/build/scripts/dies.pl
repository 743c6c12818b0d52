# Dies when run: a trace run (-x) of it fails the build.
use strict;
use warnings;
print "about to die\n";
die "stopped on purpose\n";
