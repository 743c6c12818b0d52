#!/usr/bin/perl
# options.pl PERL.I: prints the interpreter's compile-time option lists,
# read from globals.c (where perl.h defines PL_bincompat_options) and perl.c
# as the cross compiler preprocessed them: the binary-compatibility
# options on the first line, the other options on the second. These are what
# "perl -V" of the target would report.
use strict;
use warnings;

my $file = shift or die "usage: options.pl PERL.I\n";
open my $fh, '<', $file or die "$file: $!\n";
my $text = do { local $/; <$fh> };

sub strings_after {
    my ($name) = @_;
    $text =~ /\b\Q$name\E\s*\[\s*\]\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/
        or die "options.pl: $name not found in $file\n";
    my $lits = $1;
    my $s = join '', $lits =~ /"((?:[^"\\]|\\.)*)"/g;
    $s =~ s/^\s+|\s+$//g;
    return $s;
}
print strings_after('PL_bincompat_options'), "\n";
print strings_after('non_bincompat_options'), "\n";
