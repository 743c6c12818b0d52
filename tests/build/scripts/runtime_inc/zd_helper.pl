# Required by runtime_inc.pl through a directory it adds to @INC.
sub helper { "helper from zd_helper.pl" }
1;
