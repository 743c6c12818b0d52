// Start-up timing of two commands side by side, for the start-up benches.
//
//   startup_pairs time [OPTIONS] -- A ARGS... -- B ARGS...
//   startup_pairs watch DIR -- CMD ARGS...
//
// time: runs A once and B once and compares what they print (a command that
// fails or prints something else ends the measurement with a FAIL line),
// then runs the pair A, B again and again, alternating, so that a machine
// whose speed drifts moves both commands of a pair alike. Reports the
// median of the pair ratios A/B, the median time of each, their quartiles,
// and the same for user-mode instruction counts (the counter that
// `perf stat -e instructions:u` reads, opened here with perf_event_open and
// inherited by the children of each command) in a separate series, so that
// counting costs nothing in the timed runs. The last line is for scripts:
//   RESULT LABEL A_MS B_MS RATIO RATIO_Q1 RATIO_Q3 A_MINSTR B_MINSTR INSTR_RATIO
// with "-" where no instruction counter could be opened.
//
//   --pairs N     timed pairs (default 30)
//   --warmup N    untimed pairs first (default 3)
//   --counts N    counted pairs (default 10; 0 skips counting)
//   --empty DIR   remove DIR with everything in it before every run of A
//                 (outside the timed interval): A's first run on an empty cache
//   --empty-both  with --empty, remove DIR before every run of B too: two
//                 first runs side by side (a new launcher against an old one)
//   --label NAME  the name in the RESULT line (default "A/B")
//
// watch: runs CMD once while watching DIR and the directories created below
// it with inotify, then lists what was created or moved in below DIR and
// what is left there afterwards. Every entry made in DIR itself is seen; in
// a new directory, what is made before its watch is in place can be missed,
// so deeper entries are a lower bound. The last line is
//   WATCH CREATED_COUNT LEFT_COUNT ran|failed
//
// Commands are run directly (no shell), with the environment of this
// program, standard input from /dev/null and their output discarded in the
// timed and counted runs.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

extern char **environ;

namespace {

[[noreturn]] __attribute__((format(printf, 1, 2))) void die(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("startup_pairs: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    exit(2);
}

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* The q-quantile (0..1) of v by linear interpolation; v is not empty. */
double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    double pos = q * (double)(v.size() - 1);
    size_t lo = (size_t)pos;
    size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - (double)lo);
}

double median(const std::vector<double> &v) { return quantile(v, 0.5); }

typedef std::vector<char *> command; /* argv, null-terminated */

std::string describe_status(int status) {
    char buf[64];
    if (WIFEXITED(status))
        snprintf(buf, sizeof buf, "exit status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(buf, sizeof buf, "killed by signal %d", WTERMSIG(status));
    else
        snprintf(buf, sizeof buf, "status %#x", status);
    return buf;
}

int remove_one(const char *path, const struct stat *, int, struct FTW *) {
    if (remove(path) != 0 && errno != ENOENT) die("cannot remove %s: %s", path, strerror(errno));
    return 0;
}

/* Removes dir with everything in it; a missing dir is fine. */
void empty_dir(const std::string &dir) {
    if (dir.empty()) return;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return;
    nftw(dir.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

int dev_null() {
    static int fd = -1;
    if (fd < 0 && (fd = open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) die("/dev/null: %s", strerror(errno));
    return fd;
}

/* Starts cmd with standard input from /dev/null and standard output and
   error to out_fd and err_fd; returns its pid. */
pid_t spawn(const command &cmd, int out_fd, int err_fd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, dev_null(), 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    pid_t pid;
    int rc = posix_spawn(&pid, cmd[0], &fa, nullptr, cmd.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) die("cannot start %s: %s", cmd[0], strerror(rc));
    return pid;
}

int wait_for(pid_t pid) {
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) die("waitpid: %s", strerror(errno));
    return status;
}

/* Runs cmd with output discarded; returns its wall time in milliseconds and
   ends the program when cmd fails (it passed the check run before). */
double timed_run(const command &cmd) {
    double t0 = now_ms();
    int status = wait_for(spawn(cmd, dev_null(), dev_null()));
    double t1 = now_ms();
    if (status != 0) die("%s failed during the measurement: %s", cmd[0], describe_status(status).c_str());
    return t1 - t0;
}

std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    return s;
}

struct captured {
    int status;
    std::string out, err;
};

captured capture_run(const command &cmd) {
    char out_name[] = "/tmp/startup_pairs.XXXXXX", err_name[] = "/tmp/startup_pairs.XXXXXX";
    int out = mkstemp(out_name), err = mkstemp(err_name);
    if (out < 0 || err < 0) die("mkstemp: %s", strerror(errno));
    unlink(out_name);
    unlink(err_name);
    captured c;
    c.status = wait_for(spawn(cmd, out, err));
    c.out = read_all(out);
    c.err = read_all(err);
    close(out);
    close(err);
    return c;
}

/* Standard error on one line: its lines joined by " | ". */
std::string one_line(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    if (s.empty()) return "(nothing on standard error)";
    for (size_t at; (at = s.find('\n')) != std::string::npos;) s.replace(at, 1, " | ");
    return s;
}

/* ---- instruction counts ---------------------------------------------- */

/* Opens the user-mode instruction counter on pid, inherited by its
   children and started at its exec; -1 with errno when it cannot. */
int open_counter(pid_t pid) {
    perf_event_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.enable_on_exec = 1;
    attr.inherit = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return (int)syscall(SYS_perf_event_open, &attr, pid, -1, -1, PERF_FLAG_FD_CLOEXEC);
}

/* Runs cmd under the counter; returns its user-mode instructions, or -1
   after putting the reason in *why when no counter can be opened. */
double counted_run(const command &cmd, std::string *why) {
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) die("pipe: %s", strerror(errno));
    pid_t pid = fork();
    if (pid < 0) die("fork: %s", strerror(errno));
    if (pid == 0) {
        char c;
        close(go[1]);
        if (read(go[0], &c, 1) != 1) _exit(127);
        dup2(dev_null(), 0);
        dup2(dev_null(), 1);
        dup2(dev_null(), 2);
        execve(cmd[0], cmd.data(), environ);
        _exit(127);
    }
    close(go[0]);
    int fd = open_counter(pid);
    if (fd < 0) *why = strerror(errno);
    char c = fd < 0 ? 'n' : 'y';
    if (write(go[1], &c, 1) != 1) die("cannot start %s", cmd[0]);
    close(go[1]);
    int status = wait_for(pid);
    if (status != 0) die("%s failed during counting: %s", cmd[0], describe_status(status).c_str());
    if (fd < 0) return -1;
    uint64_t count = 0;
    ssize_t n = read(fd, &count, sizeof count);
    close(fd);
    if (n != (ssize_t)sizeof count || count == 0) {
        *why = n != (ssize_t)sizeof count ? "the counter could not be read" : "the counter counted nothing";
        return -1;
    }
    return (double)count;
}

/* ---- time ----------------------------------------------------------- */

struct series {
    std::vector<double> a, b, ratio;
};

void print_series(const char *what, const char *unit, double scale, const series &s, const char *na,
                  const char *nb) {
    printf("  %-12s %s %8.3f %s (quartiles %.3f-%.3f)   %s %8.3f %s (quartiles %.3f-%.3f)\n", what, na,
           median(s.a) * scale, unit, quantile(s.a, .25) * scale, quantile(s.a, .75) * scale, nb,
           median(s.b) * scale, unit, quantile(s.b, .25) * scale, quantile(s.b, .75) * scale);
    printf("  %-12s median of %zu pair ratios A/B: %.3f (quartiles %.3f-%.3f)\n", "", s.ratio.size(),
           median(s.ratio), quantile(s.ratio, .25), quantile(s.ratio, .75));
}

int to_count(const char *opt, const char *v) {
    char *end;
    long n = strtol(v, &end, 10);
    if (*v == '\0' || *end != '\0' || n < 0 || n > 1000000) die("%s wants a count, not '%s'", opt, v);
    return (int)n;
}

/* Splits argv at "--" into the commands that follow. */
std::vector<command> commands_after(int argc, char **argv, int i, size_t want) {
    std::vector<command> cmds;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            cmds.emplace_back();
            continue;
        }
        if (cmds.empty()) die("unknown option '%s'", argv[i]);
        cmds.back().push_back(argv[i]);
    }
    if (cmds.size() != want) die("expected %zu command(s), each after '--'", want);
    for (command &c : cmds) {
        if (c.empty()) die("empty command after '--'");
        if (strchr(c[0], '/') == nullptr) die("give the command '%s' with its path", c[0]);
        c.push_back(nullptr);
    }
    return cmds;
}

int cmd_time(int argc, char **argv) {
    int pairs = 30, warmup = 3, counts = 10;
    std::string empty, label = "A/B";
    bool empty_both = false;
    int i = 2;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        std::string o = argv[i];
        if (o == "--empty-both") {
            empty_both = true;
            continue;
        }
        if (i + 1 >= argc) die("%s wants a value", argv[i]);
        const char *v = argv[++i];
        if (o == "--pairs")
            pairs = std::max(1, to_count("--pairs", v));
        else if (o == "--warmup")
            warmup = to_count("--warmup", v);
        else if (o == "--counts")
            counts = to_count("--counts", v);
        else if (o == "--empty")
            empty = v;
        else if (o == "--label")
            label = v;
        else
            die("unknown option '%s'", o.c_str());
    }
    if (empty_both && empty.empty()) die("--empty-both wants --empty DIR");
    std::vector<command> cmds = commands_after(argc, argv, i, 2);
    const command &a = cmds[0], &b = cmds[1];
    const std::string empty_b = empty_both ? empty : std::string();

    empty_dir(empty);
    captured ca = capture_run(a);
    empty_dir(empty_b);
    captured cb = capture_run(b);
    printf("%s\n  A: %s\n  B: %s\n", label.c_str(), a[0], b[0]);
    if (ca.status != 0 || cb.status != 0 || ca.out != cb.out) {
        const captured &bad = ca.status != 0 ? ca : cb.status != 0 ? cb : ca;
        const char *who = ca.status != 0 || cb.status == 0 ? "A" : "B";
        std::string why = bad.status != 0 ? describe_status(bad.status) + ": " + one_line(bad.err)
                                          : "prints something other than B";
        printf("  %s fails: %s\n", who, why.c_str());
        printf("FAIL %s %s %s\n", label.c_str(), who, why.c_str());
        fflush(stdout);
        return 3;
    }

    series t;
    for (int k = 0; k < warmup + pairs; ++k) {
        empty_dir(empty);
        double ta = timed_run(a);
        empty_dir(empty_b);
        double tb = timed_run(b);
        if (k < warmup) continue;
        t.a.push_back(ta);
        t.b.push_back(tb);
        t.ratio.push_back(ta / tb);
    }
    print_series("wall", "ms", 1, t, "A", "B");

    series n;
    std::string why;
    for (int k = 0; k < counts && why.empty(); ++k) {
        empty_dir(empty);
        double na = counted_run(a, &why);
        empty_dir(empty_b);
        double nb = why.empty() ? counted_run(b, &why) : -1;
        if (!why.empty()) break;
        n.a.push_back(na);
        n.b.push_back(nb);
        n.ratio.push_back(na / nb);
    }
    if (!why.empty())
        printf("  instructions:u: not available (perf_event_open: %s)\n", why.c_str());
    else if (!n.a.empty())
        print_series("instr:u", "M", 1e-6, n, "A", "B");

    printf("RESULT %s %.4f %.4f %.4f %.4f %.4f", label.c_str(), median(t.a), median(t.b), median(t.ratio),
           quantile(t.ratio, .25), quantile(t.ratio, .75));
    if (n.a.empty() || !why.empty())
        printf(" - - -\n");
    else
        printf(" %.4f %.4f %.4f\n", median(n.a) * 1e-6, median(n.b) * 1e-6, median(n.ratio));
    return 0;
}

/* ---- watch ---------------------------------------------------------- */

struct watcher {
    int fd;
    std::string top;
    std::map<int, std::string> dirs; /* watch descriptor -> path below top ("" for top) */
    std::vector<std::string> created;

    void add(const std::string &rel) {
        std::string path = rel.empty() ? top : top + "/" + rel;
        int wd = inotify_add_watch(fd, path.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        if (wd >= 0) dirs[wd] = rel;
    }

    /* Reads the events waiting; returns false when there were none. */
    bool drain() {
        alignas(inotify_event) char buf[16384];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        for (char *p = buf; p < buf + n;) {
            inotify_event *e = (inotify_event *)p;
            p += sizeof(inotify_event) + e->len;
            auto d = dirs.find(e->wd);
            if (d == dirs.end() || e->len == 0) continue;
            std::string rel = d->second.empty() ? e->name : d->second + "/" + e->name;
            if (e->mask & IN_ISDIR) {
                created.push_back(rel + "/");
                add(rel);
            } else {
                created.push_back(rel);
            }
        }
        return true;
    }
};

std::vector<std::string> left_below(const std::string &top) {
    static std::vector<std::string> *found;
    static size_t top_len;
    std::vector<std::string> v;
    found = &v;
    top_len = top.size();
    nftw(
        top.c_str(),
        [](const char *path, const struct stat *, int, struct FTW *) {
            if (strlen(path) > top_len) found->push_back(path + top_len + 1);
            return 0;
        },
        16, FTW_PHYS);
    std::sort(v.begin(), v.end());
    return v;
}

int cmd_watch(int argc, char **argv) {
    if (argc < 3) die("watch wants a directory");
    std::string dir = argv[2];
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::vector<command> cmds = commands_after(argc, argv, 3, 1);
    watcher w;
    w.top = dir;
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0) die("inotify: %s", strerror(errno));
    w.add("");
    if (w.dirs.empty()) die("cannot watch %s: %s", dir.c_str(), strerror(errno));

    pid_t pid = spawn(cmds[0], dev_null(), dev_null());
    int status = 0;
    for (;;) {
        pollfd p = {w.fd, POLLIN, 0};
        poll(&p, 1, 1);
        while (w.drain()) {
        }
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) die("waitpid: %s", strerror(errno));
    }
    while (w.drain()) {
    }
    std::vector<std::string> left = left_below(dir);
    printf("%s under watch of %s: %s\n", cmds[0][0], dir.c_str(), describe_status(status).c_str());
    printf("  created below it (every entry of DIR itself, and at least these deeper): %zu", w.created.size());
    std::set<std::string> shown;
    for (const std::string &c : w.created)
        if (shown.insert(c).second && shown.size() <= 12) printf("%s %s", shown.size() == 1 ? ":" : ",", c.c_str());
    if (shown.size() > 12) printf(", ...");
    printf("\n  left below it afterwards: %zu", left.size());
    for (size_t k = 0; k < left.size() && k < 12; ++k) printf("%s %s", k ? "," : ":", left[k].c_str());
    printf("\nWATCH %zu %zu %s\n", w.created.size(), left.size(), status == 0 ? "ran" : "failed");
    return status == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 2 && strcmp(argv[1], "time") == 0) return cmd_time(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "watch") == 0) return cmd_watch(argc, argv);
    fprintf(stderr,
            "usage: startup_pairs time [--pairs N] [--warmup N] [--counts N] [--empty DIR [--empty-both]]"
            " [--label NAME] -- A ARGS... -- B ARGS...\n"
            "       startup_pairs watch DIR -- CMD ARGS...\n");
    return 2;
}
