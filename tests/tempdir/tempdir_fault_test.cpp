// The temporary root and clean mode under attack and abuse: one
// whole-process case for each fault that the attack review of the
// temporary directories found (the rows below, by their names in that
// review). Every case runs real executables written by the real build
// tool, with the real interpreter library and real XS modules; the bound
// scripts report what they saw, and the harness checks statuses, output,
// the files left behind and the processes still running.
//
// Cases that need two users make them for themselves: "alice" and
// "mallory" exist only in a private copy of /etc/passwd mounted in a
// private mount namespace around each run, and only when the test runs as
// root (otherwise the case is skipped with a line). Cases whose programs
// start themselves or fork daemons run under a process limit and a time
// limit (as the unprivileged user nobody when the test runs as root, since
// the process limit does not bind root).
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "proc.h"
#include "bfs_names.h"

namespace {

const std::string kPlanted = ZT_PLANTED_LIBRARY;
const char kMd5OfX[] = "9dd4e461268c8034f5c8564e155c67a6";
/* The two users of the cases that need them, and the unprivileged user
   that limited runs use when the test runs as root. */
const unsigned kAlice = 61000, kMallory = 61001, kNobody = 65534;

bool is_root() { return geteuid() == 0; }

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Polls done every 10 ms for up to seconds; its last answer. */
bool wait_for(const std::function<bool()> &done, double seconds) {
    double end = now() + seconds;
    for (;;) {
        if (done()) return true;
        if (now() > end) return false;
        usleep(10000);
    }
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

std::string chomp(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

/* Lines of s, without their line ends. */
std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> v;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        v.push_back(s.substr(start, nl - start));
    if (start < s.size()) v.push_back(s.substr(start));
    return v;
}

/* Processes of uid now, for a process limit that leaves room above them. */
int processes_of(unsigned uid) {
    int n = 0;
    for (const std::string &name : zt::dir_names("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st;
        if (stat(("/proc/" + name).c_str(), &st) == 0 && st.st_uid == uid) ++n;
    }
    return n;
}

/* The processes whose executable is exe. */
std::vector<pid_t> processes_running(const std::string &exe) {
    std::vector<pid_t> found;
    char target[4096];
    for (const std::string &name : zt::dir_names("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, (size_t)n) == exe) found.push_back(std::stoi(name));
    }
    return found;
}

/* A tree levels deep of 200-character names below dir, made by descriptor
   (its paths are longer than any path the system accepts), with a file at
   the bottom. */
bool make_deep(const std::string &dir, int levels) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string name(200, 'n');
    for (int i = 0; i < levels && fd >= 0; ++i) {
        int next = -1;
        if (mkdirat(fd, name.c_str(), 0700) == 0) next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    if (fd < 0) return false;
    int f = openat(fd, "deepest", O_WRONLY | O_CREAT, 0600);
    close(fd);
    if (f < 0) return false;
    close(f);
    return true;
}

/* How one run of an executable is wrapped. */
struct How {
    unsigned uid = geteuid();   /* the user it runs as (another only when root) */
    bool named_users = false;   /* alice and mallory exist (private mount namespace) */
    bool limited = false;       /* under a process limit and a time limit */
    bool pid_one = false;       /* as pid 1 of a new pid namespace */
    std::string shell;          /* shell commands before the exec: "umask 0777", "exec 0<&-" */
    std::map<std::string, std::string> env;
    std::vector<std::string> unset_env;
    std::string cwd;
    int timeout = 60;
};

/* One case's world: a scratch directory, the user who runs the
   executables, the ROOT of their temporary root, a directory for what the
   scripts report, and the marker file that the planted library appends
   to. */
/* Whether every directory from / down to path lets other users through
   (the search bit for others). */
bool traversable_by_others(const std::string &path) {
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return false;
    std::string p = real;
    for (;;) {
        struct stat st;
        if (stat(p.empty() ? "/" : p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        if (p.empty()) return true;
        p.erase(p.rfind('/'));
    }
}

/* Where a world's scratch directory goes: below $TMPDIR when the other
   users of the cases can reach it there, else below the first of /tmp and
   /var/tmp that they can (a TMPDIR below a private directory, such as a
   home of mode 0700, is reached by no one else). */
std::string traversable_scratch_base() {
    const char *env = getenv("TMPDIR");
    std::vector<std::string> bases;
    if (env && *env == '/') bases.push_back(env);
    bases.push_back("/tmp");
    bases.push_back("/var/tmp");
    for (const std::string &b : bases)
        if (traversable_by_others(b) && access(b.c_str(), W_OK) == 0) return b;
    ADD_FAILURE() << "no temporary directory that other users can reach: TMPDIR, /tmp and /var/tmp are all private";
    return bases.front();
}

struct World {
    zt::TempDir scratch{traversable_scratch_base()};
    unsigned uid;
    std::string tmp, out, marker, passwd, group;

    explicit World(unsigned as_uid) : uid(as_uid) {
        chmod(scratch.path().c_str(), 0755);
        tmp = scratch.file("tmp");
        out = scratch.file("out");
        mkdir(tmp.c_str(), 0700);
        mkdir(out.c_str(), 0700);
        if (is_root()) {
            EXPECT_EQ(chown(tmp.c_str(), uid, uid), 0);
            EXPECT_EQ(chown(out.c_str(), uid, uid), 0);
        }
        marker = scratch.file("marker");
        zt::write_file(marker, "", 0666);
        chmod(marker.c_str(), 0666);
        passwd = scratch.file("passwd");
        group = scratch.file("group");
        zt::write_file(passwd, zt::read_file("/etc/passwd") +
                                   "alice:x:61000:61000::/nonexistent:/usr/sbin/nologin\n"
                                   "mallory:x:61001:61001::/nonexistent:/usr/sbin/nologin\n");
        zt::write_file(group, zt::read_file("/etc/group") + "alice:x:61000:\nmallory:x:61001:\n");
    }

    std::string root() const { return tmp + "/zdr-" + std::to_string(uid) + "/"; }

    /* Times the planted library was loaded so far. */
    int loads() const { return (int)lines(zt::read_file(marker)).size(); }

    /* `zandrel build` of script into scratch/name. */
    std::string build(const std::string &script, const std::string &name, bool clean,
                      std::vector<std::string> more = {}) {
        std::string src = scratch.file(name + ".pl");
        zt::write_file(src, script);
        std::string exe = scratch.file(name);
        std::vector<std::string> args = {"build", src, "-o", exe, "-M", "Digest::MD5"};
        if (clean) args.push_back("--clean");
        args.insert(args.end(), more.begin(), more.end());
        zt::RunResult r = zt::run(zt::bin_dir() + "/zandrel", args);
        EXPECT_EQ(r.status, 0) << r.err;
        return exe;
    }

    /* The same with --tmpdir tmp. */
    std::string build_here(const std::string &script, const std::string &name, bool clean) {
        return build(script, name, clean, {"--tmpdir", tmp});
    }

    How how() const {
        How h;
        h.uid = uid;
        h.env["ZT_MARKER"] = marker;
        h.env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0";
        h.unset_env.push_back("XDG_RUNTIME_DIR");
        return h;
    }

    /* The command line that runs exe with args as how says. */
    std::vector<std::string> command(const std::string &exe, const std::vector<std::string> &args,
                                     const How &how) const {
        std::vector<std::string> cmd = {exe};
        cmd.insert(cmd.end(), args.begin(), args.end());
        auto wrap = [&cmd](std::vector<std::string> head) {
            head.insert(head.end(), cmd.begin(), cmd.end());
            cmd = head;
        };
        if (!how.shell.empty()) wrap({"/bin/sh", "-c", how.shell + "; exec \"$0\" \"$@\""});
        if (how.limited) {
            int nproc = (is_root() ? 0 : processes_of(geteuid())) + 200;
            wrap({"/usr/bin/prlimit", "--nproc=" + std::to_string(nproc), "--"});
            if (!how.pid_one) wrap({"/usr/bin/timeout", "-s", "KILL", std::to_string(how.timeout)});
        }
        if (how.uid != geteuid()) {
            std::string id = std::to_string(how.uid);
            wrap({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
        }
        if (how.pid_one)
            wrap(is_root() ? std::vector<std::string>{"/usr/bin/unshare", "-p", "-f", "--mount-proc",
                                                      "--kill-child", "--"}
                           : std::vector<std::string>{"/usr/bin/unshare", "-r", "-p", "-f", "--mount-proc",
                                                      "--kill-child", "--"});
        if (how.named_users)
            wrap({"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c",
                  "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && shift 2 && exec \"$@\"",
                  "sh", passwd, group});
        return cmd;
    }

    zt::RunOptions options(const How &how) const {
        zt::RunOptions o;
        o.set_env = how.env;
        o.unset_env = how.unset_env;
        o.cwd = how.cwd;
        o.timeout_seconds = how.timeout + 10;
        return o;
    }

    zt::RunResult run(const std::string &exe, const How &how, const std::vector<std::string> &args = {}) const {
        std::vector<std::string> cmd = command(exe, args, how);
        std::vector<std::string> rest(cmd.begin() + 1, cmd.end());
        return zt::run(cmd[0], rest, options(how));
    }
};

/* A run in the background with its standard output on a pipe. */
using Started = zt::BackgroundRun;

Started start(const World &w, const std::string &exe, const How &how) {
    std::vector<std::string> cmd = w.command(exe, {}, how);
    Started s;
    int fds[2];
    if (pipe(fds) != 0) return s;
    s.pid = fork();
    if (s.pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        for (const auto &kv : how.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        for (const auto &name : how.unset_env) unsetenv(name.c_str());
        if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        for (std::string &a : cmd) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    s.out = fds[0];
    return s;
}

/* Makes dir and hands it to uid (when root). */
void make_dir_for(const std::string &dir, unsigned uid, int mode) {
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    if (is_root()) {
        ASSERT_EQ(chown(dir.c_str(), uid, uid), 0) << dir;
    }
    ASSERT_EQ(chmod(dir.c_str(), mode), 0) << dir;
}

/* The per-process directories (and their lock files) below root now. */
std::vector<std::string> clean_entries(const std::string &root) {
    std::vector<std::string> v;
    for (const std::string &n : zt::dir_names(root))
        if (n.find_first_of("0123456789") == 0) v.push_back(n);
    return v;
}

/* The interpreter libraries in shared directories (named by 32 hexadecimal
   digits) below root. */
size_t shared_libraries(const std::string &root) {
    size_t n = 0;
    for (const std::string &name : zt::dir_names(root))
        if (name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos &&
            exists(root + name + "/" BFS_NAME_LIBRARY))
            ++n;
    return n;
}

/* The script most cases run: one XS module, its answer on standard output. */
const char kXsScript[] =
    "use Digest::MD5;\n"
    "print Digest::MD5::md5_hex('x'), \"\\n\";\n";

std::string xs_answer() { return std::string(kMd5OfX) + "\n"; }

// ---- the rows ---------------------------------------------------------------

/* V1: the root checked by path and then used by path: a rename in the
   root's directory between the two loads what the renamer planted. The
   directory belongs to the attacker (mode 0755: nobody else may write in
   it, so the launcher's own test of the directory passes), who swaps the
   victim's root with a decoy in a tight loop (renameat2 RENAME_EXCHANGE).
   The decoy holds the planted library at the path of the interpreter
   library and of every XS object; it is open to others, so a launcher that
   checks it refuses it. 200 runs for root and 200 for a user: the planted
   library is never loaded, and every run either works or refuses with its
   line. Then a directory writable by others and not sticky is refused up
   front, a sticky one is not. */
void root_swap(bool user_victim) {
    if (user_victim && !is_root()) GTEST_SKIP() << "a second user needs root: skipped";
    unsigned victim = user_victim ? kAlice : geteuid();
    unsigned attacker = is_root() ? kMallory : geteuid();
    World w(victim);
    std::string parent = w.scratch.file("attacker");
    make_dir_for(parent, attacker, 0755);
    w.tmp = parent;
    std::string real = w.root();
    real.pop_back();
    make_dir_for(real, victim, 0700);
    std::string exe = w.build_here(kXsScript, "app", false);
    How how = w.how();
    zt::RunResult first = w.run(exe, how);
    ASSERT_EQ(first.out, xs_answer()) << first.err;

    std::string decoy = parent + "/decoy";
    make_dir_for(decoy, attacker, 0755);
    for (const std::string &sub : zt::dir_names(real)) {
        make_dir_for(decoy + "/" + sub, attacker, 0755);
        for (const std::string &file : zt::dir_names(real + "/" + sub)) {
            std::string planted = decoy + "/" + sub + "/" + file;
            zt::write_file(planted, zt::read_file(kPlanted), 0755);
            if (is_root()) {
                ASSERT_EQ(chown(planted.c_str(), attacker, attacker), 0);
            }
        }
    }

    pid_t swapper = fork();
    if (swapper == 0) {
        if (is_root() && (setgid(attacker) != 0 || setuid(attacker) != 0)) _exit(1);
        for (;;) syscall(SYS_renameat2, AT_FDCWD, real.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
    }
    const int runs = 200;
    int ran = 0, refused = 0, other = 0;
    std::string other_err;
    for (int i = 0; i < runs; ++i) {
        zt::RunResult r = w.run(exe, how);
        if (r.status == 0 && r.out == xs_answer())
            ++ran;
        else if (r.status == 1 && r.err.find("Panic: unsafe temporary root " + real + ": ") == 0)
            ++refused;
        else if (++other == 1)
            other_err = r.err;
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    if (mode_of(real) != 0700) syscall(SYS_renameat2, AT_FDCWD, real.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
    printf("V1 (%s): planted library loaded in %d of %d runs; %d ran, %d refused the swapped-in root, %d other\n",
           user_victim ? "a user" : "root", w.loads(), runs, ran, refused, other);
    EXPECT_EQ(w.loads(), 0);
    EXPECT_EQ(other, 0) << other_err;
    EXPECT_GT(ran, 0);

    // The root's directory writable by others: refused whatever it holds;
    // sticky, as /tmp is: used.
    struct Case {
        int mode;
        bool refused;
    } cases[] = {{0777, true}, {01777, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        World v(victim);
        ASSERT_EQ(chmod(v.tmp.c_str(), c.mode), 0);
        std::string app = v.build_here(kXsScript, "app", false);
        zt::RunResult r = v.run(app, v.how());
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Panic: unsafe temporary root " + v.tmp + "/zdr-" + std::to_string(victim) +
                                 ": the directory " + v.tmp + "/ is writable by others and not sticky\n"
                                 "Panic: Can't find temp dir for zandrel");
            EXPECT_FALSE(exists(v.root()));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, xs_answer());
        }
    }
}

/* B1: an exec'd image (of the same program or of another clean-mode
   program) keeps the process id; named by the process id alone, it reused
   the directory that the old image's reaper was removing. 30 runs of each:
   every run gives its answer, and nothing is left behind. */
void exec_keeps_pid() {
    World w(is_root() ? kNobody : geteuid());
    std::string self = w.build_here(
        "use Digest::MD5;\n"
        "if (!$ENV{ZT_EXECED}) { $ENV{ZT_EXECED} = 1; exec $0 or die \"exec: $!\\n\" }\n"
        "print Digest::MD5::md5_hex('x'), \"\\n\";\n",
        "self", true);
    std::string other = w.build_here(kXsScript, "other", true);
    std::string first = w.build_here(
        "use Digest::MD5;\n"
        "exec $ENV{ZT_OTHER} or die \"exec: $!\\n\";\n",
        "first", true);
    How how = w.how();
    how.limited = true;
    how.env["ZT_OTHER"] = other;
    for (const std::string &exe : {self, first}) {
        SCOPED_TRACE(exe);
        const int runs = 30;
        int failed = 0;
        std::string err;
        for (int i = 0; i < runs; ++i) {
            zt::RunResult r = w.run(exe, how);
            if ((r.status != 0 || r.out != xs_answer()) && ++failed == 1) err = r.err;
        }
        printf("B1 (%s): %d of %d runs failed\n", exe == self ? "exec of itself" : "exec of another", failed, runs);
        EXPECT_EQ(failed, 0) << err;
    }
    EXPECT_TRUE(wait_for([&] { return clean_entries(w.root()).empty(); }, 5.0))
        << "left: " << clean_entries(w.root()).size();
}

/* The clean-mode lifetime table (B2, B3, B4): a script that forks a child
   which outlives it. The child waits for the harness's go, then loads an
   XS module that the parent never loaded (so it must be extracted into the
   directory now), reports, and waits for the harness's end. Checked: the
   directory is there after the parent has gone, the later XS load
   succeeds, the directory is still there while the child runs, and it is
   gone soon after the child has ended. */
const char kLifetimeScript[] = R"PL(
$| = 1;
my $dir = Zandrel::get_temp_dir(1);
print "$dir\n";
my $pid = fork // die "fork: $!";
if ($pid) {
    print "parent $$\n";
    sleep 30 if $ENV{ZT_PARENT_WAITS};
    exit 0;
}
open STDOUT, '>', '/dev/null';
open STDERR, '>', "$ENV{ZT_OUT}/child.err";
require POSIX;
if ($ENV{ZT_DAEMON}) { POSIX::setsid(); exit 0 if fork }
if ($ENV{ZT_CLOSE_ALL}) { POSIX::close($_) for 3 .. 1023 }
exec '/bin/sleep', '3' if $ENV{ZT_EXEC};
sub wait_file { my $f = shift; for (1 .. 2000) { return if -e $f; select undef, undef, undef, 0.01 } }
wait_file("$ENV{ZT_OUT}/go");
my $md5 = eval { require Digest::MD5; Digest::MD5::md5_hex('x') } // "failed: $@";
open my $r, '>', "$ENV{ZT_OUT}/report.tmp" or die;
print $r "$$\n$md5\n", (-d $dir ? "present" : "gone"), "\n";
close $r;
rename "$ENV{ZT_OUT}/report.tmp", "$ENV{ZT_OUT}/report" or die;
wait_file("$ENV{ZT_OUT}/end");
)PL";

struct Lifetime {
    const char *what;
    std::map<std::string, std::string> env;
    bool kill_parent; /* SIGKILL to the parent, then another clean start sweeps */
};

void lifetime(const std::vector<Lifetime> &rows) {
    for (const Lifetime &row : rows) {
        SCOPED_TRACE(row.what);
        World w(is_root() ? kNobody : geteuid());
        std::string exe = w.build_here(kLifetimeScript, "app", true);
        std::string bystander = w.build_here("print qq(swept\\n);\n", "bystander", true);
        How how = w.how();
        how.limited = true;
        how.env["ZT_OUT"] = w.out;
        for (const auto &kv : row.env) how.env[kv.first] = kv.second;
        if (row.kill_parent) how.env["ZT_PARENT_WAITS"] = "1";
        Started s = start(w, exe, how);
        std::string dir = s.line();
        std::string parent = s.line();
        ASSERT_EQ(dir.rfind(w.root(), 0), 0u) << dir;
        ASSERT_EQ(parent.rfind("parent ", 0), 0u) << parent;
        if (row.kill_parent) {
            ASSERT_EQ(kill(std::stoi(parent.substr(7)), SIGKILL), 0);
            s.wait();
            // Another clean-mode start sweeps the root meanwhile.
            zt::RunResult r = w.run(bystander, how);
            EXPECT_EQ(r.out, "swept\n") << r.err;
        } else {
            s.wait();
        }
        if (row.env.count("ZT_EXEC")) {
            // A program that the child execs no longer runs the script: the
            // directory goes as soon as the script's processes have ended.
            bool gone = wait_for([&] { return !exists(dir); }, 2.5);
            printf("%s: directory gone while the exec'd program runs: %s\n", row.what, gone ? "yes" : "no");
            EXPECT_TRUE(gone) << dir << " stayed for an exec'd program";
            continue;
        }
        bool after_parent = is_dir(dir);
        EXPECT_TRUE(after_parent) << "gone with the parent: " << dir;
        zt::write_file(w.out + "/go", "");
        std::string report_path = w.out + "/report";
        ASSERT_TRUE(wait_for([&] { return exists(report_path); }, 20.0)) << zt::read_file(w.out + "/child.err");
        std::vector<std::string> report = lines(zt::read_file(report_path));
        ASSERT_EQ(report.size(), 3u);
        EXPECT_EQ(report[1], kMd5OfX) << "the later XS load";
        EXPECT_EQ(report[2], "present");
        pid_t child = std::stoi(report[0]);
        bool while_child = is_dir(dir);
        EXPECT_TRUE(while_child) << "gone while the child runs";
        zt::write_file(w.out + "/end", "");
        EXPECT_TRUE(wait_for([&] { return !alive(child); }, 10.0));
        bool gone_after = wait_for([&] { return !exists(dir); }, 5.0);
        EXPECT_TRUE(gone_after) << dir << " left after the last user";
        EXPECT_TRUE(wait_for([&] { return clean_entries(w.root()).empty(); }, 5.0));
        printf("%s: directory after the parent: %s; later XS load: %s; while the child runs: %s; "
               "gone after the last user: %s\n",
               row.what, after_parent ? "there" : "gone", report[1] == kMd5OfX ? "ok" : report[1].c_str(),
               while_child ? "there" : "gone", gone_after ? "yes" : "no");
    }
}

void parent_ends_first() {
    lifetime({
        {"a forked child runs on after its parent has exited", {}, false},
        {"a daemon (fork, exit, setsid, fork) keeps the directory until it ends", {{"ZT_DAEMON", "1"}}, false},
        {"a program that the child execs does not keep it", {{"ZT_EXEC", "1"}}, false},
    });
}

void parent_killed() {
    lifetime({
        {"the parent is killed while its child runs, and another start sweeps", {}, true},
        {"the same for a daemon", {{"ZT_DAEMON", "1"}}, true},
    });
}

void daemon_closes_descriptors() {
    lifetime({
        {"a daemon that closes descriptors 3..1023", {{"ZT_DAEMON", "1"}, {"ZT_CLOSE_ALL", "1"}}, false},
        {"a child that closes them while its parent is killed", {{"ZT_CLOSE_ALL", "1"}}, true},
    });
}

/* B6: a clean-mode program as pid 1 of a pid namespace (a container's
   entry point). A directory "1/" that it did not make, holding the planted
   library, is never used; and when a pid-1 run is killed (its reaper dies
   with the namespace, its directory stays), the next pid-1 run neither uses
   nor keeps that directory. */
void pid_one() {
    World w(geteuid());
    std::string exe = w.build_here(kXsScript, "app", true);
    std::string waits = w.build_here("$| = 1; print Zandrel::get_temp_dir(1), qq(\\n); sleep 30;\n", "waits", true);
    How how = w.how();
    how.pid_one = true;
    zt::RunResult probe = w.run("/bin/true", how);
    if (probe.status != 0) GTEST_SKIP() << "no pid namespace can be made here: skipped (" << probe.err << ")";
    // Without root the namespace comes with a user namespace, where the
    // program runs as its root: its temporary root is zdr-0.
    const std::string root = w.tmp + "/zdr-" + (is_root() ? std::to_string(w.uid) : std::string("0")) + "/";

    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    std::string planted_dir = root + "1";
    ASSERT_EQ(mkdir(planted_dir.c_str(), 0700), 0);
    zt::write_file(planted_dir + "/" BFS_NAME_LIBRARY, zt::read_file(kPlanted), 0755);
    zt::RunResult r = w.run(exe, how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, xs_answer());
    EXPECT_EQ(w.loads(), 0) << "the planted library in 1/ was loaded";

    Started s = start(w, waits, how);
    std::string dir = chomp(s.line());
    ASSERT_EQ(dir.rfind(root + "1", 0), 0u) << dir;
    // The program itself is the child of unshare, and pid 1 inside. The
    // namespace ends with it; its reaper may or may not get to the
    // directory first, so the reaper goes first here, as it would when the
    // whole container is killed at once.
    std::string children = zt::read_file("/proc/" + std::to_string(s.pid) + "/task/" + std::to_string(s.pid) + "/children");
    ASSERT_FALSE(children.empty());
    pid_t program = std::stoi(children);
    for (pid_t p : processes_running(waits))
        if (p != program) kill(p, SIGKILL);
    ASSERT_EQ(kill(program, SIGKILL), 0);
    s.wait();
    if (!is_dir(dir))
        GTEST_SKIP() << "the reaper removed the killed namespace's directory before it was killed itself: "
                        "the case's premise (a directory left behind) did not hold on this run";
    std::string name = dir.substr(root.size());
    name.pop_back();
    zt::write_file(dir + BFS_NAME_LIBRARY, zt::read_file(kPlanted), 0755);
    /* Every user has ended; the system may still be letting go of the
       killed run's address space (a memory-management worker that held it
       gives it back later), and with it of its lock: the case is the next
       run after that. */
    ASSERT_TRUE(zt::wait_until_lock_free(root + name + ".lock")) << "the killed run's lock is still held after 5 s";

    r = w.run(exe, how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, xs_answer());
    EXPECT_EQ(w.loads(), 0) << "the killed run's directory was used";
    EXPECT_FALSE(exists(dir)) << "the killed run's directory was not swept";
    EXPECT_FALSE(exists(root + name + ".lock"));
    EXPECT_TRUE(is_dir(planted_dir)) << "a directory of the old form whose pid runs stays";
}

/* B7: pid 1 of a pid namespace (a container's entry point) gets every
   orphan as its child, a double-forked helper included: a program that
   waits for its children (here: `wait` with none of its own) would meet
   the helper, or wait for it for good while the helper (the clean-mode
   reaper) waits for the program. There the launcher starts no helper: the
   shared first run flushes its files itself, clean mode removes its
   directory at the end and leaves the rest to the next start's sweep. */
void pid_one_waits() {
    const char script[] =
        "use Digest::MD5;\n"
        "my $p = wait;\n"
        "print Digest::MD5::md5_hex('x'), \" wait=$p\\n\";\n";
    const std::string answer = std::string(kMd5OfX) + " wait=-1\n";
    for (bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "clean mode" : "shared mode");
        World w(geteuid());
        std::string exe = w.build_here(script, "waits", clean);
        How how = w.how();
        how.pid_one = true;
        how.timeout = 20;
        zt::RunResult probe = w.run("/bin/true", how);
        if (probe.status != 0) GTEST_SKIP() << "no pid namespace can be made here: skipped (" << probe.err << ")";
        const std::string root = w.tmp + "/zdr-" + (is_root() ? std::to_string(w.uid) : std::string("0")) + "/";
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first run" : "second run");
            zt::RunResult r = w.run(exe, how);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, answer);
            EXPECT_EQ(zt::run("/usr/bin/find", {root, "-name", "*.tmp"}).out, "");
            if (clean)
                EXPECT_EQ(clean_entries(root), std::vector<std::string>{});
            else
                EXPECT_EQ(shared_libraries(root), 1u);
        }
    }
}

/* S1: standard descriptors closed when the program starts: 0, 1 and 2
   alone and together, shared and clean mode, three runs each. The script
   reports what its descriptors 0, 1 and 2 are: the harness's pipes, or
   for a closed one the null device that the launcher puts there at start
   (only where it finds the descriptor closed: one of the launcher's own
   descriptors there would show instead, and a file the program opens would
   take its place). It loads an XS module; the
   program ends with its own status (never by SIGPIPE), and clean mode
   leaves nothing. */
void closed_standard_descriptors() {
    World w(geteuid());
    const char script[] = R"PL(
use Digest::MD5;
open my $r, '>', $ENV{ZT_REPORT} or die "report: $!";
print $r join(' ', map { my $t = readlink("/proc/self/fd/$_") // 'none';
    $t eq '/dev/null' ? 'null' : $t =~ /^pipe:/ ? 'pipe' : $t } 0 .. 2), "\n";
print $r Digest::MD5::md5_hex('x'), "\n";
print $r Zandrel::get_temp_dir($ENV{ZT_CLEAN} ? 1 : 0), "\n";
close $r;
print "out\n";
)PL";
    std::string shared = w.build_here(script, "shared", false);
    std::string clean = w.build_here(script, "clean", true);
    const std::vector<std::vector<int>> closed = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    int failed = 0, runs = 0;
    for (const std::vector<int> &set : closed) {
        for (bool is_clean : {false, true}) {
            std::string shell, want;
            for (int fd = 0; fd <= 2; ++fd) {
                bool gone = std::find(set.begin(), set.end(), fd) != set.end();
                if (gone) shell += std::string(shell.empty() ? "" : "; ") + "exec " + std::to_string(fd) + (fd ? ">&-" : "<&-");
                want += std::string(fd ? " " : "") + (gone ? "null" : "pipe");
            }
            std::string what;
            for (int fd : set) what += std::to_string(fd);
            SCOPED_TRACE("closed " + what + (is_clean ? ", clean" : ", shared"));
            for (int i = 0; i < 3; ++i) {
                How how = w.how();
                how.shell = shell;
                std::string report = w.out + "/report-" + what + (is_clean ? "-clean" : "-shared") + std::to_string(i);
                how.env["ZT_REPORT"] = report;
                if (is_clean) how.env["ZT_CLEAN"] = "1";
                zt::RunResult r = w.run(is_clean ? clean : shared, how);
                ++runs;
                std::vector<std::string> got = lines(zt::read_file(report));
                bool ok = r.signal == 0 && r.status == 0 && got.size() == 3 && got[0] == want && got[1] == kMd5OfX &&
                          (r.out == (std::count(set.begin(), set.end(), 1) ? "" : "out\n"));
                if (ok && is_clean) ok = wait_for([&] { return !exists(got[2]); }, 2.0);
                if (!ok) ++failed;
                EXPECT_TRUE(ok) << "signal " << r.signal << " status " << r.status << " report [" << zt::read_file(report)
                                << "] out [" << r.out << "] err [" << r.err << "]";
            }
        }
    }
    printf("S1: %d of %d runs with closed standard descriptors failed\n", failed, runs);
}

/* R1: a narrow umask when the root is first made. The root (and what is
   made below it) gets the modes it needs whatever the umask: the run under
   the narrow umask itself works, the root is 0700, and a later run under
   umask 022 works. A root of ours found without owner rights is repaired.
   As an unprivileged user (nobody when the test runs as root), whom the
   modes bind. */
void narrow_umask() {
    const unsigned user = is_root() ? kNobody : geteuid();
    int failed = 0, runs = 0;
    for (const char *mask : {"0777", "0277", "0177"}) {
        for (bool clean : {false, true}) {
            SCOPED_TRACE(std::string("umask ") + mask + (clean ? ", clean" : ", shared"));
            World w(user);
            std::string exe = w.build_here(kXsScript, "app", clean);
            How narrow = w.how(), usual = w.how();
            narrow.shell = std::string("umask ") + mask;
            usual.shell = "umask 022";
            zt::RunResult first = w.run(exe, narrow);
            zt::RunResult later = w.run(exe, usual);
            runs += 2;
            failed += (first.out != xs_answer()) + (later.out != xs_answer());
            EXPECT_EQ(first.out, xs_answer()) << first.err;
            EXPECT_EQ(later.out, xs_answer()) << later.err;
            // A clean run served by memory files makes no root at all.
            if (clean && mode_of(w.root()) == -1) continue;
            EXPECT_EQ(mode_of(w.root()), 0700);
        }
    }
    for (int broken : {0500, 0300, 0000}) {
        SCOPED_TRACE(broken);
        World w(user);
        std::string exe = w.build_here(kXsScript, "app", false);
        make_dir_for(w.root(), user, broken);
        zt::RunResult r = w.run(exe, w.how());
        ++runs;
        failed += r.out != xs_answer();
        EXPECT_EQ(r.out, xs_answer()) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(mode_of(w.root()), 0700);
    }
    printf("R1: %d of %d runs under narrow umasks or with a damaged root failed\n", failed, runs);
}

/* R2: temporary files of writers that died. Fixtures in the directories
   of the interpreter library and of an XS object: the old form
   "<name>.<pid>.tmp" and the locked form of dead writers go, those of a
   live writer (locked by a process that runs) stay; then first runs killed
   at random moments of their writing leave nothing that the next run does
   not remove. */
void dead_writers() {
    World w(geteuid());
    std::string exe = w.build_here(kXsScript, "app", false);
    How how = w.how();
    ASSERT_EQ(w.run(exe, how).out, xs_answer());
    std::vector<std::string> dirs, files;
    for (const std::string &sub : zt::dir_names(w.root())) {
        if (sub.rfind("perl-", 0) == 0) continue;  // the link that $^X names: no writer's file
        for (const std::string &f : zt::dir_names(w.root() + sub)) {
            dirs.push_back(w.root() + sub + "/");
            files.push_back(f);
        }
    }
    ASSERT_EQ(dirs.size(), 2u) << "the library and one XS object";
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    // A live writer: holds the lock of its temporary file until killed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t live = fork();
    if (live == 0) {
        for (size_t i = 0; i < dirs.size(); ++i) {
            std::string p = dirs[i] + files[i] + "." + std::to_string(getpid()) + "-fedcba9876543210.tmp";
            int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0600);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        }
        if (write(ready[1], "r", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    std::vector<std::string> gone, kept;
    for (size_t i = 0; i < dirs.size(); ++i) {
        std::string base = dirs[i] + files[i];
        ASSERT_EQ(unlink(base.c_str()), 0);
        gone.push_back(base + "." + std::to_string(dead) + ".tmp");
        gone.push_back(base + "." + std::to_string(dead) + "-0123456789abcdef.tmp");
        kept.push_back(base + "." + std::to_string(live) + ".tmp");
        kept.push_back(base + "." + std::to_string(live) + "-fedcba9876543210.tmp");
        for (const std::string &f : {gone[gone.size() - 2], gone.back(), kept[kept.size() - 2]})
            zt::write_file(f, std::string(2048, 'x'));
    }
    zt::RunResult r = w.run(exe, how);
    EXPECT_EQ(r.out, xs_answer()) << r.err;
    for (const std::string &f : gone) EXPECT_FALSE(exists(f)) << f;
    for (const std::string &f : kept) EXPECT_TRUE(exists(f)) << f;
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
    // The live writer's files are now those of a dead one, beside files in
    // place: a run that writes nothing removes them too.
    for (size_t i = 0; i < dirs.size(); ++i) ASSERT_TRUE(exists(dirs[i] + files[i]));
    r = w.run(exe, how);
    EXPECT_EQ(r.out, xs_answer()) << r.err;
    for (const std::string &f : kept) EXPECT_FALSE(exists(f)) << f << " (beside the file in place)";

    // Real writers killed while they write.
    auto temps = [&] {
        int n = 0;
        for (const std::string &d : dirs)
            for (const std::string &f : zt::dir_names(d))
                if (f.size() > 4 && f.compare(f.size() - 4, 4, ".tmp") == 0) ++n;
        return n;
    };
    // A killed run's helper process (detached, so not waited for with the
    // run) may still be flushing a file it was handed, with that file's
    // lock held: its temporary file is still being written, not left. The
    // counts below are taken once no temporary file is locked.
    auto writers_done = [&] {
        return wait_for(
            [&] {
                for (const std::string &d : dirs)
                    for (const std::string &f : zt::dir_names(d)) {
                        if (f.size() <= 4 || f.compare(f.size() - 4, 4, ".tmp") != 0) continue;
                        int fd = open((d + f).c_str(), O_RDONLY | O_CLOEXEC);
                        if (fd < 0) continue;
                        bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
                        close(fd);
                        if (locked) return false;
                    }
                return true;
            },
            30);
    };
    // Dead writers' files where the file is missing: the run that writes
    // it removes them.
    for (size_t k = 0; k < dirs.size(); ++k) {
        unlink((dirs[k] + files[k]).c_str());
        zt::write_file(dirs[k] + files[k] + "." + std::to_string(dead) + "-0123456789abcdef.tmp", "x");
    }
    r = w.run(exe, how);
    EXPECT_EQ(r.out, xs_answer()) << r.err;
    EXPECT_EQ(temps(), 0);
    int left_by_kills = 0, left_after = 0;
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i) {
        for (size_t k = 0; k < dirs.size(); ++k) unlink((dirs[k] + files[k]).c_str());
        Started s = start(w, exe, how);
        usleep((useconds_t)(2000 + (i % 10) * 3000));
        kill(s.pid, SIGKILL);
        s.wait();
        EXPECT_TRUE(writers_done()) << "a temporary file stayed locked after its writer was killed";
        left_by_kills += temps() > 0;
        r = w.run(exe, how);
        EXPECT_EQ(r.out, xs_answer()) << r.err;
        EXPECT_TRUE(writers_done()) << "a temporary file stayed locked after the run";
        left_after += temps();
    }
    printf("R2: %d of %d killed first runs left temporary files; %d left after the next run\n", left_by_kills, rounds,
           left_after);
    EXPECT_EQ(left_after, 0);

    // The next run at once, while the killed run's helper may still hold
    // its file's lock (the next run cannot remove that one, and puts the
    // file in place itself); once no writer is left, the run after that
    // (which finds every file in place) leaves nothing.
    int raced = 0, left_later = 0;
    for (int i = 0; i < rounds; ++i) {
        for (size_t k = 0; k < dirs.size(); ++k) unlink((dirs[k] + files[k]).c_str());
        Started s = start(w, exe, how);
        usleep((useconds_t)(2000 + (i % 10) * 3000));
        kill(s.pid, SIGKILL);
        s.wait();
        r = w.run(exe, how);
        EXPECT_EQ(r.out, xs_answer()) << r.err;
        EXPECT_TRUE(writers_done()) << "a temporary file stayed locked after the runs";
        raced += temps() > 0;
        r = w.run(exe, how);
        EXPECT_EQ(r.out, xs_answer()) << r.err;
        left_later += temps();
    }
    printf("R2: %d of %d next runs started at once left temporary files; %d left after the run after\n", raced,
           rounds, left_later);
    EXPECT_EQ(left_later, 0);
}

/* R4: trees deeper than any path the system accepts (30 levels of
   200-character names): removed at the end of a clean run, by the reaper
   after a kill, and by the sweep when both are gone. */
void deep_trees() {
    World w(geteuid());
    std::string exe = w.build_here(R"PL(
$| = 1;
my $d = Zandrel::get_temp_dir(1);
chdir $d or die "chdir: $!";
for (1 .. 30) { mkdir 'n' x 200 or die "mkdir: $!"; chdir 'n' x 200 or die "chdir: $!" }
open my $f, '>', 'deepest' or die "deepest: $!";
close $f;
chdir '/';
print "$d\n";
kill 'KILL', $$ if $ENV{ZT_KILL};
)PL",
                                   "app", true);
    How how = w.how();
    zt::RunResult r = w.run(exe, how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "the end of the run removes it all";
    std::string dir = chomp(r.out);
    EXPECT_FALSE(exists(dir)) << dir;

    how.env["ZT_KILL"] = "1";
    r = w.run(exe, how);
    EXPECT_EQ(r.signal, SIGKILL);
    dir = chomp(r.out);
    ASSERT_EQ(dir.rfind(w.root(), 0), 0u);
    EXPECT_TRUE(wait_for([&] { return !exists(dir); }, 5.0)) << "the reaper removes it all: " << dir;

    // Leftovers that neither could remove: a directory of the old form
    // whose process is gone, and one of the locked form with its lock free.
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    std::string old_form = w.root() + std::to_string(dead);
    std::string locked_form = w.root() + std::to_string(dead) + "-0123456789abcdef";
    for (const std::string &d : {old_form, locked_form}) {
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        ASSERT_TRUE(make_deep(d, 30));
    }
    zt::write_file(locked_form + ".lock", "");
    how.env.erase("ZT_KILL");
    r = w.run(exe, how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(old_form));
    EXPECT_FALSE(exists(locked_form));
    EXPECT_FALSE(exists(locked_form + ".lock"));
}

/* R5: the reaper keeps no directory busy: its working directory is "/",
   its standard streams are the null device, and it ends with the program. */
void reaper_directory() {
    World w(geteuid());
    std::string exe = w.build_here(
        "$| = 1; print Zandrel::get_temp_dir(1), qq(\\n);\n"
        "for (1 .. 2000) { last if -e qq($ENV{ZT_OUT}/go); select undef, undef, undef, 0.01 }\n",
        "app", true);
    std::string work = w.scratch.file("work");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    How how = w.how();
    how.cwd = work;
    how.env["ZT_OUT"] = w.out;
    Started s = start(w, exe, how);
    std::string dir = s.line();
    ASSERT_EQ(dir.rfind(w.root(), 0), 0u);
    std::vector<pid_t> reapers;
    for (pid_t p : processes_running(exe))
        if (p != s.pid) reapers.push_back(p);
    ASSERT_EQ(reapers.size(), 1u);
    char target[4096];
    std::string proc = "/proc/" + std::to_string(reapers[0]);
    ssize_t n = readlink((proc + "/cwd").c_str(), target, sizeof target - 1);
    EXPECT_EQ(std::string(target, n > 0 ? (size_t)n : 0), "/") << "the reaper's working directory";
    for (int fd = 0; fd <= 2; ++fd) {
        n = readlink((proc + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        EXPECT_EQ(std::string(target, n > 0 ? (size_t)n : 0), "/dev/null") << fd;
    }
    zt::write_file(w.out + "/go", "");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_TRUE(wait_for([&] { return !alive(reapers[0]); }, 5.0)) << "the reaper stays";
    EXPECT_FALSE(exists(dir));
}

/* R7: another local user made the victim's root first (in a sticky
   directory, as /tmp is). With $XDG_RUNTIME_DIR private to the victim, the
   run goes on below it and says so once; otherwise the run stops with the
   refusal and a line naming the directory, its owner and what to do. */
void root_of_another_user() {
    if (!is_root()) GTEST_SKIP() << "a second user needs root: skipped";
    World w(kAlice);
    // Like /tmp: everyone's, sticky, so that alice cannot remove mallory's entry.
    ASSERT_EQ(chown(w.tmp.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(w.tmp.c_str(), 01777), 0);
    std::string taken = w.tmp + "/zdr-" + std::to_string(kAlice);
    std::string xdg = w.scratch.file("run-alice");
    make_dir_for(xdg, kAlice, 0700);
    std::string open_xdg = w.scratch.file("run-open");
    make_dir_for(open_xdg, kAlice, 0755);
    std::string system_root = w.build(kXsScript, "system", false);
    std::string set_root = w.build(kXsScript, "set", false, {"--tmpdir", w.tmp});
    const std::string owner = "uid 61001 (mallory)";
    struct Case {
        const char *what;
        bool link;        /* mallory's entry is a symbolic link, not a directory */
        std::string xdg;  /* $XDG_RUNTIME_DIR, or "" */
        bool from_setting;
        std::string err;  /* standard error ({T} the taken root) */
    } cases[] = {
        {"fallback to the runtime directory", false, xdg, false,
         "Warning: temporary root {T} belongs to " + owner + "; using " + xdg + "/zdr-61000/ instead\n"},
        {"a link, fallback", true, xdg, false,
         "Warning: temporary root {T} belongs to " + owner + "; using " + xdg + "/zdr-61000/ instead\n"},
        {"no runtime directory", false, "", false,
         "Panic: unsafe temporary root {T}: it belongs to another user\n"
         "Panic: {T} belongs to " + owner + ": set TMPDIR to a directory of your own and run again\n"
         "Panic: Can't find temp dir for zandrel"},
        {"a runtime directory open to others is no fallback", false, open_xdg, false,
         "Panic: unsafe temporary root {T}: it belongs to another user\n"
         "Panic: {T} belongs to " + owner + ": set TMPDIR to a directory of your own and run again\n"
         "Panic: Can't find temp dir for zandrel"},
        {"a link, no runtime directory", true, "", false,
         "Panic: unsafe temporary root {T}: it is a symbolic link\n"
         "Panic: {T} belongs to " + owner + ": set TMPDIR to a directory of your own and run again\n"
         "Panic: Can't find temp dir for zandrel"},
        {"the root named at build time", false, "", true,
         "Panic: unsafe temporary root {T}: it belongs to another user\n"
         "Panic: {T} belongs to " + owner + ": this executable was built with --tmpdir " + w.tmp +
             "; build it with a directory of your own\n"
         "Panic: Can't find temp dir for zandrel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rmdir(taken.c_str());
        unlink(taken.c_str());
        if (c.link) {
            ASSERT_EQ(symlink(w.scratch.file("elsewhere").c_str(), taken.c_str()), 0);
            ASSERT_EQ(lchown(taken.c_str(), kMallory, kMallory), 0);
        } else {
            make_dir_for(taken, kMallory, 0700);
        }
        How how = w.how();
        how.named_users = true;
        how.env["TMPDIR"] = w.tmp;
        if (!c.xdg.empty()) how.env["XDG_RUNTIME_DIR"] = c.xdg;
        zt::RunResult r = w.run(c.from_setting ? set_root : system_root, how);
        std::string want = c.err;
        for (size_t at; (at = want.find("{T}")) != std::string::npos;) want.replace(at, 3, taken);
        EXPECT_EQ(r.err, want);
        if (c.err.rfind("Warning:", 0) == 0) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, xs_answer());
            EXPECT_TRUE(is_dir(c.xdg + "/zdr-61000"));
        } else {
            EXPECT_EQ(r.status, 1);
        }
    }
}

struct Row {
    const char *id;
    const char *fault;
    void (*run)();
};

const Row kRows[] = {
    {"V1_root", "the root is checked by path and used by path: a swap loads a planted library (root)",
     [] { root_swap(false); }},
    {"V1_user", "the same for a user", [] { root_swap(true); }},
    {"B1", "an exec'd clean-mode image reuses <root><pid>/ while the old image's reaper removes it", exec_keeps_pid},
    {"B2", "the parent exiting first removes the directory while a forked child still runs", parent_ends_first},
    {"B3", "the stale sweep tests kill(pid, 0) on the directory's name only", parent_killed},
    {"B4", "the reaper takes end-of-file on its channel as the program's end", daemon_closes_descriptors},
    {"B6", "pid 1 of a pid namespace reuses 1/ and loads what it holds", pid_one},
    {"B7", "pid 1 of a pid namespace has the launcher's helpers as children: a program's wait() waits for them",
     pid_one_waits},
    {"S1", "with a standard descriptor closed the reaper's channel kills the program", closed_standard_descriptors},
    {"R1", "under a narrow umask the root is made unusable for good", narrow_umask},
    {"R2", "a first run killed mid-write leaves temporary files that nothing removes", dead_writers},
    {"R4", "removal builds paths in a fixed buffer: deep entries stay", deep_trees},
    {"R5", "the reaper keeps its start directory as working directory", reaper_directory},
    {"R7", "a root made first by another user blocks the victim for good", root_of_another_user},
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.id; }

class Fault : public ::testing::TestWithParam<Row> {};

TEST_P(Fault, Holds) {
    RecordProperty("fault", GetParam().fault);
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(Table, Fault, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.id); });

}  // namespace
