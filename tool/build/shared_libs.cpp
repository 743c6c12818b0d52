/*
 * Asks ldd which libraries an object links and works out an order to load them in. run_ldd splits
 * ldd's output into lines, from which ldd_names takes bare names and ldd_links takes names with
 * real paths. linked_libraries asks ldd each time, while learn_linked_libraries and
 * linked_libraries_all go through cached_ldd_links: first the map said, then the build cache, then
 * ldd. keep_links filters after these lookups, so what is remembered does not depend on the target
 * or on base.
 */
#include "build/shared_libs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include <mutex>
#include <sys/stat.h>

#include "build/cache.h"
#include "common/child_process.h"
#include "common/md5.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/text.h"
#include "common/parallel.h"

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
    // Only a negative result is a failure; with any other status the captured text is still read.
    if (run_child_capture(ldd, &text) < 0)
        return false;
    for (const std::string &line : split_text(text, '\n')) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        ldd_line l;
        // For a tab and then "libz.so.1 => /lib/libz.so.1 (0x7f00)", start is 1, the name is
        // "libz.so.1" and the target is "/lib/libz.so.1 (0x7f00)"; the 4 below is the length of "
        // => ".
        size_t arrow = line.find(" => ", start);
        if (arrow != std::string::npos) {
            l.name = line.substr(start, arrow - start);
            l.arrow = true;
            l.target = line.substr(arrow + 4);
        } else {
            size_t end = line.find_first_of(" \t", start);
            l.name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        out->push_back(l);
    }
    return true;
}

}  // namespace

bool ldd_names(const std::string &object, std::set<std::string> *names) {
    std::vector<ldd_line> lines;
    if (!run_ldd(object, &lines))
        return false;
    // The ".so" test drops words that are no library, such as "statically" from "statically
    // linked". For a name without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps
    // the whole name.
    for (const ldd_line &l : lines)
        if (l.name.find(".so") != std::string::npos)
            names->insert(l.name.substr(l.name.rfind('/') + 1));
    return true;
}

namespace {

/* What ldd says an object links against: (name, real path), the path
   empty for a library it cannot find. false after an error line. */
bool ldd_links(const std::string &object, std::vector<std::pair<std::string, std::string>> *links) {
    std::vector<ldd_line> lines;
    if (!run_ldd(object, &lines))
        return false;
    for (const ldd_line &l : lines) {
        // Without an arrow ldd names the kernel's virtual object or the dynamic loader, which were
        // not looked up by name.
        if (!l.arrow)
            continue;
        if (l.target.compare(0, 9, "not found") == 0) {
            // Not an error yet: keep_links lets a missing library pass when it is the system's or
            // in base.
            links->push_back({l.name, ""});
            continue;
        }
        std::string path = l.target.substr(0, l.target.find(" ("));
        // Symbolic links are resolved in the path only. The name stays as the object asks for it,
        // so "libz.so.1" may go with a file called "libz.so.1.3". realpath allocates the result,
        // hence the free below.
        char *real = realpath(path.c_str(), nullptr);
        if (!real) {
            tool_error("cannot resolve '%s' (needed by '%s'): %s", path.c_str(), object.c_str(), strerror(errno));
            return false;
        }
        links->push_back({l.name, real});
        free(real);
    }
    return true;
}

/* ldd_links from the cache or from ldd, for cached_ldd_links. */
bool cached_ldd_links_once(const std::string &object, const std::string &cache_dir,
                           std::vector<std::pair<std::string, std::string>> *links) {
    // Stays empty without a cache directory or when the object cannot be read; then the cache is
    // neither asked nor filled.
    std::string key;
    if (!cache_dir.empty()) {
        std::string content;
        struct stat ld_cache;
        // The time of the system's library cache, to the nanosecond, goes into the key, so entries
        // made before ldconfig rewrote that file are no longer found.
        std::string system_state = stat("/etc/ld.so.cache", &ld_cache) == 0
                                       ? std::to_string(ld_cache.st_mtim.tv_sec) + "." +
                                             std::to_string(ld_cache.st_mtim.tv_nsec)
                                       : std::string();
        // The path counts as well as the content: the same bytes elsewhere can find other
        // libraries, for example through $ORIGIN in a run path.
        if (read_whole_file(object, &content))
            key = md5_hex("ldd 1\n" + object + "\n" + system_state + "\n" + md5_hex(content));
        std::string payload;
        if (!key.empty() && cache_get(cache_dir, "ldd", key, &payload)) {
            std::vector<std::pair<std::string, std::string>> got;
            // One bad line rejects the whole entry, and ldd is asked instead. A line needs exactly
            // two fields, and its path must still exist unless it is empty, which stands for a
            // library not found. The size test comes first because it guards f[1].
            bool whole = true;
            for (const std::string &line : split_text(payload, '\n')) {
                if (line.empty())
                    continue;
                std::vector<std::string> f = split_text(line, '\t');
                struct stat st;
                whole = whole && f.size() == 2 && (f[1].empty() || stat(f[1].c_str(), &st) == 0);
                if (whole)
                    got.push_back({f[0], f[1]});
            }
            if (whole) {
                *links = got;
                return true;
            }
        }
    }
    if (!ldd_links(object, links))
        return false;
    if (!key.empty()) {
        std::string payload;
        for (auto &[name, path] : *links)
            payload += name + "\t" + path + "\n";
        cache_put(cache_dir, "ldd", key, payload);
    }
    return true;
}

/* What ldd said of each object in this run: object path => links. */
std::mutex said_lock;
// Guarded by said_lock. Entries are added but not changed or dropped for the rest of the run.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> said;

/* ldd_links as said already in this run, else from the cache when it has
   them for this object's path and content (and the same library cache of
   the system), else from ldd. */
bool cached_ldd_links(const std::string &object, const std::string &cache_dir,
                      std::vector<std::pair<std::string, std::string>> *links) {
    {
        // The lock is released at the end of this block, before any ldd runs, or the parallel
        // callers would wait for one another.
        std::lock_guard<std::mutex> g(said_lock);
        auto it = said.find(object);
        if (it != said.end()) {
            *links = it->second;
            return true;
        }
    }
    if (!cached_ldd_links_once(object, cache_dir, links))
        return false;
    std::lock_guard<std::mutex> g(said_lock);
    // Two threads may have asked about the same object meanwhile; emplace keeps the first answer.
    // Failures return before this point, so a later call tries again.
    said.emplace(object, *links);
    return true;
}

/* The links that count: not the system's, not the launcher's own; false
   after an error line for one that ldd cannot find. */
bool keep_links(const build_target &target, const std::string &object, const std::vector<std::pair<std::string, std::string>> &links,
                const std::set<std::string> &base, std::map<std::string, std::string> *libs) {
    for (auto &[name, path] : links) {
        // This test comes before the one for an empty path, so a missing library that would not be
        // bundled anyway does not stop the build.
        if (target.is_system_library(name) || base.count(name))
            continue;
        if (path.empty()) {
            tool_error("'%s' needs %s, which is not installed here", object.c_str(), name.c_str());
            return false;
        }
        (*libs)[name] = path;
    }
    return true;
}

}  // namespace

void learn_linked_libraries(const build_target &target, const std::vector<std::string> &objects, const std::string &cache_dir, int jobs) {
    // Goes outward in rounds: each round asks about the libraries that the last one found for the
    // first time. If a.so links libb.so and libb.so links libc2.so, the rounds are a.so, libb.so,
    // libc2.so, and then nothing is left. seen keeps shared or circular links from being asked
    // twice.
    std::set<std::string> seen(objects.begin(), objects.end());
    std::vector<std::string> todo = objects;
    while (!todo.empty()) {
        std::vector<std::vector<std::pair<std::string, std::string>>> links(todo.size());
        run_in_parallel(todo.size(), unsigned(std::max(jobs, 1)), [&](size_t i) {
            quiet_tool_errors quiet;
            // The result is ignored on purpose: a failure is not remembered, so
            // linked_libraries_all asks again and its error line is shown then. Each call fills
            // its own element of links, which needs no lock.
            cached_ldd_links(todo[i], cache_dir, &links[i]);
        });
        std::vector<std::string> next;
        for (const auto &found : links)
            for (auto &[name, path] : found)
                if (!path.empty() && !target.is_system_library(name) && seen.insert(path).second)
                    next.push_back(path);
        todo = next;
    }
}

bool linked_libraries(const build_target &target, const std::string &object, const std::set<std::string> &base,
                      std::map<std::string, std::string> *libs) {
    std::vector<std::pair<std::string, std::string>> links;
    return ldd_links(object, &links) && keep_links(target, object, links, base, libs);
}

bool linked_libraries_all(const build_target &target, const std::vector<std::string> &objects, const std::set<std::string> &base,
                          const std::string &cache_dir, int jobs,
                          std::vector<std::map<std::string, std::string>> *libs) {
    std::vector<std::vector<std::pair<std::string, std::string>>> links(objects.size());
    // char and not bool: vector<bool> packs its elements into shared bytes, and threads writing
    // neighbouring ones would race.
    std::vector<char> ok(objects.size(), 0);
    run_in_parallel(objects.size(), unsigned(std::max(jobs, 1)),
                    [&](size_t i) { ok[i] = cached_ldd_links(objects[i], cache_dir, &links[i]); });
    libs->assign(objects.size(), {});
    // Filtering waits until all lookups are done and goes in the order of objects. After false,
    // libs holds only part of the answer.
    for (size_t i = 0; i < objects.size(); ++i)
        if (!ok[i] || !keep_links(target, objects[i], links[i], base, &(*libs)[i]))
            return false;
    return true;
}

std::vector<std::string> load_order(const std::set<std::string> &libs,
                                    const std::map<std::string, std::set<std::string>> &deps) {
    std::vector<std::string> order(libs.begin(), libs.end());
    // Counting is enough because deps is transitive: a library's set holds what it needs and all
    // that those need in turn, so it is larger than theirs unless they need each other. With
    // libssl needing libcrypto and libz, and libcrypto needing libz, the weights 2, 1 and 0 give
    // libz, libcrypto, libssl. A library that deps does not list weighs 0.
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
