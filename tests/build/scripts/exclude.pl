# Uses Text::Wrap (which alone needs Text::Tabs) and List::Util: a build
# with -X Text::Wrap leaves out both Text modules and keeps List::Util.
use strict;
use warnings;
use Text::Wrap ();
use List::Util qw(sum);
print sum(1, 2), "\n";
