# Parameterized Types::Standard types, whose code is loaded by name.
use Types::Standard qw(ArrayRef HashRef Int Str);
my $t = ArrayRef[Int];
print $t->check([1, 2]) ? "ok\n" : "not ok\n";
print +(HashRef[Str])->check({a => []}) ? "ok\n" : "not ok\n";
print $t->display_name, "\n";
