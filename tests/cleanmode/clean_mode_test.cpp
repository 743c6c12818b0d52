// Clean mode on POSIX: the per-process directory goes away with the process
// that made it, whether the script returns, forks, is killed, execs another
// program or calls _exit, and directories of processes that died before
// anything could remove them go at the next clean-mode start.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "proc.h"

namespace {

bool is_dir(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* Waits up to `seconds` for path to disappear. */
bool gone_within(const std::string &path, double seconds) {
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (!zt::exists(path)) return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 > seconds) return false;
        usleep(10000);
    }
}

/* A process started in the background with its standard output on a pipe. */
using Child = zt::BackgroundRun;

Child start(const std::string &exe) {
    Child c;
    int fds[2];
    if (pipe(fds) != 0) return c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        /* The terminal's signals are the script's to take, as from a shell
           (also where this test runs with them ignored, as under nohup). */
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        execl(exe.c_str(), exe.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    c.out = fds[0];
    return c;
}

class CleanMode : public ::testing::Test {
protected:
    void SetUp() override {
        /* The interpreter's own allocations are not ours to account for, and
           every process here (launcher, forked children) inherits this. */
        setenv("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0", 1);
        tmp_ = scratch_.file("tmp");
        ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
    }

    std::string root() const { return tmp_ + "/zdr-" + std::to_string(geteuid()) + "/"; }

    /* Builds script with `zandrel build --clean` into scratch/<name>. */
    std::string build(const std::string &script, const std::string &name = "app",
                      const std::vector<std::string> &more = {}) {
        std::string src = scratch_.file(name + ".pl");
        zt::write_file(src, script);
        std::string exe = scratch_.file(name);
        std::vector<std::string> args = {"build", src, "-o", exe, "--clean", "--tmpdir", tmp_};
        args.insert(args.end(), more.begin(), more.end());
        zt::RunResult r = zt::run(zt::bin_dir() + "/zandrel", args);
        EXPECT_EQ(r.status, 0) << r.err;
        return exe;
    }

    /* The per-process directories (either form) and their lock files
       under the root right now. */
    std::vector<std::string> pid_dirs() const {
        std::vector<std::string> found;
        zt::RunResult r = zt::run("/usr/bin/find", {root(), "-mindepth", "1", "-maxdepth", "1", "-regextype",
                                                    "posix-extended", "-regex", ".*/[0-9]+(-[0-9a-f]{16})?(\\.lock)?"});
        size_t start = 0;
        for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
            found.push_back(r.out.substr(start, nl - start));
        return found;
    }

    zt::TempDir scratch_;
    std::string tmp_;
};

/* The script prints its per-process directory first (creating it when the
   interpreter library did not need it), then waits. */
const char kPrintDirThenWait[] =
    "$| = 1;\n"
    "print Zandrel::get_temp_dir(1), \"\\n\";\n"
    "sleep 30;\n"
    "print \"not killed\\n\";\n";

TEST_F(CleanMode, ForkedChildrenLeaveTheDirectoryToTheParent) {
    std::string exe = build(
        "my $d = Zandrel::get_temp_dir(1);\n"
        "open my $f, '>', \"${d}keep.txt\" or die \"write: $!\";\n"
        "print $f \"kept\\n\"; close $f;\n"
        "for (1 .. 3) {\n"
        "    my $pid = fork() // die \"fork: $!\";\n"
        "    exit 0 unless $pid;\n"
        "    waitpid($pid, 0);\n"
        "    die \"child $_ failed: $?\" if $?;\n"
        "}\n"
        "open $f, '<', \"${d}keep.txt\" or die \"lost after the children: $!\";\n"
        "print scalar <$f>;\n"
        "print \"$d\\n\";\n");
    zt::RunResult r = zt::run(exe, {});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t nl = r.out.find('\n');
    ASSERT_EQ(r.out.substr(0, nl), "kept") << r.out << r.err;
    std::string dir = r.out.substr(nl + 1);
    dir.pop_back();
    EXPECT_EQ(dir.rfind(root(), 0), 0u) << dir;
    EXPECT_TRUE(gone_within(dir, 1.0)) << dir;
}

TEST_F(CleanMode, KilledScriptLeavesNothingAndItsCallerSeesTheSignal) {
    /* Bundled, the directory exists before the interpreter does; thin, the
       script creates it while it runs. */
    std::string bundled = build(kPrintDirThenWait, "bundled");
    std::string thin = build(kPrintDirThenWait, "thin", {"--no-bundle-perl"});
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL})
    for (const std::string &exe : {bundled, thin}) {
        SCOPED_TRACE(std::string(strsignal(sig)) + " " + exe);
        Child c = start(exe);
        std::string dir = c.line();
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(is_dir(dir)) << dir;
        ASSERT_EQ(kill(c.pid, sig), 0);
        int st = c.wait();
        ASSERT_TRUE(WIFSIGNALED(st)) << "status " << st;
        EXPECT_EQ(WTERMSIG(st), sig);
        EXPECT_TRUE(gone_within(dir, 1.0)) << dir;
    }
}

TEST_F(CleanMode, ExecAndUnderscoreExitLeaveNothing) {
    struct Case {
        const char *what;
        const char *tail;
        int status;
    } cases[] = {
        {"exec", "exec '/bin/true' or die \"exec: $!\";\n", 0},
        {"_exit", "require POSIX; POSIX::_exit(7);\n", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string exe = build(std::string("$| = 1;\nprint Zandrel::get_temp_dir(1), \"\\n\";\n") + c.tail, c.what);
        zt::RunResult r = zt::run(exe, {});
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string dir = r.out.substr(0, r.out.find('\n'));
        ASSERT_EQ(dir.rfind(root(), 0), 0u) << r.out << r.err;
        EXPECT_TRUE(gone_within(dir, 1.0)) << dir;
    }
}

TEST_F(CleanMode, StaleDirectoriesOfDeadProcessesGoAtTheNextStart) {
    std::string exe = build("print \"ran\\n\";\n");
    /* The private root, as a run that needed it on disk set it up (a
       run on memory files makes none). */
    ASSERT_EQ(zt::run(exe, {}).status, 0);
    ASSERT_FALSE(zt::exists(root()));
    ASSERT_EQ(mkdir(root().c_str(), 0700), 0);

    /* A process id that no longer runs: a child that has been waited for. */
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    std::string stale = root() + std::to_string(dead);
    std::string live = root() + std::to_string(getpid());
    std::string other = root() + "not-a-pid";
    for (const std::string &d : {stale, live, other}) {
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
        zt::write_file(d + "/left.txt", "x");
    }
    ASSERT_EQ(mkdir((stale + "/sub").c_str(), 0700), 0);

    zt::RunResult r = zt::run(exe, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ran\n");
    EXPECT_FALSE(zt::exists(stale));
    EXPECT_TRUE(zt::exists(live + "/left.txt"));
    EXPECT_TRUE(zt::exists(other + "/left.txt"));
}

TEST_F(CleanMode, NormalRunLeavesNoDirectoryAndNoHelperBehind) {
    std::string exe = build("print \"hello\\n\"; exit 3;\n");
    zt::RunResult r = zt::run(exe, {});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "hello\n");
    EXPECT_EQ(r.err, "");
    /* The launcher itself removed its directory before it exited. */
    EXPECT_TRUE(pid_dirs().empty());
    /* The helper goes as soon as the launcher has: no process still runs the
       executable shortly after (a loaded machine may take a moment). */
    std::string running;
    for (int i = 0; i < 100; ++i) {
        running = zt::run("/usr/bin/pgrep", {"-f", exe}).out;
        if (running.empty()) break;
        usleep(20000);
    }
    EXPECT_EQ(running, "") << "still running";
}

}  // namespace
