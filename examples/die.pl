#!/usr/bin/perl
# Exit status and die: a message with the script's name and line number on
# standard error, and die's status.
use strict;
use warnings;
use Carp qw(croak);

my $mode = shift // 'die';
print "before $mode\n";
exit 7 if $mode eq 'exit';
sub check { croak "bad value '$_[0]'" if $_[0] < 0; return $_[0] }
check(-1) if $mode eq 'croak';
warn "a warning\n" if $mode eq 'warn';
die "stopped here" if $mode eq 'die';
print "after $mode\n";
