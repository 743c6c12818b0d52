# Says where a module beside which a file lies was compiled from, and reads
# that file.
use strict;
use warnings;
use Fault::Beside;

print "module: $INC{'Fault/Beside.pm'}\n";
print "directories: ", join(", ", grep { !ref } @INC), "\n";
print Fault::Beside::greeting();
