# A DBI driver named by a literal data source.
use DBI;
my $dbh = DBI->connect('dbi:SQLite:dbname=:memory:', '', '', {RaiseError => 1, PrintError => 0});
$dbh->do('create table t (x)');
$dbh->do('insert into t values (?)', undef, $_) for 1 .. 3;
print join(',', @{$dbh->selectcol_arrayref('select x * 2 from t')}), "\n";
