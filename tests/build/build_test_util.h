// Helpers for the tests of `zandrel build`: running the tool, running a
// built executable with or without the system's Perl, and small file
// checks.
#pragma once

#include <string>
#include <vector>

#include "proc.h"

namespace bt {

std::string examples_dir();  // the examples/ corpus
std::string scripts_dir();   // tests/build/scripts: small programs of the tests

// Runs the build tool with args (cwd and environment from opts).
zt::RunResult zandrel(const std::vector<std::string> &args, zt::RunOptions opts = zt::RunOptions());

// Runs a built executable on this machine, with `root` as TMPDIR.
zt::RunResult run_exe(const std::string &exe, const std::vector<std::string> &args, const std::string &root);

// Whether a private mount namespace can be made here; *reason says why not.
bool sandbox_available(std::string *reason);

// Runs a built executable in a mount namespace without the system's Perl
// and without the libraries whose names start with an entry of hidden_libs,
// with `root` (created if needed) as TMPDIR.
zt::RunResult run_without_perl(const std::string &exe, const std::vector<std::string> &args,
                               const std::vector<std::string> &hidden_libs, const std::string &root);

// The names in a directory (without "." and ".."), sorted; empty when it
// does not exist.
std::vector<std::string> list_dir(const std::string &path);

// The entry names that `zandrel list` shows for a file.
std::vector<std::string> entry_names(const std::string &exe);

}  // namespace bt
