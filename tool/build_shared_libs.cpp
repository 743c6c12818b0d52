/*
 * Learns which shared libraries an object needs by running ldd and parsing what it prints, and
 * sorts library names for loading. ldd_names and linked_libraries both work on the parsed lines;
 * the launcher's names from the first serve as the base that the second leaves out. The closures
 * that load_order wants are built by the caller from further linked_libraries calls.
 */
#include "build_shared_libs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "child_process.h"
#include "tool_util.h"

namespace {

/* One line of ldd's output: "NAME => PATH (ADDRESS)", "NAME => not found",
   "NAME (ADDRESS)" or "/PATH/NAME (ADDRESS)". */
struct ldd_line {
    std::string name;    /* the first word, before any " => " */
    bool arrow = false;  /* the line has " => " */
    std::string target;  /* what follows " => ": a path and an address, or "not found" */
};

/* The lines that ldd prints for object (its complaints are dropped), blank
   ones left out. false after an error line when ldd cannot be run. */
bool run_ldd(const std::string &object, std::vector<ldd_line> *out) {
    owned_fd quiet(open_null(O_WRONLY));
    if (quiet.fd < 0)
        return false;
    child_program ldd;
    ldd.argv = {"ldd", object};
    ldd.stderr_fd = quiet.fd;
    std::string text;
    // Only a negative result counts as failure; with any other, whatever text ldd printed is
    // parsed.
    if (run_child_capture(ldd, &text) < 0)
        return false;
    for (const std::string &line : split_text(text, '\n')) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        ldd_line l;
        size_t arrow = line.find(" => ", start);
        if (arrow != std::string::npos) {
            l.name = line.substr(start, arrow - start);
            l.arrow = true;
            l.target = line.substr(arrow + 4);
        } else {
            // Without an arrow the name ends at the first blank, so "statically linked" yields the
            // name "statically", which ldd_names drops for want of ".so".
            size_t end = line.find_first_of(" \t", start);
            l.name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        out->push_back(l);
    }
    return true;
}

}  // namespace

bool is_system_library(const std::string &name) {
    static const char *const prefixes[] = {
        "linux-vdso.so", "linux-gate.so", "ld-linux", "libc.so",   "libm.so",      "libdl.so",
        "libpthread.so", "librt.so",      "libresolv.so", "libutil.so", "libnsl.so", "libanl.so",
        "libmvec.so",    "libcrypt.so",   "libperl.so", "libBrokenLocale.so", "libthread_db.so",
        "libnss_",
    };
    // Without a slash, rfind gives npos, and adding 1 wraps it to 0, which keeps the whole name.
    std::string base = name.substr(name.rfind('/') + 1);
    // The ".so" in most prefixes keeps them from matching too much: "libc.so" covers libc.so.6 but
    // not libcap.so.2.
    for (const char *p : prefixes)
        if (base.compare(0, strlen(p), p) == 0)
            return true;
    return false;
}

bool ldd_names(const std::string &object, std::set<std::string> *names) {
    std::vector<ldd_line> lines;
    if (!run_ldd(object, &lines))
        return false;
    for (const ldd_line &l : lines)
        if (l.name.find(".so") != std::string::npos)
            names->insert(l.name.substr(l.name.rfind('/') + 1));
    return true;
}

bool linked_libraries(const std::string &object, const std::set<std::string> &base,
                      std::map<std::string, std::string> *libs) {
    std::vector<ldd_line> lines;
    if (!run_ldd(object, &lines))
        return false;
    for (const ldd_line &l : lines) {
        if (!l.arrow || is_system_library(l.name) || base.count(l.name))
            continue;
        // Tested after the skips above, so a library that would not be bundled anyway cannot fail
        // the build by being absent.
        if (l.target.compare(0, 9, "not found") == 0) {
            tool_error("'%s' needs %s, which is not installed here", object.c_str(), l.name.c_str());
            return false;
        }
        std::string path = l.target.substr(0, l.target.find(" ("));
        // Links are resolved to the real file, while the map's key stays the name that the object
        // links by.
        char *real = realpath(path.c_str(), nullptr);
        if (!real) {
            tool_error("cannot resolve '%s' (needed by '%s'): %s", path.c_str(), object.c_str(), strerror(errno));
            return false;
        }
        (*libs)[l.name] = real;
        free(real);
    }
    return true;
}

std::vector<std::string> load_order(const std::set<std::string> &libs,
                                    const std::map<std::string, std::set<std::string>> &deps) {
    std::vector<std::string> order(libs.begin(), libs.end());
    // The weight is the size of a library's closure, 0 when deps has no entry. If one library
    // needs another, its closure holds that library and all it needs, so it weighs more and sorts
    // later. With a => {b, z} and b => {z}, the weights 2, 1 and 0 give z, b, a. Direct needs
    // alone would not do: a => {b} with b => {y, z} would put a before b.
    auto weight = [&](const std::string &lib) {
        auto it = deps.find(lib);
        return it == deps.end() ? size_t(0) : it->second.size();
    };
    std::stable_sort(order.begin(), order.end(), [&](const std::string &a, const std::string &b) {
        size_t wa = weight(a), wb = weight(b);
        return wa != wb ? wa < wb : a < b;
    });
    return order;
}
