# Takes a few seconds to compile, so that a test can signal the build.
BEGIN { sleep 2 }
print "compiled\n";
