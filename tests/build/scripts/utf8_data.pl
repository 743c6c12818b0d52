# Under `use utf8` the DATA handle decodes its text.
use utf8;
binmode STDOUT, ':utf8';
my @lines = <DATA>;
print length($lines[0]), " characters: $lines[0]";
print "$. lines\n";
__DATA__
Grüße aus Ελλάδα
zweite Zeile
