use strict;
my $x = ;
print "never\n";
