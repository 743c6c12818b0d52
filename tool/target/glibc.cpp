// The target's C library against what the executable's objects need.
#include "target/glibc.h"

#include <cstdio>

#include "bfs_names.h"
#include "target/elf_needs.h"

namespace {

/* Entries that are ELF objects the target's loader maps. */
bool is_object_entry(const std::string &name) {
    auto ends = [&](const char *s) {
        std::string t = s;
        return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    return name == BFS_NAME_LIBRARY || name.compare(0, 6, "shlib/") == 0 ||
           (name.compare(0, 4, "lib/") == 0 && ends(".so"));
}

bool warn_if_newer(const std::string &what, const std::string &bytes, const std::string &min_glibc) {
    elf_needs needs;
    if (!elf_read_needs(bytes, &needs) || needs.glibc.empty() ||
        glibc_version_compare(needs.glibc, min_glibc) <= 0)
        return false;
    fprintf(stderr, "zandrel: warning: %s needs the C library (glibc) %s, newer than --min-glibc %s\n",
            what.c_str(), needs.glibc.c_str(), min_glibc.c_str());
    return true;
}

}  // namespace

bool is_c_library_version(const std::string &text) {
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string::npos)
        return false;
    return text.find_first_not_of("0123456789.") == std::string::npos && text.find('.') != std::string::npos;
}

std::string c_library_needed(const std::vector<bfs_write_entry> &entries) {
    elf_needs needs;
    for (const bfs_write_entry &e : entries)
        if (is_object_entry(e.name)) elf_read_needs(e.data, &needs);
    return needs.glibc;
}

int warn_newer_c_library(const std::string &min_glibc, const std::string &launcher,
                         const std::vector<bfs_write_entry> &entries) {
    int n = warn_if_newer("the launcher", launcher, min_glibc);
    for (const bfs_write_entry &e : entries)
        if (is_object_entry(e.name)) n += warn_if_newer(e.name, e.data, min_glibc);
    return n;
}
