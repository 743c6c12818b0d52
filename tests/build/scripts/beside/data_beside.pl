# Reads files beside itself in the ways that work under perl and built
# (the README's "Data files beside the script"): the text of data/greeting.txt
# through data_file, and the path of beside/table.csv through @INC.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";

# The text of a file beside the script: built with -a NAME, the entry NAME.
sub data_file {
    my ($name) = @_;
    return INC($name) if defined &main::INC;
    open my $fh, '<:raw', "$FindBin::Bin/$name" or die "cannot read $name: $!\n";
    local $/;
    return scalar <$fh>;
}

# The path of a file below lib/: built with -a lib/NAME, the modules' tree
# on disk holds it.
sub lib_file {
    my ($name) = @_;
    my ($path) = grep { -f } map { "$_/$name" } grep { !ref } @INC;
    return $path;
}

print data_file('data/greeting.txt');
my $table = lib_file('beside/table.csv') // die "no beside/table.csv in \@INC\n";
open my $fh, '<', $table or die "cannot read $table: $!\n";
print "table: ", join(' ', map { chomp; $_ } <$fh>), "\n";
