# A time zone and a locale named in the code.
use DateTime;
my $d = DateTime->new(year => 2020, month => 7, day => 1, hour => 12, time_zone => 'Europe/Paris', locale => 'fr');
print $d->strftime('%A %d %B %Y %H:%M %Z'), "\n";
print DateTime->new(year => 2020, time_zone => 'UTC')->strftime('%A %Z'), "\n";
