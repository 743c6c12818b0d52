# Loads a module whose generator marks it, and a class that has no file,
# as loaded from the generator's own file (%INC points elsewhere).
use strict;
use warnings;
use Fault::Made;

print Fault::Made->greet, "\n";
print Fault::Made::Extra->name, "\n";
print "marked: ", join(' ', grep { exists $INC{$_} } 'Fault/Made.pm', 'Fault/Made/Extra.pm'), "\n";
