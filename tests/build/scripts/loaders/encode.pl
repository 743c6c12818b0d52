# Encodings asked for by name: a Japanese one (Encode::JP) and an alias.
use Encode qw(encode decode);
my $bytes = encode('shiftjis', "\x{3042}\x{3044}");
print unpack('H*', $bytes), "\n";
print decode('euc-jp', "\xa4\xa2") eq "\x{3042}" ? "ok\n" : "bad\n";
