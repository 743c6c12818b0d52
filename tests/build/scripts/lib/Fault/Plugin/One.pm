package Fault::Plugin::One;
# A plugin that the scan of @INC directories finds.
sub describe { return 'plugin One' }
1;
