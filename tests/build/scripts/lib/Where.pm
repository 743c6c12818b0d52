package Where;
use strict;
use warnings;
use List::Util ();

sub file { return __FILE__ }
sub called_from_here { return inner() }
sub inner { return (caller(0))[1] . ':' . (caller(0))[2] }
sub fail { die "failed" }

1;
