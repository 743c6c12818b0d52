# Prints its own usage from its POD, the Getopt::Long + Pod::Usage way.
use strict;
use warnings;
use Pod::Usage;

pod2usage(-verbose => 1);

__END__

=head1 NAME

fault_f_pod_usage - prints its own usage

=head1 SYNOPSIS

fault_f_pod_usage [--help] FILE

=head1 OPTIONS

=over 4

=item B<--help>

Prints this text.

=back

=cut
