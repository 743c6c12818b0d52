// zandrel cache: what the executables made by `zandrel build` keep below
// their temporary root (module trees, the module store, interpreter
// libraries with their XS objects, clean-mode directories, what unfinished
// runs left), and what the build cache holds, with sizes; with --clear, all
// of it that no live process uses.
//
// In use means: a module tree whose use lock (its .used file, which every
// run of the tree holds shared for as long as it lives) cannot be taken; a
// clean-mode directory whose lock file cannot be taken, or whose process
// (named by the directory alone) exists; an unfinished tree whose maker's
// lock cannot be taken, or whose process exists; any entry that a process
// of this user has mapped or open (its /proc maps and descriptors); a
// perl-mode link while a process runs the executable that it names. An
// entry is renamed out of the way first (to NAME.<pid>.tmp, which a later
// clear removes once this process is gone), then removed, with the tree's
// lock held, so that a run that starts meanwhile makes its files anew
// instead of finding half of them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <optional>
#include <set>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "build/cache.h"
#include "commands.h"
#include "common/errors.h"
#include "options.h"

namespace {

enum cache_option_id { opt_clear = 1, opt_tmpdir };

const tool_option cache_rows[] = {
    flag(opt_clear, 0, "clear",
         "remove everything listed that no live process uses (the rows marked \"in use\" stay), and every "
         "entry of the build cache"),
    with_value(opt_tmpdir, 0, "tmpdir", "DIR",
               "the ROOT that the executables use (their build's --tmpdir; default: $TMPDIR, else /tmp)"),
    help_option(),
};

const command_syntax cache_syntax = {
    "cache",
    "[--clear] [--tmpdir DIR]",
    "Shows what executables made by zandrel build keep below their temporary\n"
    "root ROOT/zdr-<uid>/ (and below $XDG_RUNTIME_DIR/zdr-<uid>/, where they\n"
    "fall back to when ROOT's belongs to another user), one row per entry with\n"
    "its size, its number of files, what it is and whether a live process uses\n"
    "it; then the build cache. The executables prune themselves what has not\n"
    "been used for a while (see ZANDREL_PRUNE_DAYS in the README); this command\n"
    "shows it all and, with --clear, removes it at once.\n",
    cache_rows,
    sizeof cache_rows / sizeof cache_rows[0],
    "Exit status: 0, also when entries in use were kept; 1 after one line on\n"
    "standard error (a root that is not private to this user, a removal that\n"
    "failed).\n",
};

bool is_hex(const std::string &s, size_t at, size_t n) {
    if (s.size() < at + n) return false;
    for (size_t i = at; i < at + n; ++i)
        if (!isdigit((unsigned char)s[i]) && !(s[i] >= 'a' && s[i] <= 'f')) return false;
    return true;
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

/* "<pid>" (1, *pid set) or "<pid>-<16 hex digits>" (2), else 0. */
int token_form(const std::string &t, int *pid) {
    size_t i = 0;
    long long v = 0;
    while (i < t.size() && i < 10 && isdigit((unsigned char)t[i])) v = v * 10 + (t[i++] - '0');
    if (i == 0 || v <= 0 || v > 0x7fffffff) return 0;
    *pid = (int)v;
    if (i == t.size()) return 1;
    return t[i] == '-' && t.size() - i - 1 == 16 && is_hex(t, i + 1, 16) ? 2 : 0;
}

bool process_alive(int pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

/* A process (not this one) whose executable is exe, or 0. */
int process_running(const std::string &exe) {
    DIR *proc = opendir("/proc");
    if (!proc) return 0;
    int found = 0, self = getpid();
    for (dirent *e; !found && (e = readdir(proc)) != nullptr;) {
        int pid = 0;
        if (token_form(e->d_name, &pid) != 1 || pid == self) continue;
        char target[4096];
        ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, (size_t)n) == exe) found = pid;
    }
    closedir(proc);
    return found;
}

/* Takes the lock file path exclusively without waiting: the descriptor that
   keeps the claim, -1 with errno EWOULDBLOCK while a holder lives, or -1
   with ENOENT when there is no such file. */
int claim(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

struct usage {
    unsigned long long bytes = 0;
    unsigned long long files = 0;
};

usage *measuring;

int measure_one(const char *, const struct stat *st, int flag, struct FTW *) {
    if (flag == FTW_F || flag == FTW_SL) {
        measuring->bytes += (unsigned long long)st->st_size;
        measuring->files++;
    }
    return 0;
}

/* The bytes and files below path (or of path itself), links not followed. */
usage measure(const std::string &path) {
    usage u;
    measuring = &u;
    nftw(path.c_str(), measure_one, 16, FTW_PHYS);
    return u;
}

int remove_one(const char *path, const struct stat *, int flag, struct FTW *) {
    int rc = flag == FTW_DP ? rmdir(path) : unlink(path);
    return rc == 0 || errno == ENOENT ? 0 : -1;
}

/* Removes path and everything below it, links unlinked, never followed. */
bool remove_all(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
    return nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

std::string human(unsigned long long bytes) {
    const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = (double)bytes;
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    if (u == 0)
        snprintf(buf, sizeof buf, "%llu B", bytes);
    else
        snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

/* The first component below root (ending in '/') of every file that a
   process of this user has mapped or open, with the processes. */
std::map<std::string, std::set<int>> used_by_processes(const std::string &root) {
    std::map<std::string, std::set<int>> used;
    auto note = [&](const std::string &path, int pid) {
        if (path.compare(0, root.size(), root) != 0) return;
        std::string rest = path.substr(root.size());
        used[rest.substr(0, rest.find('/'))].insert(pid);
    };
    DIR *proc = opendir("/proc");
    if (!proc) return used;
    int self = getpid();
    for (dirent *e; (e = readdir(proc)) != nullptr;) {
        int pid = 0;
        std::string name = e->d_name;
        if (token_form(name, &pid) != 1 || pid == self) continue;
        std::string base = "/proc/" + name;
        if (FILE *maps = fopen((base + "/maps").c_str(), "r")) {
            char line[8192];
            while (fgets(line, sizeof line, maps)) {
                char *slash = strchr(line, '/');
                if (!slash) continue;
                slash[strcspn(slash, "\n")] = '\0';
                note(slash, pid);
            }
            fclose(maps);
        }
        if (DIR *fds = opendir((base + "/fd").c_str())) {
            for (dirent *f; (f = readdir(fds)) != nullptr;) {
                char target[4096];
                ssize_t n = readlink((base + "/fd/" + f->d_name).c_str(), target, sizeof target - 1);
                if (n > 0) note(std::string(target, (size_t)n), pid);
            }
            closedir(fds);
        }
    }
    closedir(proc);
    return used;
}

/* One entry below a root, as the listing shows it. */
struct entry {
    std::string name;
    std::string what;     /* what it is */
    std::string in_use;   /* why it stays ("" when nothing uses it) */
    std::string lock;     /* the lock file whose claim guards the removal ("" for none) */
    bool ours = true;     /* a name the executables make (others are listed and left alone) */
    usage size;
};

/* What name below root is and whether something uses it. */
entry describe(const std::string &root, const std::string &name, bool dir,
               const std::map<std::string, std::set<int>> &used) {
    entry e;
    e.name = name;
    int pid = 0;
    size_t dot = name.find('.');
    std::string head = name.substr(0, dot);
    if (ends_with(name, ".tmp") && dot != std::string::npos) {
        /* NAME.<token>.tmp: what an unfinished writer (a run making a tree,
           or a clear) left, or is still writing. */
        std::string rest = name.substr(0, name.size() - 4);
        std::string token = rest.substr(rest.rfind('.') + 1);
        int form = token_form(token, &pid);
        e.what = name.compare(0, 5, "tree-") == 0 ? "unfinished module tree" : "unfinished removal or write";
        if (form == 2) {
            e.lock = root + "tree." + token + ".lock";
            int fd = claim(e.lock);
            if (fd >= 0)
                close(fd);
            else if (errno == EWOULDBLOCK)
                e.in_use = "its maker runs";
            e.lock.clear();
        } else if (form == 1 && process_alive(pid)) {
            e.in_use = "process " + std::to_string(pid) + " runs";
        } else if (form == 0) {
            e.ours = false;
        }
    } else if (name.compare(0, 5, "tree-") == 0 && name.size() == 37 && is_hex(name, 5, 32) && dir) {
        e.what = "module tree";
        e.lock = root + name + "/.used";
        int fd = claim(e.lock);
        if (fd >= 0) {
            close(fd);
        } else if (errno == EWOULDBLOCK) {
            e.in_use = "a running program holds its use lock";
        } else {
            e.what += " (no use lock: made by an earlier version)";
            e.lock.clear();
        }
    } else if (name.compare(0, 5, "tree.") == 0 && ends_with(name, ".lock")) {
        e.what = "lock of a module tree's maker";
        int fd = claim(root + name);
        if (fd >= 0)
            close(fd);
        else if (errno == EWOULDBLOCK)
            e.in_use = "its maker runs";
    } else if (name == ".pruned") {
        e.what = "its time is the executables' last prune of this root";
        e.ours = false;
    } else if (name == ".pruning") {
        e.what = "lock of a prune";
        int fd = claim(root + name);
        if (fd >= 0)
            close(fd);
        else if (errno == EWOULDBLOCK)
            e.in_use = "a prune runs";
    } else if (name == "store" && dir) {
        e.what = "module store";
    } else if (name.size() == 32 && is_hex(name, 0, 32) && dir) {
        e.what = "interpreter library and XS objects";
    } else if (name.compare(0, 5, "perl-") == 0 && dir) {
        e.what = "the link that $^X names in perl mode";
        /* A program may exec its link at any time: it stays while one runs
           the executable that the link names. */
        char target[4096];
        ssize_t n = readlink((root + name + "/perl").c_str(), target, sizeof target - 1);
        int runner = n > 0 ? process_running(std::string(target, (size_t)n)) : 0;
        if (runner) e.in_use = "process " + std::to_string(runner) + " runs the executable it names";
    } else if (token_form(head, &pid) != 0) {
        bool lock_file = ends_with(name, ".lock") && name == head + ".lock";
        if (dot != std::string::npos && !lock_file) {
            e.ours = false;
        } else if (token_form(head, &pid) == 2) {
            e.what = lock_file ? "lock of a clean-mode directory" : "clean-mode directory";
            e.lock = root + head + ".lock";
            int fd = claim(e.lock);
            if (fd >= 0)
                close(fd);
            else if (errno == EWOULDBLOCK)
                e.in_use = "a process of its program runs";
            if (lock_file) e.lock.clear();
        } else {
            e.what = "clean-mode directory";
            if (process_alive(pid)) e.in_use = "process " + std::to_string(pid) + " runs";
        }
    } else {
        e.ours = false;
    }
    if (!e.ours && e.what.empty()) e.what = "not made by an executable: left alone";
    auto u = used.find(name);
    if (e.in_use.empty() && u != used.end()) {
        e.in_use = u->second.size() == 1 ? "open in process " : "open in processes";
        for (int p : u->second) e.in_use += (u->second.size() == 1 ? "" : " ") + std::to_string(p);
    }
    e.size = measure(root + name);
    return e;
}

/* Removes e below root: renamed out of the way first, with its lock (when
   it has one) held meanwhile. false after an error line. */
bool remove_entry(const std::string &root, const entry &e) {
    int fd = -1;
    if (!e.lock.empty()) {
        fd = claim(e.lock);
        if (fd < 0 && errno == EWOULDBLOCK) return true; /* a run took it meanwhile: it stays */
    }
    std::string doomed = root + e.name;
    if (!ends_with(e.name, ".tmp")) {
        std::string away = root + e.name + "." + std::to_string(getpid()) + ".tmp";
        if (rename(doomed.c_str(), away.c_str()) == 0) doomed = away;
    }
    bool ok = remove_all(doomed);
    int err = errno;
    if (fd >= 0) close(fd);
    if (!ok) tool_error("cannot remove %s: %s", doomed.c_str(), strerror(err));
    return ok;
}

/* Lists (and with clear, clears) the temporary root at root (ending in
   '/'). false after an error line. */
bool show_root(const std::string &root, bool clear) {
    struct stat st;
    if (lstat(root.c_str(), &st) != 0) {
        printf("temporary root %s: none\n", root.c_str());
        return true;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        tool_error("%s is not a directory private to this user: left alone", root.c_str());
        return false;
    }
    char *real = realpath(root.c_str(), nullptr);
    std::string real_root = real ? std::string(real) + "/" : root;
    free(real);
    std::map<std::string, std::set<int>> used = used_by_processes(real_root);
    std::vector<entry> entries;
    DIR *d = opendir(root.c_str());
    if (!d) {
        tool_error("cannot read %s: %s", root.c_str(), strerror(errno));
        return false;
    }
    std::vector<std::pair<std::string, bool>> names;
    for (dirent *x; (x = readdir(d)) != nullptr;) {
        std::string n = x->d_name;
        if (n == "." || n == "..") continue;
        struct stat est;
        bool dir = lstat((root + n).c_str(), &est) == 0 && S_ISDIR(est.st_mode);
        names.push_back({n, dir});
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    usage total;
    for (const auto &[n, dir] : names) {
        entries.push_back(describe(root, n, dir, used));
        total.bytes += entries.back().size.bytes;
        total.files += entries.back().size.files;
    }
    printf("temporary root %s: %zu entries, %s in %llu files\n", root.c_str(), entries.size(),
           human(total.bytes).c_str(), total.files);
    bool ok = true;
    usage removed;
    for (const entry &e : entries) {
        printf("  %-38s %10s %7llu files  %s%s%s\n", e.name.c_str(), human(e.size.bytes).c_str(), e.size.files,
               e.what.c_str(), e.in_use.empty() ? "" : "; in use: ", e.in_use.c_str());
        if (!clear || !e.ours || !e.in_use.empty()) continue;
        if (remove_entry(root, e)) {
            removed.bytes += e.size.bytes;
            removed.files += e.size.files;
        } else {
            ok = false;
        }
    }
    if (clear)
        printf("removed %s in %llu files below %s\n", human(removed.bytes).c_str(), removed.files, root.c_str());
    return ok;
}

/* Lists (and with clear, empties) the build cache. */
bool show_build_cache(bool clear) {
    std::string dir = cache_directory_path();
    struct stat st;
    if (dir.empty() || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        printf("build cache %s: none\n", dir.empty() ? "(no $XDG_CACHE_HOME or $HOME)" : dir.c_str());
        return true;
    }
    usage u = measure(dir);
    printf("build cache %s: %s in %llu files\n", dir.c_str(), human(u.bytes).c_str(), u.files);
    if (!clear) return true;
    if (st.st_uid != geteuid()) return tool_error("%s is not this user's: left alone", dir.c_str()) == 0;
    DIR *d = opendir(dir.c_str());
    bool ok = d != nullptr;
    for (dirent *x; d && (x = readdir(d)) != nullptr;) {
        std::string n = x->d_name;
        if (n == "." || n == "..") continue;
        if (!remove_all(dir + "/" + n)) {
            tool_error("cannot remove %s/%s: %s", dir.c_str(), n.c_str(), strerror(errno));
            ok = false;
        }
    }
    if (d) closedir(d);
    if (ok) printf("removed %s in %llu files of the build cache\n", human(u.bytes).c_str(), u.files);
    return ok;
}

}  // namespace

int cmd_cache(int argc, char **argv) {
    bool clear = false;
    std::string tmpdir;
    std::optional<int> stop = read_command_line(cache_syntax, argc, argv, [&](const parsed_arg &arg) {
        if (arg.id == opt_clear) {
            clear = true;
            return true;
        }
        if (arg.id == opt_tmpdir) {
            tmpdir = arg.value;
            return true;
        }
        tool_error("cache takes no operand (see zandrel cache --help)");
        return false;
    });
    if (stop) return *stop;
    if (tmpdir.empty()) {
        const char *t = getenv("TMPDIR");
        tmpdir = t && t[0] == '/' ? t : "/tmp";
    }
    std::string name = "zdr-" + std::to_string(geteuid()) + "/";
    std::vector<std::string> roots = {tmpdir + (ends_with(tmpdir, "/") ? "" : "/") + name};
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') {
        std::string x = std::string(xdg) + (ends_with(xdg, "/") ? "" : "/") + name;
        struct stat st;
        if (x != roots[0] && lstat(x.c_str(), &st) == 0) roots.push_back(x);
    }
    bool ok = true;
    for (const std::string &r : roots) ok = show_root(r, clear) && ok;
    ok = show_build_cache(clear) && ok;
    return ok ? 0 : 1;
}
