# Transliteration through Text::Unidecode's tables.
use utf8;
use Text::Unidecode;
print unidecode("Ελληνικά Москва 北京 café"), "\n";
