#!/usr/bin/perl
# Prints the rules of tool/rules/win32_loads.rules: for each pure-Perl module
# of the Windows Perl's library whose code names MSWin32 or Win32, the files
# that requiring it loads on Windows (its perl.exe under Wine) and not on
# the build machine (its perl).
#
#   perl scripts/win32-perl/windows-loads.pl PREFIX wine > rules
use strict;
use warnings;
use File::Find;
my ($prefix, $wine) = @ARGV;
my $lib = "$prefix/lib";
my @mods;
find({ no_chdir => 1, wanted => sub {
    return unless /\.pm$/;
    my $rel = substr($File::Find::name, length($lib) + 1);
    open my $fh, '<', $_ or return;
    local $/; my $t = <$fh>;
    push @mods, $rel if $t =~ /MSWin32|Win32/;
} }, $lib);
@mods = sort @mods;
my $code = 'my $m = shift; eval { require $m; 1 } or exit 3; print "$_\n" for sort keys %INC';
for my $m (@mods) {
    my %host = map { chomp; $_ => 1 } `perl -e '$code' '$m' 2>/dev/null`;
    next if $?;   # the build machine cannot load it: nothing to compare
    my @win = map { s/\r?\n$//r } `WINEDEBUG=-all $wine $prefix/bin/perl.exe -e '$code' '$m' 2>/dev/null`;
    next if $?;
    my @extra = grep { !$host{$_} } @win;
    print "$m | @extra\n" if @extra;
}
