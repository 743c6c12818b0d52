# Encode with only UTF-8 named: the Japanese, Korean, Chinese modules stay out.
use Encode qw(encode);
print unpack('H*', encode('UTF-8', "\x{e9}")), "\n";
