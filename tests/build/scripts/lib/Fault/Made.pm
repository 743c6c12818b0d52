package Fault::Made;
# A module with a file of its own that its generator marks as loaded from
# the generator's file.
use strict;
use warnings;
use Fault::Generator qw(Fault::Made Fault::Made::Extra);

sub greet { return 'hello from ' . __PACKAGE__ }

1;
