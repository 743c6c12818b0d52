package Ns::Deep::Deeper::Four;
sub hello { "Deep::Deeper::Four" }
1;
