// get_temp_dir: path shapes, the length limits, the order of modes, and the
// refusal of an unsafe temporary root. Its state lives for the whole
// process, so every case is a script of steps run in a child of its own.
//
// Steps (one per string; arguments may use {B} scratch directory, {U} the
// root name "zdr-<euid>/", {N} the same without its separator, {P} the
// process id, {R} the root made by mkroot):
//   get MODE ROOT      call get_temp_dir; ROOT is a path, <null> or <empty>;
//                      prints the result or "null"
//   keep / kept        remember the last result pointer / print its text now
//   exists P           prints yes or no (lstat)
//   mode P             prints the permission bits in octal
//   rmdir P            prints ok or fail
//   mkdir P, touch P, chmod MODE P, chown P (to nobody), lchown P (a link,
//   to nobody), symlink TARGET LINK, cd P, env NAME VALUE, umask MODE,
//   immutable P
//                      set-up; print only when they fail
//   mkroot L | L/ | pid-fit | pid-over
//                      makes {R}: a root whose length counting its needed
//                      separator is L (L/: given with its trailing '/'), or
//                      one whose per-process part just fits / is one over
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "proc.h"
#include "tempdir.h"

namespace {

std::string root_name() { return "zdr-" + std::to_string(geteuid()) + "/"; }

std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> w;
    std::istringstream in(s);
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

/* Makes the directory path and every missing parent. */
bool make_dirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

/* A directory below base whose path is exactly len characters long. */
std::string path_of_length(const std::string &base, size_t len) {
    std::string p = base + "/r";
    while (p.size() + 101 < len) p += std::string(99, 'd') + "/r";
    p += std::string(len - p.size(), 'e');
    return p;
}

struct Runner {
    std::string base, root, pid; /* pid: set in the child */
    const char *kept = nullptr, *last = nullptr;
    std::string out;

    std::string expand(std::string s) const {
        s = zt::replace_all(s, "{B}", base);
        s = zt::replace_all(s, "{R}", root);
        s = zt::replace_all(s, "{U}", root_name());
        s = zt::replace_all(s, "{N}", root_name().substr(0, root_name().size() - 1));
        return zt::replace_all(s, "{P}", pid);
    }
    std::string normalise(std::string s) const {
        if (!root.empty()) s = zt::replace_all(s, root, "{R}");
        s = zt::replace_all(s, base, "{B}");
        s = zt::replace_all(s, root_name() + pid + "/", "{U}{P}/");
        s = zt::replace_all(s, root_name(), "{U}");
        return zt::replace_all(s, root_name().substr(0, root_name().size() - 1), "{N}");
    }
    void say(const std::string &line) { out += line + "\n"; }
    void fail_if(bool bad, const std::string &step) {
        if (bad) say("set-up failed: " + step + ": " + strerror(errno));
    }

    void mkroot(const std::string &shape) {
        int n = (int)pid.size() + 1; /* per-process part: digits and separator */
        size_t counted;
        bool with_sep = shape.back() == '/';
        if (shape == "pid-fit") counted = (size_t)(256 - n);
        else if (shape == "pid-over") counted = (size_t)(257 - n);
        else counted = (size_t)atoi(shape.c_str());
        root = path_of_length(base, counted - 1);
        fail_if(!make_dirs(root), "mkroot");
        if (with_sep) root += "/";
    }

    void step(const std::string &text) {
        std::vector<std::string> w = words(text);
        for (std::string &x : w) x = expand(x);
        const std::string &op = w[0];
        if (op == "get") {
            const char *r = w[2] == "<null>" ? nullptr : w[2] == "<empty>" ? "" : w[2].c_str();
            last = get_temp_dir(temp_dir_kind_of(atoi(w[1].c_str())), r);
            say(last ? normalise(last) : "null");
        } else if (op == "keep") {
            kept = last;
        } else if (op == "kept") {
            say(kept ? normalise(kept) : "null");
        } else if (op == "exists") {
            struct stat st;
            say(lstat(w[1].c_str(), &st) == 0 ? "yes" : "no");
        } else if (op == "mode") {
            struct stat st;
            char m[8] = "none";
            if (lstat(w[1].c_str(), &st) == 0) snprintf(m, sizeof m, "%04o", (unsigned)(st.st_mode & 07777));
            say(m);
        } else if (op == "rmdir") {
            say(rmdir(w[1].c_str()) == 0 ? "ok" : "fail");
        } else if (op == "mkdir") {
            fail_if(mkdir(w[1].c_str(), 0700) != 0, text);
        } else if (op == "touch") {
            zt::write_file(w[1], "");
        } else if (op == "chmod") {
            fail_if(chmod(w[2].c_str(), (mode_t)strtol(w[1].c_str(), nullptr, 8)) != 0, text);
        } else if (op == "chown") {
            fail_if(chown(w[1].c_str(), 65534, 65534) != 0, text);
        } else if (op == "lchown") {
            fail_if(lchown(w[1].c_str(), 65534, 65534) != 0, text);
        } else if (op == "umask") {
            umask((mode_t)strtol(w[1].c_str(), nullptr, 8));
        } else if (op == "symlink") {
            fail_if(symlink(w[1].c_str(), w[2].c_str()) != 0, text);
        } else if (op == "cd") {
            fail_if(chdir(w[1].c_str()) != 0, text);
        } else if (op == "env") {
            setenv(w[1].c_str(), w[2].c_str(), 1);
        } else if (op == "immutable") {
            if (!zt::set_immutable(w[1], true)) say("no immutable attribute");
        } else if (op == "mkroot") {
            mkroot(w[1]);
        } else {
            say("unknown step " + op);
        }
    }
};

struct TempCase {
    const char *what;
    std::vector<std::string> steps;
    std::vector<std::string> expect; // one line per printing step
    std::string err;                 // standard error, with the same placeholders
};

void run_cases(const std::vector<TempCase> &cases) {
    for (const TempCase &c : cases) {
        SCOPED_TRACE(c.what);
        zt::TempDir scratch;
        Runner runner;
        runner.base = scratch.path();
        zt::ChildResult r = zt::in_child([&] {
            runner.pid = std::to_string(getpid());
            unsetenv("XDG_RUNTIME_DIR"); /* a case that wants one sets it */
            for (const std::string &s : c.steps) runner.step(s);
            return runner.out;
        });
        std::string want;
        for (const std::string &line : c.expect) want += line + "\n";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.transcript, want);
        zt::set_immutable(scratch.path() + "/" + root_name(), false);
        std::string err = r.err;
        /* the long roots of the length cases, longest first */
        for (size_t n = 270; n >= 240; --n) err = zt::replace_all(err, path_of_length(scratch.path(), n), "{R}");
        err = zt::replace_all(err, scratch.path(), "{B}");
        err = zt::replace_all(err, root_name() + std::to_string(r.pid) + "/", "{U}{P}/");
        err = zt::replace_all(err, root_name(), "{U}");
        err = zt::replace_all(err, root_name().substr(0, root_name().size() - 1), "{N}");
        EXPECT_EQ(err, c.err);
    }
}

TEST(TempDir, PathShapes) {
    run_cases({
        {"root without separator", {"get 0 {B}", "exists {B}/{U}"}, {"{B}/{U}", "yes"}, ""},
        {"root with separator", {"get 0 {B}/", "get 1 <null>"}, {"{B}/{U}", "{B}/{U}{P}/"}, ""},
        {"a trailing backslash is a name character, not a separator",
         {"mkdir {B}/w\\", "get 0 {B}/w\\", "exists {B}/w\\/{U}"}, {"{B}/w\\/{U}", "yes"}, ""},
        {"empty root is relative to the working directory", {"cd {B}", "get 1 <empty>", "exists {B}/{U}{P}"},
         {"{U}{P}/", "yes"}, ""},
        {"no root: the system's temporary directory", {"env TMPDIR {B}", "get 0 <null>"}, {"{B}/{U}"}, ""},
        {"both directories are created private", {"get 1 {B}", "mode {B}/{N}", "mode {B}/{N}/{P}"},
         {"{B}/{U}{P}/", "0700", "0700"}, ""},
    });
}

TEST(TempDir, LengthLimits) {
    // Lengths count ROOT with the separator it needs; 254 is the longest.
    run_cases({
        {"253 without separator", {"mkroot 253", "get 0 {R}"}, {"{R}/{U}"}, ""},
        {"254 without separator", {"mkroot 254", "get 0 {R}"}, {"{R}/{U}"}, ""},
        {"255 without separator", {"mkroot 255", "get 0 {R}", "exists {R}/{U}"}, {"null", "no"},
         "Panic: temporary root directory {R} is too long: at most 254 characters with its trailing "
         "separator; set TMPDIR to a shorter one\n"},
        {"253 with separator", {"mkroot 253/", "get 0 {R}"}, {"{R}{U}"}, ""},
        {"254 with separator", {"mkroot 254/", "get 0 {R}"}, {"{R}{U}"}, ""},
        {"255 with separator", {"mkroot 255/", "get 0 {R}", "exists {R}{U}"}, {"null", "no"},
         "Panic: temporary root directory {R}/ is too long: at most 254 characters with its trailing "
         "separator; set TMPDIR to a shorter one\n"},
        {"text over 260 characters", {"mkroot 262", "get 0 {R}"}, {"null"},
         "Panic: temporary root directory {R} is too long: at most 254 characters with its trailing "
         "separator\n"},
        {"per-process part that just fits", {"mkroot pid-fit", "get 1 {R}", "exists {R}/{U}{P}"},
         {"{R}/{U}{P}/", "yes"}, ""},
        {"per-process part one over: the root stays set up",
         {"mkroot pid-over", "get 1 {R}", "get 2 {R}", "get 0 <null>"}, {"null", "null", "{R}/{U}"},
         "Panic: temporary root {R}/{U} leaves no room for a per-process directory within " +
             std::to_string(260 + 1 + std::to_string(geteuid()).size()) +
             " characters; set TMPDIR to a shorter directory\n"},
    });
}

TEST(TempDir, ModesInEveryOrder) {
    run_cases({
        {"mode 2 first creates nothing", {"get 2 {B}", "exists {B}/{U}", "get 1 {B}", "get 2 {B}"},
         {"null", "no", "{B}/{U}{P}/", "{B}/{U}{P}/"}, ""},
        {"mode 2 after mode 1 does not create again",
         {"get 1 {B}", "exists {B}/{U}{P}", "rmdir {B}/{U}{P}", "get 2 {B}", "exists {B}/{U}{P}"},
         {"{B}/{U}{P}/", "yes", "ok", "{B}/{U}{P}/", "no"}, ""},
        {"mode 0 after mode 1 rewrites the same buffer",
         {"get 1 {B}", "keep", "rmdir {B}/{U}{P}", "get 0 {B}", "kept", "get 1 {B}", "exists {B}/{U}{P}"},
         {"{B}/{U}{P}/", "ok", "{B}/{U}", "{B}/{U}", "{B}/{U}{P}/", "no"}, ""},
        {"mode 0 first, then 2, then 1", {"get 0 {B}", "get 2 {B}", "get 1 {B}", "exists {B}/{U}{P}"},
         {"{B}/{U}", "null", "{B}/{U}{P}/", "yes"}, ""},
        {"other modes act as 1", {"get 7 {B}", "rmdir {B}/{U}{P}", "get -1 {B}", "exists {B}/{U}{P}"},
         {"{B}/{U}{P}/", "ok", "{B}/{U}{P}/", "no"}, ""},
        {"a later root is ignored", {"mkdir {B}/a", "get 0 {B}/a", "get 1 {B}/b", "exists {B}/b"},
         {"{B}/a/{U}", "{B}/a/{U}{P}/", "no"}, ""},
        {"an existing per-process directory is accepted", {"mkdir {B}/{N}", "mkdir {B}/{N}/{P}", "get 1 {B}"},
         {"{B}/{U}{P}/"}, ""},
    });
}

TEST(TempDir, UnsafeRootIsRefusedAndNothingCountsAsSetUp) {
    // After a refusal the next call sets the root up afresh, from its own root.
    const std::vector<std::string> retry = {"mkdir {B}/ok", "get 1 {B}/ok"};
    auto with_retry = [&](std::vector<std::string> steps) {
        steps.insert(steps.end(), retry.begin(), retry.end());
        return steps;
    };
    run_cases({
        {"a link", with_retry({"mkdir {B}/elsewhere", "symlink {B}/elsewhere {B}/{N}", "get 1 {B}",
                               "exists {B}/elsewhere/{P}"}),
         {"null", "no", "{B}/ok/{U}{P}/"}, "Panic: unsafe temporary root {B}/{N}: it is a symbolic link\n"},
        {"another owner", with_retry({"mkdir {B}/{N}", "chown {B}/{N}", "get 0 {B}"}),
         {"null", "{B}/ok/{U}{P}/"},
         "Panic: unsafe temporary root {B}/{N}: it belongs to another user\n"
         "Panic: {B}/{N} belongs to uid 65534 (nobody): this executable was built with --tmpdir {B}; "
         "build it with a directory of your own\n"},
        {"group bits", with_retry({"mkdir {B}/{N}", "chmod 0750 {B}/{N}", "get 0 {B}"}),
         {"null", "{B}/ok/{U}{P}/"}, "Panic: unsafe temporary root {B}/{N}: it is open to group or others\n"},
        {"other bits", with_retry({"mkdir {B}/{N}", "chmod 0701 {B}/{N}", "get 0 {B}"}),
         {"null", "{B}/ok/{U}{P}/"}, "Panic: unsafe temporary root {B}/{N}: it is open to group or others\n"},
        {"not a directory", with_retry({"touch {B}/{N}", "get 0 {B}"}), {"null", "{B}/ok/{U}{P}/"},
         "Panic: unsafe temporary root {B}/{N}: it is not a directory\n"},
        {"a root that cannot be created", with_retry({"get 0 {B}/missing"}), {"null", "{B}/ok/{U}{P}/"},
         "mkdir(\"{B}/missing/{U}\") failed, errno=2\n"
         "Panic: temporary root {B}/missing/{N} cannot be made: No such file or directory (in {B}/missing/); "
         "set TMPDIR to a directory of yours\n"},
    });
}

TEST(TempDir, ModesDoNotDependOnTheUmask) {
    // Created under a narrow umask, the directories still get their modes;
    // a root of ours found without owner rights gets them back.
    run_cases({
        {"umask 0777", {"umask 0777", "get 1 {B}", "mode {B}/{N}", "mode {B}/{N}/{P}"},
         {"{B}/{U}{P}/", "0700", "0700"}, ""},
        {"umask 0277", {"umask 0277", "get 1 {B}", "mode {B}/{N}", "mode {B}/{N}/{P}"},
         {"{B}/{U}{P}/", "0700", "0700"}, ""},
        {"umask 0177", {"umask 0177", "get 1 {B}", "mode {B}/{N}", "mode {B}/{N}/{P}"},
         {"{B}/{U}{P}/", "0700", "0700"}, ""},
        {"a root of ours left at 0500", {"mkdir {B}/{N}", "chmod 0500 {B}/{N}", "get 1 {B}", "mode {B}/{N}"},
         {"{B}/{U}{P}/", "0700"}, ""},
        {"a root of ours left at 0000", {"mkdir {B}/{N}", "chmod 0000 {B}/{N}", "get 0 {B}", "mode {B}/{N}"},
         {"{B}/{U}", "0700"}, ""},
    });
}

TEST(TempDir, TheRootsDirectoryMustNotBeOpenToRenames) {
    // Anyone may rename entries of a directory that is writable by others
    // and not sticky: such a directory is refused, a sticky one is not.
    run_cases({
        {"writable by others", {"mkdir {B}/p", "chmod 0777 {B}/p", "get 0 {B}/p", "exists {B}/p/{U}"},
         {"null", "no"},
         "Panic: unsafe temporary root {B}/p/{N}: the directory {B}/p/ is writable by others and not sticky\n"},
        {"writable by others and sticky", {"mkdir {B}/p", "chmod 01777 {B}/p", "get 0 {B}/p"}, {"{B}/p/{U}"}, ""},
        {"writable by the group only", {"mkdir {B}/p", "chmod 0770 {B}/p", "get 0 {B}/p"}, {"{B}/p/{U}"}, ""},
        {"the working directory", {"mkdir {B}/p", "chmod 0777 {B}/p", "cd {B}/p", "get 0 <empty>"}, {"null"},
         "Panic: unsafe temporary root {N}: the directory . is writable by others and not sticky\n"},
    });
}

TEST(TempDir, ARootOfAnotherUserFallsBackToTheRuntimeDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "handing a directory to another user needs root: skipped";
    // Another user's root (or link) where ours should be: with a private
    // $XDG_RUNTIME_DIR the root below it serves, said once; else the
    // refusal names the owner and what can be done.
    const std::string warning =
        "Warning: temporary root {B}/t/{N} belongs to uid 65534 (nobody); using {B}/run/{U} instead\n";
    const std::vector<std::string> taken = {"mkdir {B}/t", "mkdir {B}/t/{N}", "chown {B}/t/{N}"};
    auto with = [&](std::vector<std::string> steps) {
        steps.insert(steps.begin(), taken.begin(), taken.end());
        return steps;
    };
    run_cases({
        {"fallback", with({"mkdir {B}/run", "env XDG_RUNTIME_DIR {B}/run", "get 1 {B}/t", "get 0 {B}/t", "mode {B}/run/{N}"}),
         {"{B}/run/{U}{P}/", "{B}/run/{U}", "0700"}, warning},
        {"fallback for the system's root", with({"mkdir {B}/run", "env XDG_RUNTIME_DIR {B}/run", "env TMPDIR {B}/t", "get 0 <null>"}),
         {"{B}/run/{U}"}, warning},
        {"a link of another user", {"mkdir {B}/t", "symlink {B} {B}/t/{N}", "lchown {B}/t/{N}", "mkdir {B}/run",
                                    "env XDG_RUNTIME_DIR {B}/run", "get 0 {B}/t"},
         {"{B}/run/{U}"}, warning},
        {"a runtime directory open to others", with({"mkdir {B}/run", "chmod 0755 {B}/run", "env XDG_RUNTIME_DIR {B}/run",
                                                      "env TMPDIR {B}/t", "get 0 <null>", "exists {B}/run/{N}"}),
         {"null", "no"},
         "Panic: unsafe temporary root {B}/t/{N}: it belongs to another user\n"
         "Panic: {B}/t/{N} belongs to uid 65534 (nobody): set TMPDIR to a directory of your own and run again\n"},
        {"no runtime directory", with({"env TMPDIR {B}/t", "get 0 <null>"}), {"null"},
         "Panic: unsafe temporary root {B}/t/{N}: it belongs to another user\n"
         "Panic: {B}/t/{N} belongs to uid 65534 (nobody): set TMPDIR to a directory of your own and run again\n"},
    });
}

TEST(TempDir, PerProcessDirectoryThatCannotBeCreated) {
    zt::TempDir probe;
    if (!zt::set_immutable(probe.path(), true)) GTEST_SKIP() << "no immutable attribute on this file system";
    zt::set_immutable(probe.path(), false);
    // An immutable root refuses the new entry even to the superuser.
    run_cases({
        {"the root stays set up", {"mkdir {B}/{N}", "immutable {B}/{N}", "get 1 {B}", "get 2 {B}", "get 0 <null>"},
         {"null", "null", "{B}/{U}"}, "mkdir(\"{B}/{U}{P}/\") failed, errno=1\n"},
    });
}

}  // namespace
