// The libraries that bundled shared objects link against, as ldd finds
// them on the build machine, and the order in which they are loaded.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "target/target.h"

/* The libraries that a shared object links against, directly or
   indirectly, leaving out the system's own (target.is_system_library) and
   those the launcher itself links (present wherever it runs): library file name => path. false after
   an error line when ldd cannot be run or names a library it cannot find. */
bool linked_libraries(const build_target &target, const std::string &object, const std::set<std::string> &base,
                      std::map<std::string, std::string> *libs);

/* linked_libraries for each of objects, up to jobs of them at once, with
   what ldd said of an object remembered in the build cache (cache_dir,
   empty for none) under the object's path and content: (*libs)[i] for
   objects[i]. false after an error line. */
bool linked_libraries_all(const build_target &target, const std::vector<std::string> &objects, const std::set<std::string> &base,
                          const std::string &cache_dir, int jobs,
                          std::vector<std::map<std::string, std::string>> *libs);

/* What linked_libraries_all will want to know of objects and of the
   libraries they link, found now (up to jobs at once) and kept for the
   rest of the run; failures are left for linked_libraries_all to meet and
   report. */
void learn_linked_libraries(const build_target &target, const std::vector<std::string> &objects, const std::string &cache_dir, int jobs);

/* The library file names that ldd lists for a program (for the launcher's
   own). false after an error line when ldd cannot be run. */
bool ldd_names(const std::string &object, std::set<std::string> *names);

/* Orders libraries so that each comes after the libraries it needs. deps
   maps a library to everything it needs directly or indirectly; a library
   that needs more comes later, ties broken by name. */
std::vector<std::string> load_order(const std::set<std::string> &libs,
                                    const std::map<std::string, std::set<std::string>> &deps);
