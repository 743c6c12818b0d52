# Only POD follows __END__, but the program reads it through DATA.
print grep { /^=head1/ } <DATA>;
__END__

=head1 NAME

pod_read_through_data - prints its headings

=cut
