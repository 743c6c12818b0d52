# Crypt::CBC with a cipher named by the program.
use Crypt::CBC;
my $c = Crypt::CBC->new(-key => 'a secret key', -cipher => 'Blowfish', -pbkdf => 'pbkdf2', -nodeprecate => 1);
my $text = $c->decrypt($c->encrypt('hello cipher'));
print "$text\n";
