# Names in POD, comments, here-documents and plain strings are no modules;
# the literal names in string evals are, and what only an eval names is
# optional.
use strict;
my $s = "use Zd::Fake::InString;";
my $h = <<"EOT";
require Zd::Fake::InHeredoc;
EOT
# use Zd::Fake::InComment;
my $q = q{ no Zd::Fake::InQuote };

=head1 NAME

use Zd::Fake::InPod;

=cut

eval 'use Text::Abbrev qw/abbrev/;';
my $r = eval 'require Text::ParseWords';
eval "use Zd::Missing::InStringEval qw(y); 1";
my $wrap = eval { require Text::Wrap; 1 } ? 'wrap' : 'no wrap';
require Zd::Missing::Plain if @ARGV && $ARGV[0] eq 'never';
my %a = abbrev(qw(list load));
print join(',', sort keys %a), "\n";
print join('|', Text::ParseWords::shellwords(q{a "b c"})), "\n";
print "$wrap\n";
__END__
use Zd::Fake::AfterEnd;
