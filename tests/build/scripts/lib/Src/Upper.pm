# A source filter: the rest of the file that uses it has "shout(...)"
# turned into "uc(...)", read in blocks, as filters that change a file do.
package Src::Upper;
use Filter::Util::Call;
sub import {
    filter_add(sub {
        my $status = filter_read(64);
        s/shout\(/uc(/g if $status > 0;
        $status;
    });
}
1;
