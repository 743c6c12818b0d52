# DBI lists the drivers it finds in the @INC directories; one of them, which
# it loads by name, answers a query.
use strict;
use warnings;
use DBI;

print "drivers: ", join(', ', DBI->available_drivers), "\n";
my $dbh = DBI->connect('dbi:Sponge:', '', '', { RaiseError => 1, PrintError => 0 });
my $sth = $dbh->prepare('numbers', { rows => [[1, 'one'], [2, 'two']], NAME => [qw(n name)] });
$sth->execute;
while (my $row = $sth->fetchrow_arrayref) {
    print "@$row\n";
}
