# Modules served from the executable read as files do: their DATA handles
# (lines, tell, read, eof, seek back to the start, a layer pushed on top),
# a source filter they install on themselves, line directives, __FILE__
# and string evals.
use strict;
use Src::Reads;
use Src::Loud;
use Src::Wide;

print Src::Loud::loud(), "\n";
print Src::Reads::where(), "\n";
print Src::Reads::renamed(), "\n";
print Src::Reads::evaluated(), "\n";
print Src::Reads::data();
print Src::Wide::words(), "\n";
