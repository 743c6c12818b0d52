# Reads its own __DATA__ the way Mojo::Loader does: through a file handle,
# from the start of the script. A file beside a module gives the program
# its modules' tree, which then holds the script too.
use strict;
use warnings;
use utf8;
use Fault::Beside;

print defined fileno(DATA) ? "a file handle\n" : "no file handle\n";
print "the data starts at byte ", tell(DATA), "\n";
my $first = <DATA>;
print "first: $first";
print "line $.\n";
seek(DATA, 0, 0) or die "cannot seek: $!\n";
my $all = join '', <DATA>;
print "the whole script: ", length($all), " characters, ", ($all =~ /^__DATA__$/m ? "with" : "without"),
    " its __DATA__ line\n";
print Fault::Beside::greeting();
__DATA__
café au lait
second line
