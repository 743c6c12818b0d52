// What a built executable needs on its target, checked against the oldest
// C library the user names (--min-glibc).
#pragma once

#include <string>
#include <vector>

#include "bfs_writer.h"

/* Writes one warning line for the launcher and each entry (interpreter
   library, shared object, library) that needs a newer C library than
   min_glibc ("2.31"). Returns the number of warnings. */
int warn_newer_c_library(const std::string &min_glibc, const std::string &launcher,
                         const std::vector<bfs_write_entry> &entries);

/* The newest C library version ("2.34") that an entry that is an ELF object
   asks for; empty when none asks for one. */
std::string c_library_needed(const std::vector<bfs_write_entry> &entries);

/* Whether text is a C library version as --min-glibc takes it: digits and
   dots, "2.31" or "2.2.5". */
bool is_c_library_version(const std::string &text);
