# Prints its whole manual page from its POD with a message first, as
# --man does in the Getopt::Long + Pod::Usage way (perldoc's page under
# perl), and exits with a status of its own.
use strict;
use warnings;
use Pod::Usage;

pod2usage(-msg => "see the manual", -verbose => 2, -exitval => 0);

__END__

=head1 NAME

fault_f_pod_man - prints its own manual page

=head1 SYNOPSIS

fault_f_pod_man [--man]

=head1 DESCRIPTION

Prints I<all> of this text, B<bold> and C<code> too.

=cut
