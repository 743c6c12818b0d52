#!/usr/bin/perl
# Clean mode (built with --clean): XS objects go to a per-process directory
# that is removed when the program ends.
use strict;
use warnings;
use Digest::MD5 qw(md5_hex);
use List::Util qw(sum);
use POSIX qw(floor);

print "md5: ", md5_hex("clean"), "\n";
print "sum: ", sum(1 .. 4), " floor: ", floor(-1.5), "\n";
