# A TAP::Harness run, as prove makes one: the formatter and the source
# handler of a .tap file are loaded by name.
use TAP::Harness;
my $dir = $ARGV[0] // '.';
open my $t, '>', "$dir/one.tap" or die;
print $t "1..2\nok 1\nok 2 - two\n";
close $t;
my $h = TAP::Harness->new({verbosity => -3, sources => {File => {extensions => ['.tap']}}});
my $agg = $h->runtests("$dir/one.tap");
print $agg->all_passed ? "passed\n" : "failed\n";
