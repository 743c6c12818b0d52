#!/usr/bin/perl
# The start-up benches' module-heavy program: loads nine core modules, XS
# and pure Perl, and calls each once, the way a small tool starts.
use strict;
use warnings;
use JSON::PP ();
use POSIX qw(floor);
use Storable qw(dclone);
use Encode qw(encode);
use List::Util qw(sum);
use Data::Dumper qw(Dumper);
use File::Spec;
use Time::HiRes qw(time);
use Digest::MD5 qw(md5_hex);

my $data = dclone({ n => [1, 2, 3] });
my $bytes = encode('UTF-8', "caf\x{e9}");
local $Data::Dumper::Indent = 0;
local $Data::Dumper::Terse = 1;
my $started = time;
print JSON::PP->new->canonical->encode({ sum => sum(@{ $data->{n} }), floor => floor(2.5), md5 => md5_hex($bytes) }), "\n";
print Dumper($data->{n}), " ", File::Spec->catfile('a', 'b'), " ", ($started > 0 ? "ok" : "clock"), "\n";
