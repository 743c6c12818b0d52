# Probes a module inside an eval, then loads one by a computed name.
my $have = eval { require Zd::Absent::Probe; 1 } ? 1 : 0;
print "probe $have: ", ($@ =~ /\ACan't locate Zd\/Absent\/Probe\.pm in \@INC/ ? "perl's message" : "other: $@"), "\n";
my $m = join '::', 'Text', 'Abbrev';
(my $file = "$m.pm") =~ s{::}{/}g;
require $file if @ARGV;
print "done\n";
