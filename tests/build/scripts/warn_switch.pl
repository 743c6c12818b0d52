#!/usr/bin/perl -w
# The #! line's -w holds in the executable too: this prints two warnings.
my @list = (1, 2);
my $one = @list[0];
my $sum = $ENV{ZANDREL_NO_SUCH_VARIABLE} + 1;
print "one=$one sum=$sum\n";
