#!/usr/bin/perl
# Text::Unidecode's tables are modules loaded by a name computed from each
# character's code point.
use strict;
use warnings;
use utf8;
use Text::Unidecode;
binmode STDOUT, ':encoding(UTF-8)';
for my $s ("Zürich", "Ελληνικά", "Москва", "北京") {
    print "$s -> ", unidecode($s), "\n";
}
