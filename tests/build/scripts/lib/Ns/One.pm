package Ns::One;
sub hello { "One" }
1;
