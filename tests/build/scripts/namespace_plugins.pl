# Loads the plugins below Ns:: by names it computes, as a plugin loader
# does: only -M 'Ns::*' or -M 'Ns::**' can bundle them.
use strict;
use warnings;

for my $p (qw(One Two Deep::Three Deep::Deeper::Four)) {
    my $module = "Ns::$p";
    if (eval "require $module; 1") {
        print "$p: ", $module->hello, "\n";
    } else {
        print "$p: missing\n";
    }
}
