#!/usr/bin/perl
# The smallest program: build it with `zandrel build examples/hello.pl`.
use strict;
use warnings;

my $name = @ARGV ? join(' ', @ARGV) : 'world';
print "Hello, $name!\n";
