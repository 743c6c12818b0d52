package Greeter::Plugin::French;
sub hello { 'French' }
1;
