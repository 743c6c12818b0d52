package Fault::Plugin::Two;
# A plugin that the scan of @INC directories finds.
sub describe { return 'plugin Two' }
1;
