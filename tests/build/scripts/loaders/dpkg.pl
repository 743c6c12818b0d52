# The vendor object that Dpkg::Vendor loads by vendor name, and a changelog
# parsed by the class of its format.
use Dpkg::Vendor qw(get_vendor_object);
use Dpkg::Changelog::Parse;
print ref(get_vendor_object('Debian')), "\n";
my $dir = $ARGV[0] // '.';
open my $f, '>', "$dir/changelog" or die;
print $f "hello (1.0-1) unstable; urgency=medium\n\n  * First.\n\n -- A B <a\@example.org>  Mon, 01 Jan 2024 00:00:00 +0000\n";
close $f;
my $c = changelog_parse(file => "$dir/changelog");
print $c->{Version}, ' ', $c->{Distribution}, "\n";
