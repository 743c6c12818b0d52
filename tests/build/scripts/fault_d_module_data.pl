# A module that reads its own __DATA__ section.
use strict;
use warnings;
use Fault::Table;

print "$_\n" for Fault::Table::rows();
