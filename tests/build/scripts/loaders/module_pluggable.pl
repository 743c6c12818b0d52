# Plugins found by Module::Pluggable below a search path of the program's
# own module (lib/Greeter.pm).
use FindBin;
use lib "$FindBin::Bin/lib";
use Greeter;
print join(' ', sort map { $_->hello } Greeter->plugins), "\n";
