# Runs $^X as perl, as test harnesses and build scripts do.
use strict;
use warnings;

system($^X, '-e', 'exit 5');
print "system: ", $? >> 8, "\n";
my $two = `$^X -le "print 1+1"`;
print "backticks: $two";
