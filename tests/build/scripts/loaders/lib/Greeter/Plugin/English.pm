package Greeter::Plugin::English;
sub hello { 'English' }
1;
