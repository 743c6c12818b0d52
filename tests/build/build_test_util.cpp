/*
 * Starts the build tool and the executables it makes as child processes, and turns directories and
 * archive listings into plain name lists that tests can compare. The three runners switch off the
 * address sanitizer's leak check, and the two that start built executables also point TMPDIR at
 * the caller's root, so that what a run extracts stays inside the test's own directory. Ask
 * sandbox_available before run_without_perl: both go through the same unshare command and hiding
 * script. The script copy and the sandbox answer are worked out once per process and kept in
 * static variables.
 */
#include "build_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <sstream>
#include <sys/stat.h>

namespace bt {

std::string examples_dir() { return ZANDREL_EXAMPLES_DIR; }
// The tests' small programs, copied once per test process into a directory
// every user can read: the runs that start them as another user must reach
// them wherever the sources are checked out (under /root, say).
std::string scripts_dir() {
    // Declared before dir, so the directory exists when the lambda fills it and is removed after
    // dir is gone.
    static zt::TempDir copy;
    static const std::string dir = [] {
        std::string to = copy.path() + "/scripts";
        chmod(copy.path().c_str(), 0755);
        zt::RunResult r = zt::run("/bin/cp", {"-R", ZANDREL_TEST_SCRIPTS_DIR, to});
        // The capital X adds execute permission to directories and to files that already have it,
        // so plain scripts stay non-executable.
        if (r.status == 0) r = zt::run("/bin/chmod", {"-R", "a+rX", to});
        if (r.status != 0) ADD_FAILURE() << "cannot copy the test scripts: " << r.err;
        return to;
    }();
    return dir;
}

zt::RunResult zandrel(const std::vector<std::string> &args, zt::RunOptions opts) {
    opts.set_env["ASAN_OPTIONS"] = "detect_leaks=0";
    // Exactly 60 seconds is doubled, even if a caller asked for it; other values pass unchanged.
    if (opts.timeout_seconds == 60)
        opts.timeout_seconds = 120;
    return zt::run(zt::bin_dir() + "/zandrel", args, opts);
}

zt::RunResult run_exe(const std::string &exe, const std::vector<std::string> &args, const std::string &root) {
    // The result is ignored so that several runs can share one root.
    mkdir(root.c_str(), 0700);
    zt::RunOptions opts;
    opts.set_env["TMPDIR"] = root;
    opts.set_env["ASAN_OPTIONS"] = "detect_leaks=0";
    return zt::run(exe, args, opts);
}

bool sandbox_available(std::string *reason) {
    static int state = -1;  // -1 unknown, 0 no, 1 yes
    static std::string why;
    if (state < 0) {
        zt::RunResult r = zt::run("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", ZANDREL_HIDE_PERL,
                                                       "/bin/true"});
        state = r.status == 0 ? 1 : 0;
        why = "cannot hide the system's Perl in a mount namespace (unshare -m needs root): " + r.err;
    }
    *reason = why;
    return state == 1;
}

zt::RunResult run_without_perl(const std::string &exe, const std::vector<std::string> &args,
                               const std::vector<std::string> &hidden_libs, const std::string &root) {
    mkdir(root.c_str(), 0700);
    std::vector<std::string> argv = {"-m", "--propagation", "private", "sh", ZANDREL_HIDE_PERL};
    // These pairs must come before exe, since what follows exe is the program's own arguments.
    for (const std::string &l : hidden_libs) {
        argv.push_back("-l");
        argv.push_back(l);
    }
    argv.push_back(exe);
    argv.insert(argv.end(), args.begin(), args.end());
    zt::RunOptions opts;
    opts.set_env["TMPDIR"] = root;
    opts.set_env["ASAN_OPTIONS"] = "detect_leaks=0";
    return zt::run("/usr/bin/unshare", argv, opts);
}

std::vector<std::string> list_dir(const std::string &path) {
    std::vector<std::string> out;
    DIR *d = opendir(path.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> entry_names(const std::string &exe) {
    zt::RunResult r = zandrel({"list", exe});
    std::vector<std::string> names;
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        // The name is what follows the last double space: "10  5  no  lib/a.pm" gives "lib/a.pm".
        size_t sep = line.rfind("  ");
        if (sep == std::string::npos || line.find("(total:") != std::string::npos)
            continue;
        names.push_back(line.substr(sep + 2));
    }
    return names;
}

}  // namespace bt
