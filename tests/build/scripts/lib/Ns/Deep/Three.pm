package Ns::Deep::Three;
sub hello { "Deep::Three" }
1;
