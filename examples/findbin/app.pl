#!/usr/bin/perl
# FindBin with the program's own lib/ directory: Local::Greet is used
# normally; Local::Late is loaded only at run time, by name, so the build
# needs `-M Local::Late` to bundle it.
#
#   zandrel build examples/findbin/app.pl -M Local::Late
use strict;
use warnings;
use FindBin qw($Bin $Script);
use lib "$FindBin::Bin/lib";
use Local::Greet qw(greet);
use File::Basename qw(dirname);
use Cwd qw(abs_path);

print greet('FindBin'), "\n";
print "Bin is the program's directory: ",
    ($Bin eq dirname(abs_path($0)) ? "yes" : "no"), "\n";
(my $base = $Script) =~ s/\.pl\z//;
print "Script: $base\n";

my $late = 'Local::Late';
eval "require $late; 1" or die "cannot load $late: $@";
print $late->answer, "\n";
print "Local::Greet from the program's lib: ",
    ($INC{'Local/Greet.pm'} =~ m{/lib/Local/Greet\.pm\z} ? "yes" : "no"), "\n";
