package Plug::Impl::One;
sub hello { 'one' }
1;
