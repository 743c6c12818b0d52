# $^X serves as perl with perl's own command line: -e, -E, -M, -I, -c, -V,
# a script path, "--", a pipe from it, and the restart idiom that runs this
# program again.
use strict;
use warnings;
# What the child perls load comes from the archive too: bundled here.
use Config ();
use feature ();
use List::Util ();

if (@ARGV && $ARGV[0] eq 'restarted') {
    print "restarted: @ARGV[1 .. $#ARGV]\n";
    exit 3;
}

sub run {
    my ($what, @cmd) = @_;
    my $out = '';
    open(my $fh, '-|', $^X, @cmd) or die "cannot start $^X: $!";
    $out .= $_ while <$fh>;
    close $fh;
    print "$what: [$out] status ", $? >> 8, "\n";
}

run('-e', '-e', 'print "e\n"');
run('-E', '-E', 'say "E"');
run('-M', '-MList::Util=sum', '-e', 'print sum(1 .. 4), "\n"');
run('-I', '-I/zandrel/extra', '-e', 'print scalar(grep { $_ eq "/zandrel/extra" } @INC), "\n"');
run('-c', '-c', '-e', '1; exit 4');
run('-V', '-V:osname');
run('--', '-e', 'print "@ARGV\n"', '--', '-x', 'y');
run('status', '-e', 'exit 7');
# Nothing of how $^X starts shows: no variable in its environment or its
# children's, no warning under -w; a PERL5DB of the program's own stays.
run('-w', '-w', '-e', 'print "w\n"');
run('environment', '-e', 'print defined $ENV{PERL5DB} ? "PERL5DB=$ENV{PERL5DB}\n" : "no PERL5DB\n"');
run('descendant', '-e', 'open my $f, "-|", $^X, "-e", q(print defined $ENV{PERL5DB} ? "set" : "unset"); print <$f>, "\n"');
{
    local $ENV{PERL5DB} = 'BEGIN { print "mine\n" }';
    run('own PERL5DB', '-e', 'print "$ENV{PERL5DB}\n"');
}
# $^X serves wherever TMPDIR points by now.
{
    local $ENV{TMPDIR} = '/nonexistent/elsewhere';
    run('TMPDIR changed', '-e', 'print "t\n"');
    print "TMPDIR changed, system: ", system($^X, '-e', 'exit 8') >> 8, "\n";
}

my $script = "fault_g_child.pl";
open my $out, '>', $script or die "cannot write $script: $!";
print {$out} "print \"child: \$0 \@ARGV\\n\"; exit 5;\n";
close $out;
run('script', $script, 'a', 'b');
unlink $script;

my $line = `$^X -le "print 1+1"`;
print "backticks: $line";
print "system: ", system($^X, '-e', 'exit 6') >> 8, "\n";

STDOUT->flush;
exec $^X, $0, 'restarted', 'with', 'args';
