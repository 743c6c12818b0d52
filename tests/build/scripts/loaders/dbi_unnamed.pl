# A DBI program whose data source comes from the environment: no literal
# names its driver.
use DBI;
my $dbh = eval { DBI->connect($ENV{FIXTURE_DSN}, '', '', {PrintError => 0}) };
print $dbh ? "connected\n" : "no connection\n";
