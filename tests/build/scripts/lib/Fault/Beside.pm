package Fault::Beside;
# Reads greeting.txt from its own directory, as Mojo::Util reads its
# entity table.
use strict;
use warnings;
use File::Basename qw(dirname);
use File::Spec;

sub greeting {
    my $file = File::Spec->catfile(dirname(__FILE__), 'greeting.txt');
    open my $fh, '<', $file or die "cannot open greeting.txt: $!\n";
    local $/;
    return <$fh>;
}

1;
