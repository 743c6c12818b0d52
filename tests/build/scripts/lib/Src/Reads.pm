package Src::Reads;
use strict;

# Where the compiler thinks it is.
sub where { (my $file = __FILE__) =~ s{.*/}{}; "$file:" . __LINE__ }
#line 500 "renamed.pm"
sub renamed { __FILE__ . ":" . __LINE__ }
sub evaluated { eval "die 'from a string'"; (my $e = $@) =~ s/\.?\n//; $e }

sub data {
    my @out;
    my $first = <DATA>;
    push @out, "first: $first", "tell: " . tell(DATA) . "\n";
    my $n = read(DATA, my $chunk, 6);
    push @out, "read $n: [$chunk]\n";
    my @rest = <DATA>;
    push @out, "rest: " . scalar(@rest) . " lines, eof " . (eof(DATA) ? 1 : 0) . "\n";
    seek(DATA, 0, 0) or die "seek: $!";
    my $top = <DATA>;
    push @out, "after seek: $top";
    my $whole = do { local $/; <DATA> };
    push @out, "whole: " . length($whole) . " more bytes\n";
    return @out;
}
1;
__DATA__
alpha
beta gamma
delta
