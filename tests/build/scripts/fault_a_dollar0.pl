# Renames itself through $0, as daemons and ack do: once shorter and once
# longer than the name it was started under.
use strict;
use warnings;

my $started = $0;
$0 = 'a';
print "short: $0\n";
$0 = join(' ', 'renamed', $started, 'with a name longer than it was started under' x 4);
print "long: ", length($0), " ", substr($0, 0, 30), "\n";
$0 = $started;
print "back: ", ($0 eq $started ? "same" : "differs"), "\n";
