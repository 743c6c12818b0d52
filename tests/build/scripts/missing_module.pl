# Does not compile: it uses a module that is nowhere.
use strict;
use No::Such::Module::Anywhere;
print "never\n";
