package Fault::Table;
# Keeps its table after __DATA__ and reads it on first use.
use strict;
use warnings;

my @rows;
sub rows {
    @rows = map { chomp; join '=', split /\s+/ } <DATA> unless @rows;
    return @rows;
}

1;
__DATA__
alpha 1
beta 2
