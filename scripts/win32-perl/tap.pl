#!/usr/bin/perl
# tap.pl RESULTDIR: judges each test file's captured output (FILE.out, with
# its exit status in FILE.rc) as TAP: a file passes when it exits 0, prints
# a plan and no "not ok" outside TODO, and runs as many tests as planned; it
# is skipped when its plan is "1..0". Prints "STATUS name" lines.
use strict;
use warnings;
my $dir = shift or die "usage: tap.pl RESULTDIR\n";
for my $out (sort glob "$dir/*.out") {
    (my $name = $out) =~ s{^\Q$dir\E/|\.out$}{}g;
    $name =~ s{__}{/}g;
    (my $rcf = $out) =~ s/\.out$/.rc/;
    my $rc = -f $rcf ? do { open my $f, '<', $rcf; local $/; <$f> } : 'none';
    chomp $rc;
    open my $fh, '<', $out or die "$out: $!\n";
    my ($plan, $run, $bad) = (undef, 0, 0);
    while (<$fh>) {
        $plan = $1 if /^1\.\.(\d+)/;
        if (/^(not )?ok\b/) {
            $run++;
            $bad++ if $1 && !/#\s*TODO/i;
        }
    }
    my $status = defined $plan && $plan == 0 ? 'skipped'
        : ($rc eq '0' && defined $plan && !$bad && $run == $plan) ? 'passed'
        : 'failed';
    print "$status $name\n";
}
