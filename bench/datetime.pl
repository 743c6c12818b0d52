#!/usr/bin/perl
# A DateTime program for bench/build-bench.sh: DateTime and its time zones.
use strict;
use warnings;
use DateTime;
my $dt = DateTime->new(year => 2024, month => 3, day => 31, hour => 1, time_zone => 'Europe/Berlin');
$dt->add(hours => 2);
print $dt->strftime('%Y-%m-%d %H:%M %Z'), "\n";
