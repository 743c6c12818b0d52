# Names files beside itself in the ways scripts do; only some exist.
use strict;
use warnings;
use FindBin qw($Bin);
use File::Basename qw(dirname);
use File::Spec;
use lib "$FindBin::Bin/lib";

my $greeting = "$FindBin::Bin/data/greeting.txt";
my $page = File::Spec->catfile($Bin, 'templates', 'page.html');
my $here = dirname(__FILE__);
my $table = "$here/lib/beside/table.csv";
my $tpl = "$Bin/templates";
my $missing = "$Bin/data/not-there.txt";
my $outside = "$Bin/../hello.pl";
my $computed = "$Bin/data/$0.txt";
my $conf = dirname($0) . '/data/unused.txt';
print "names only\n";
