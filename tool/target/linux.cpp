// The Linux target: its value of build_target, and its rules: the ELF
// objects among the entries, the system's own libraries, and the C library
// (glibc) that the executable's objects need.
#include "target/linux.h"

#include <cstdio>
#include <cstring>

#include "bfs_names.h"
#include "target/elf_bind.h"
#include "target/elf_needs.h"
#include "zandrel_perl_build.h"

bool linux_is_object_entry(const std::string &name) {
    auto ends = [&](const char *s) {
        std::string t = s;
        return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    return name == BFS_NAME_LIBRARY || name.compare(0, 6, "shlib/") == 0 ||
           (name.compare(0, 4, "lib/") == 0 && ends(".so"));
}

namespace {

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
        if (linux_is_object_entry(e.name)) elf_read_needs(e.data, &needs);
    return needs.glibc;
}

int warn_newer_c_library(const std::string &min_glibc, const std::string &launcher,
                         const std::vector<bfs_write_entry> &entries) {
    int n = warn_if_newer("the launcher", launcher, min_glibc);
    for (const bfs_write_entry &e : entries)
        if (linux_is_object_entry(e.name)) n += warn_if_newer(e.name, e.data, min_glibc);
    return n;
}

bool linux_is_system_library(const std::string &name) {
    static const char *const prefixes[] = {
        "linux-vdso.so", "linux-gate.so", "ld-linux", "libc.so",   "libm.so",      "libdl.so",
        "libpthread.so", "librt.so",      "libresolv.so", "libutil.so", "libnsl.so", "libanl.so",
        "libmvec.so",    "libcrypt.so",   "libperl.so", "libBrokenLocale.so", "libthread_db.so",
        "libnss_",
    };
    std::string base = name.substr(name.rfind('/') + 1);
    for (const char *p : prefixes)
        if (base.compare(0, strlen(p), p) == 0)
            return true;
    return false;
}

/* The library's references to itself bound ahead (see target/elf_bind.h);
   a library that cannot be bound so goes in as it is. */
static void bind_own_symbols(std::string *bytes) { elf_bind_own_symbols(bytes); }

bool linux_is_absolute_path(const std::string &path) { return !path.empty() && path[0] == '/'; }

bool linux_is_reserved_name(const std::string &name) {
    return name.empty() || name[0] == '*' || name == BFS_NAME_LIBRARY || name == BFS_NAME_LIBRARY_MD5;
}

const build_target &linux_target() {
    static const build_target value = {
        "linux",
        "zandrel-launcher",
        "",
        ZANDREL_LIBPERL_PATH,
        ZANDREL_LIBPERL_NAME,
        ZANDREL_PERL_SERIES,
        ZANDREL_PERL_VERSION,
        ZANDREL_PERL_ARCHNAME,
        {ZANDREL_PERL_EXE},
        {},
        "",
        "",
        nullptr,
        {},
        nullptr,
        linux_is_absolute_path,
        linux_is_reserved_name,
        true,
        true,
        linux_is_system_library,
        linux_is_object_entry,
        c_library_needed,
        warn_newer_c_library,
        bind_own_symbols,
    };
    return value;
}
