# Finds its plugins by looking for files in the @INC directories, as
# Module::Pluggable does, and loads each.
use strict;
use warnings;
use Fault::Plugin::One;

my %found;
for my $dir (grep { !ref } @INC) {
    opendir my $dh, "$dir/Fault/Plugin" or next;
    $found{$_} = 1 for grep { s/\.pm\z// } readdir $dh;
}
for my $name (sort keys %found) {
    require "Fault/Plugin/$name.pm";
    print "$name: ", "Fault::Plugin::$name"->describe, "\n";
}
print "plugins: ", scalar(keys %found), "\n";
