# Modules that only child processes load, by names the scan cannot see:
# a forked child that ends by POSIX::_exit (no END blocks), a perl started
# again through $^X, a child of open "-|" that ends by exit, and a child
# that fails. The build's trace run (-x) must bundle what each loaded.
use strict;
use warnings;
use POSIX ();

$| = 1;
sub name { join '::', @_ }
sub file { my $f = join('/', @_) . '.pm'; $f }

my $pid = fork() // die "fork: $!";
if ($pid == 0) {
    require(file('Text', 'Wrap'));
    print Text::Wrap::wrap('', '', 'forked child: wrapped'), "\n";
    POSIX::_exit(0);
}
waitpid $pid, 0;

my $m = name('Text', 'Abbrev');
my $out = `$^X -M$m -e "print join(q(,), sort keys %{abbrev(q(ab))})"`;
print "perl started again: $out\n";

my $kid = open(my $from, '-|') // die "fork: $!";
if (!$kid) {
    require(file('Text', 'ParseWords'));
    print join('|', Text::ParseWords::shellwords(q(pipe "child words"))), "\n";
    exit 0;
}
print "open child: ", <$from>;
close $from;

$pid = fork() // die "fork: $!";
if ($pid == 0) {
    require(file('Term', 'ANSIColor'));
    exit 3;
}
waitpid $pid, 0;
print "failing child: status ", $? >> 8, "\n";
