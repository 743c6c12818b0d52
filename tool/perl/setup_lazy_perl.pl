# The end of the setup code of a clean-mode executable: $^X names the link
# that starts this executable as perl, and that link lives in the
# per-process directory. Made when $^X is first read (or never), so that a
# run that starts no perl of its own leaves nothing at all below the
# temporary root, not even that directory. The first read unties $^X and
# leaves it a plain variable holding the link; an assignment first does
# the same with the value assigned.
package Zandrel::LazyPerl;
sub TIESCALAR { my $value = $_[1]; bless \$value, $_[0] }
sub FETCH {
    local $^W = 0;
    my $before = ${ $_[0] };
    untie $^X;
    my $link = Zandrel::perl_link();
    $^X = defined $link ? $link : $before;
}
sub STORE {
    local $^W = 0;
    untie $^X;
    $^X = $_[1];
}
package Zandrel;
tie $^X, 'Zandrel::LazyPerl', $^X if defined &Zandrel::perl_link;
