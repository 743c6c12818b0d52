// The 32-bit Windows target: executables that start with the Windows
// launcher (zandrel-launcher.exe) and carry the interpreter library and the
// modules of a Windows Perl cross-built on this machine
// (scripts/win32-setup.sh makes both).
#pragma once

#include <string>

#include "target/target.h"

/* The Windows target, with the Windows Perl's facts read from its prefix:
   ZANDREL_WIN32_PERL when set, else win32-perl/prefix beside the tool, else
   PREFIX/lib/zandrel/win32-perl for an installed tool. Null after an error
   line (no such Perl, or one of another version than the launcher's). */
const build_target *win32_target();

/* The build machine's path of a path that the Windows perl reports under
   Wine: "Z:\tmp\x.pm" and "Z:/tmp/x.pm" are "/tmp/x.pm"; any other path is
   given back as it is. */
std::string win32_host_path(const std::string &reported);
