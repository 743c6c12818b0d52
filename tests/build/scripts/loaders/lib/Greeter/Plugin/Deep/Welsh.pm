package Greeter::Plugin::Deep::Welsh;
sub hello { 'Welsh' }
1;
