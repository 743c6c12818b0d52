# Encode with only UTF-8 asked for; the encodings that a help text lists
# in prose are no names the program asks for.
use Encode qw(encode);
my $help = "  --to <E>   write in <E> (Examples: 'UTF-16',
             'euc-kr', 'shiftjis'.)\n";
print unpack('H*', encode('UTF-8', "\x{e9}")), "\n";
print $help if @ARGV;
