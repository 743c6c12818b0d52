# Where modules say they come from: %INC, __FILE__, caller and die.
use strict;
use warnings;
use Where;

my $exe = defined &Zandrel::exe ? Zandrel::exe() : 'perl';
my $show = sub { my $v = shift; $v =~ s/\Q$exe\E/EXE/g; $v };
print "INC: ", $show->($INC{'Where.pm'}), "\n";
print "__FILE__: ", $show->(Where::file()), "\n";
print "caller: ", $show->(Where::called_from_here()), "\n";
print "script: ", __FILE__, " line ", __LINE__, "\n";
eval { Where::fail() };
print "die: ", $show->($@);
print "List::Util: ", $show->($INC{'List/Util.pm'}), "\n";
