#!/usr/bin/perl
# A script in the usual layout: code, __END__, its POD, which --help prints.
use strict;
use warnings;
use Getopt::Long;
use Pod::Usage;

GetOptions('help' => \my $help) or pod2usage(2);
pod2usage(-verbose => 1) if $help;
print "usage_two ran with @ARGV\n";

__END__

=head1 NAME

usage_two - the program called two

=head1 SYNOPSIS

usage_two [--help] WORDS...

=head1 OPTIONS

=over

=item --help

Prints the synopsis and options of program two.

=back

=cut
