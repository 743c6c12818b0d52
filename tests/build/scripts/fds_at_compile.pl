# Lists, while it compiles, its open descriptors and where they lead (but
# the one that reads the list), one "fd N: TARGET" line each. Under
# `zandrel build` standard output is the tool's standard error then.
BEGIN {
    opendir(my $dir, "/proc/self/fd") or die "cannot list /proc/self/fd: $!";
    for my $fd (sort { $a <=> $b } grep { /^\d+$/ } readdir $dir) {
        my $to = readlink("/proc/self/fd/$fd");
        print "fd $fd: $to\n" if defined $to && $to !~ m{^/proc/\d+/fd$};
    }
}
print "ran\n";
