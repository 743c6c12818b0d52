# Requires a file through a directory that it adds to @INC at run time (as
# groff's grog does): the build takes the file from that directory.
use FindBin;
my $dir = "$FindBin::Bin/runtime_inc";
unshift @INC, $dir;
require 'zd_helper.pl';
print helper(), "\n";
