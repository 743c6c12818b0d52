#!/usr/bin/perl
# Core XS modules: each line shows one module at work. Also the program the
# start-up benchmark times.
use strict;
use warnings;
use POSIX qw(floor ceil strftime);
use List::Util qw(sum max first reduce shuffle);
use Scalar::Util qw(blessed reftype looks_like_number weaken);
use Data::Dumper;
use Storable qw(nfreeze thaw dclone);
use Digest::MD5 qw(md5_hex);
use Digest::SHA qw(sha256_hex);
use Time::HiRes qw(time sleep);
use Socket qw(inet_aton inet_ntoa AF_INET pack_sockaddr_in unpack_sockaddr_in);

print "POSIX: ", floor(2.7), " ", ceil(2.2), " ", strftime("%Y-%m-%d", gmtime(86400 * 365)), "\n";
print "List::Util: ", sum(1 .. 10), " ", max(3, 9, 2), " ", first { $_ > 3 } (1, 5, 7);
print " ", reduce { $a * $b } 1 .. 5;
print "\n";
my $obj = bless {}, 'Thing';
print "Scalar::Util: ", blessed($obj), " ", reftype($obj), " ",
    (looks_like_number("1e3") ? "num" : "nan"), "\n";
$Data::Dumper::Sortkeys = 1;
$Data::Dumper::Indent = 1;
print "Data::Dumper: ", Dumper({ a => [1, 2], b => 'x' });
my $copy = thaw(nfreeze({ list => [1, 2, 3], name => 'deep' }));
print "Storable: $copy->{name} @{$copy->{list}} ", dclone([4, 5])->[1], "\n";
print "Digest::MD5: ", md5_hex("zandrel"), "\n";
print "Digest::SHA: ", sha256_hex("zandrel"), "\n";
my $t0 = time;
sleep(0.001);
print "Time::HiRes: ", (time - $t0 >= 0.0005 ? "slept" : "did not sleep"), "\n";
my $addr = pack_sockaddr_in(8080, inet_aton("127.0.0.1"));
my ($port, $ip) = unpack_sockaddr_in($addr);
print "Socket: ", inet_ntoa($ip), ":$port AF_INET=", AF_INET, "\n";
