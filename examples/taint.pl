#!/usr/bin/perl
# Taint mode: built with --taint (run it with perl -T); data from outside is
# tainted and may not reach a file name until it has been checked.
use strict;
use warnings;
use Scalar::Util qw(tainted);

print "taint mode: ", (${^TAINT} ? "on" : "off"), "\n";
my $arg = shift // 'out.txt';
print "argument tainted: ", (tainted($arg) ? "yes" : "no"), "\n";
my $ok = eval { open(my $fh, '>', $arg); 1 };
print "open with a tainted name: ", ($ok ? "allowed" : ($@ =~ /^Insecure dependency/ ? "refused" : "failed: $@")), "\n";
my ($clean) = $arg =~ /\A(\w+\.txt)\z/;
print "checked name tainted: ", (tainted($clean) ? "yes" : "no"), "\n";
