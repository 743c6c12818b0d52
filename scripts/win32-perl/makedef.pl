#!/usr/bin/perl
# makedef.pl OPTIONS MAKEDEF ARGS...: runs perl's makedef.pl on the host for
# the Windows target. makedef.pl adds the running perl's own compile options
# (Config::bincompat_options and non_bincompat_options, which report the
# interpreter that runs them) to the defines it decides exports by; those are
# replaced by the target's, from OPTIONS (written by options.pl).
use strict;
use warnings;
use Config;

my ($options, $makedef, @args) = @ARGV;
open my $fh, '<', $options or die "$options: $!\n";
chomp(my @lines = <$fh>);
my @bincompat = split ' ', $lines[0] // '';
my @other = split ' ', $lines[1] // '';
# Config_heavy.pl defines the real ones when it loads; it is loaded first.
require 'Config_heavy.pl';
{
    no warnings 'redefine';
    *Config::bincompat_options = sub { @bincompat };
    *Config::non_bincompat_options = sub { @other };
}
@ARGV = @args;
$0 = $makedef;
do "./$makedef";
die $@ if $@;
