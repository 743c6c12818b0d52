# A program with a loader of its own (lib/Plug/Loader.pm), which
# user_rules/plug.rules describes.
use Plug::Loader;
print Plug::Loader->load('ONE')->hello, ' ', Plug::Loader->load($ARGV[0] // 'two')->hello, "\n";
