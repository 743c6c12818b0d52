#!/usr/bin/perl
# Unicode::Collate::Locale reads its per-locale data (.pl files) by the
# locale's name.
use strict;
use warnings;
use utf8;
use Unicode::Collate::Locale;
binmode STDOUT, ':encoding(UTF-8)';
my @words = qw(Müller Mueller Mahler Möller Moeller Muller);
for my $locale (qw(de__phonebook sv)) {
    my $c = Unicode::Collate::Locale->new(locale => $locale);
    print $c->getlocale, ": ", join(" ", $c->sort(@words)), "\n";
}
