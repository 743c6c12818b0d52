package Plug::Loader;
# A loader of the program's own: its implementations by a computed name.
sub load {
    my $class = 'Plug::Impl::' . ucfirst lc $_[1];
    eval "require $class; 1" or die $@;
    return $class;
}
1;
