# A module that reads a file installed beside it.
use strict;
use warnings;
use Fault::Beside;

print Fault::Beside::greeting();
