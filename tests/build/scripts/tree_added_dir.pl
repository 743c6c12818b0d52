# Reads a file from the @INC directories that no module names: added by
# hand to the modules' tree (-a DIR=lib/Tree/Added).
use strict;
use warnings;

for my $dir (grep { !ref } @INC) {
    my $file = "$dir/Tree/Added/notes.txt";
    next unless -f $file;
    open my $fh, '<', $file or die "cannot open $file: $!\n";
    print <$fh>;
    exit 0;
}
die "no Tree/Added/notes.txt in \@INC\n";
