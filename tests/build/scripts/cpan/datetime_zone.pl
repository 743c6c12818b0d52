#!/usr/bin/perl
# DateTime loads the time zone and the locale it is given by name.
use strict;
use warnings;
use DateTime;
binmode STDOUT, ':encoding(UTF-8)';
my $dt = DateTime->from_epoch(epoch => 1700000000, time_zone => 'Europe/Berlin', locale => 'de');
print $dt->strftime('%A, %d. %B %Y %H:%M %Z'), "\n";
print $dt->clone->set_time_zone('America/New_York')->set_locale('fr')->strftime('%A %d %B %Y %H:%M %Z'), "\n";
