# A workbook with a chart whose class is loaded by its type.
use Excel::Writer::XLSX;
my $dir = $ARGV[0] // '.';
my $wb = Excel::Writer::XLSX->new("$dir/a.xlsx");
my $ws = $wb->add_worksheet;
$ws->write_col('A1', [1, 2, 3]);
my $chart = $wb->add_chart(type => 'pie', embedded => 1);
$chart->add_series(values => '=Sheet1!$A$1:$A$3');
$ws->insert_chart('C1', $chart);
print ref($chart), "\n";
$wb->close;
print -s "$dir/a.xlsx" > 1000 ? "written\n" : "empty\n";
