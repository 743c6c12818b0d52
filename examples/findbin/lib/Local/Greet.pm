package Local::Greet;
# A module of the program's own, without XS.
use strict;
use warnings;
use Exporter qw(import);
use List::Util qw(sum);

our @EXPORT_OK = qw(greet);

sub greet {
    my ($who) = @_;
    return "Hello from Local::Greet, $who (" . sum(map { ord } split //, $who) . ")";
}

1;
