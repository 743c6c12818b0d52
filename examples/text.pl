#!/usr/bin/perl
# Text and Unicode: Encode with non-ASCII text, JSON::PP, Unicode::Normalize,
# property and case-insensitive matches, named captures and character names.
use strict;
use warnings;
use utf8;
use feature qw(fc);
use charnames ();
use Encode qw(encode decode);
use JSON::PP;
use Unicode::Normalize qw(NFD NFC);

binmode STDOUT, ':encoding(UTF-8)';

my $word = "Grüße, Ελλάδα";
my $bytes = encode('UTF-8', $word);
print "Encode: ", length($word), " characters, ", length($bytes), " bytes\n";
print "Encode round trip: ", (decode('UTF-8', $bytes) eq $word ? "same" : "different"), "\n";
print "Encode latin1: ", join(' ', map { sprintf '%02x', ord } split //, encode('iso-8859-1', "ü")), "\n";
print "Encode cp1252: ", length(encode('cp1252', "€")), " byte\n";
my $utf16 = encode('UTF-16BE', "Ω");
print "Encode UTF-16BE: ", unpack('H*', $utf16), "\n";

my $json = JSON::PP->new->canonical;
my $doc = $json->encode({ name => $word, list => [1, 2.5, JSON::PP::true] });
print "JSON::PP: ", $doc, "\n";
print "JSON::PP back: ", $json->decode($doc)->{name} eq $word ? "same\n" : "different\n";

print "Normalize: NFD has ", length(NFD("é")), " code points, NFC ", length(NFC("e\x{301}")), "\n";

my $greek = "Ελλάδα";
print "\\p{Greek}: ", ($greek =~ /^\p{Greek}+$/ ? "yes" : "no"), "\n";
print "\\p{Lu} count: ", scalar(() = "ÄbÇdΣ" =~ /\p{Lu}/g), "\n";
print "/i Σ vs σ: ", ("Σ" =~ /σ/i ? "match" : "no match"), "\n";
print "/i ß vs SS: ", ("STRASSE" =~ /straße/i ? "match" : "no match"), "\n";
print "lc/uc: ", lc("ÀÉÎ"), " ", uc("straße"), " ", ucfirst("élan"), "\n";
print "fc: ", (fc("Ǆ") eq fc("ǆ") ? "equal" : "different"), "\n";

if ("2024-05-17" =~ /(?<year>\d+)-(?<month>\d+)-(?<day>\d+)/) {
    print "%+: ", join('/', map { "$_=$+{$_}" } sort keys %+), "\n";
}
print "\\N{}: \N{GREEK SMALL LETTER ALPHA}\N{U+263A} ", charnames::viacode(0x3b2), "\n";
