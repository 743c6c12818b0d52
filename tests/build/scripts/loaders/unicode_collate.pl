# A collator for a locale whose data is read from Unicode/Collate/Locale/.
use Unicode::Collate::Locale;
my $c = Unicode::Collate::Locale->new(locale => 'de__phonebook');
print join(' ', $c->sort(qw(Ärger Alpha Affe))), "\n";
print $c->getlocale, "\n";
