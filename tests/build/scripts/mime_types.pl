# MIME::Types reads MIME/types.db beside its own file (dirname __FILE__).
use strict;
use warnings;
use MIME::Types;

my $types = MIME::Types->new;
print "$_: ", ($types->mimeTypeOf($_) // 'none'), "\n" for qw(page.html photo.jpeg notes.txt);
