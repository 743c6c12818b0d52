package Fault::Generator;
# Makes classes when imported and marks each as loaded from this file, as
# Exception::Class does for the classes it generates.
use strict;
use warnings;

sub import {
    my (undef, @classes) = @_;
    for my $class (@classes) {
        no strict 'refs';
        *{"${class}::name"} = sub { $class };
        (my $file = "$class.pm") =~ s{::}{/}g;
        $INC{$file} = __FILE__;
    }
}

1;
