// The rules of the Linux target (its value of build_target is
// linux_target(), target.h): which entries are ELF objects, which libraries
// every system has, and the C library (glibc) the executable's objects
// need, checked against the oldest the user names (--min-glibc).
#pragma once

#include <string>
#include <vector>

#include "bfs_writer.h"
#include "target/target.h"

/* Entries that are ELF objects the target's loader maps: the interpreter
   library, "shlib/..." and the ".so" files below "lib/". */
bool linux_is_object_entry(const std::string &name);

/* True for the libraries that every system has with the C library. */
bool linux_is_system_library(const std::string &name);

/* Whether path begins at the root ("/..."). */
bool linux_is_absolute_path(const std::string &path);
/* Whether a data file (-a) may not go in under name: the empty name, the
   names of the settings and setup ("*..."), the interpreter library's. */
bool linux_is_reserved_name(const std::string &name);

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
