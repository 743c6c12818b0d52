# Data::Printer's output, through the theme and filters it loads by name.
use Data::Printer;
my $data = {list => [1, "two"], n => undef};
my $s = np($data, colored => 0);
print "$s\n";
