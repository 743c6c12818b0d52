package Ns::Two;
sub hello { "Two" }
1;
