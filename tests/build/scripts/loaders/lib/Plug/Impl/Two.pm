package Plug::Impl::Two;
sub hello { 'two' }
1;
