package Sample;
# A small module for the linters and formatters of the corpus.
use strict;
use warnings;

sub new { my $class = shift; return bless {@_}, $class }
sub name { my $self = shift; return $self->{name} }
sub check {
    my $x = shift;
    if ($x == 1) { return }
    eval "print 1";
    return 1
}

1;
