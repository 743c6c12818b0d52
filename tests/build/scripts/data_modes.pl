# Reads its __END__ section in every way a program reads a file handle.
use strict;
use warnings;

my $first = <DATA>;
print "line: $first";
print "line number: $.\n";
{
    local $/ = "";
    my $para = <DATA>;
    print "paragraph: [", $para =~ s/\n/|/gr, "]\n";
}
{
    local $/ = \5;
    my $rec = <DATA>;
    print "record: [$rec]\n";
}
my $n = read(DATA, my $buf, 4);
print "read: $n [$buf]\n";
$n = read(DATA, $buf, 3, 6);
print "read at offset: $n [", $buf =~ s/\0/0/gr, "]\n";
print "getc: ", getc(DATA), "\n";
my @rest = <DATA>;
print "rest: ", scalar(@rest), " lines, eof: ", (eof(DATA) ? 1 : 0), "\n";
print "last: $rest[-1]";
print "after end: ", (defined(<DATA>) ? "more" : "undef"), "\n";
__END__
first line


second paragraph
still second

third paragraph
abcdefghijklmnopqrstuvwxyz
x
y
z
