# Loads the module named by its argument only at run time.
use strict;
use warnings;

my $module = shift // 'Text::Abbrev';
(my $file = "$module.pm") =~ s{::}{/}g;
if (eval { require $file; 1 }) {
    print "loaded $module\n";
} else {
    print "cannot load $module\n";
    exit 1;
}
