#!/usr/bin/perl
# MIME::Types reads its table (types.db) beside its module.
use strict;
use warnings;
use MIME::Types;
my $types = MIME::Types->new;
for my $file (qw(report.pdf photo.jpeg notes.txt archive.tar.gz)) {
    my $t = $types->mimeTypeOf($file);
    print "$file: ", ($t ? $t->type : 'unknown'), "\n";
}
