#!/usr/bin/perl
# Files and options: Getopt::Long, File::Temp, IO::File, %! after a failed
# open, the DATA handle, a data file bundled with -a and read through INC,
# and the exit status.
#
#   zandrel build examples/files.pl -a data/words.txt     (from examples/)
#   ./files --count 2 --name test; echo $?
use strict;
use warnings;
use Getopt::Long qw(GetOptions);
use File::Temp qw(tempfile tempdir);
use IO::File;
use FindBin;

my %opt = (count => 1, name => 'none');
GetOptions(\%opt, 'count=i', 'name=s', 'verbose!') or exit 2;
print "Getopt::Long: count=$opt{count} name=$opt{name} rest=@ARGV\n";

my $dir = tempdir(CLEANUP => 1);
my ($fh, $path) = tempfile(DIR => $dir);
print {$fh} "line $_\n" for 1 .. 3;
close $fh;
my $io = IO::File->new($path, 'r') or die "IO::File: $!";
my @lines = $io->getlines;
$io->close;
print "File::Temp and IO::File: ", scalar(@lines), " lines, last '", $lines[-1] =~ s/\n//r, "'\n";

if (!open(my $missing, '<', "$dir/no-such-file")) {
    print "%!: ", ($!{ENOENT} ? "ENOENT" : "other error"), "\n";
}

# A data file: bundled with -a and read through INC in the executable; read
# beside the script under plain perl.
my $words = defined &INC ? INC('data/words.txt') : do {
    local (@ARGV, $/) = ("$FindBin::Bin/data/words.txt");
    <>;
};
print "data file: ", join(',', split /\n/, $words), "\n";

my @records = <DATA>;
chomp @records;
print "DATA: ", scalar(@records), " records: @records[0, -1]; \$. = $.\n";

exit($opt{count} > 1 ? 3 : 0);

__DATA__
first record
second record
last record
