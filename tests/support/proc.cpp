#include "proc.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace zt {

namespace {

std::vector<std::string> build_env(const RunOptions &opts) {
    std::map<std::string, std::string> env;
    if (!opts.clear_env) {
        for (char **e = environ; *e; ++e) {
            // Splits at the first '=', so "A=b=c" gives name A and value "b=c".
            const char *eq = strchr(*e, '=');
            if (!eq) continue;
            env[std::string(*e, eq - *e)] = eq + 1;
        }
    }
    // Removal comes before setting, so a name in both lists ends up set.
    for (const auto &name : opts.unset_env) env.erase(name);
    for (const auto &kv : opts.set_env) env[kv.first] = kv.second;
    std::vector<std::string> out;
    for (const auto &kv : env) out.push_back(kv.first + "=" + kv.second);
    return out;
}

// The monotonic clock keeps a change of the system time from moving a deadline.
double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

RunResult run(const std::string &path, const std::vector<std::string> &args, const RunOptions &opts) {
    RunResult r;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        r.err = "pipe failed";
        return r;
    }
    std::vector<std::string> env = build_env(opts);
    std::vector<char *> envp;
    // These pointers refer into the strings of env, which must not change or go away before
    // execve.
    for (auto &s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string a0 = opts.argv0.empty() ? path : opts.argv0;
    std::vector<char *> argv;
    argv.push_back(&a0[0]);
    std::vector<std::string> copies(args);
    for (auto &s : copies) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // dup2 leaves close-on-exec off on 0, 1 and 2, while the original pipe ends vanish at
        // execve.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        // Descriptor 2 is already the pipe, so this message reaches the caller in r.err, with
        // status 127.
        dprintf(2, "exec %s: %s\n", path.c_str(), strerror(errno));
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or the reads below would never see
    // end-of-file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    size_t written = 0;
    if (opts.stdin_data.empty()) {
        close(in[1]);
        in[1] = -1;
    } else {
        // A blocking write of large input could hang while the child itself blocks on a full
        // output pipe that nobody is draining.
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    double deadline = now_seconds() + opts.timeout_seconds;
    bool out_open = true, err_open = true;
    // A child may exit without reading its input; the write then fails with an error instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    // Ends when both streams reach end-of-file, so a descendant that still holds one open prolongs
    // the run up to the deadline.
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out[0], POLLIN, 0};
        if (err_open) fds[n++] = {err[0], POLLIN, 0};
        if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
        // Milliseconds, truncated: 0.0004 s left becomes 0 and counts as expired.
        int left = (int)((deadline - now_seconds()) * 1000);
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, n, left) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in[1]) {
                ssize_t w = write(in[1], opts.stdin_data.data() + written, opts.stdin_data.size() - written);
                if (w > 0) written += w;
                if (w < 0 || written == opts.stdin_data.size()) {
                    close(in[1]);
                    in[1] = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                if (fds[i].fd == out[0]) out_open = false;
                else err_open = false;
                continue;
            }
            (fds[i].fd == out[0] ? r.out : r.err).append(buf, got);
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    return r;
}

static std::string default_scratch_base() {
    const char *base = getenv("TMPDIR");
    return base && *base == '/' ? base : "/tmp";
}

TempDir::TempDir() : TempDir(default_scratch_base()) {}

TempDir::TempDir(const std::string &base) {
    std::string tmpl = base + "/zandrel-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "mkdtemp failed: " << strerror(errno);
        return;
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    if (::testing::Test::HasFailure()) {
        fprintf(stderr, "kept scratch directory %s\n", path_.c_str());
        return;
    }
    // Owner rights are restored first, because rm cannot empty a directory that its owner may not
    // write or search.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string read_file(const std::string &path) {
    std::string data;
    FILE *f = fopen(path.c_str(), "rb");
    // An unreadable file and an empty one both give "".
    if (!f) return data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    fclose(f);
    return data;
}

void write_file(const std::string &path, const std::string &data, int mode) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f != nullptr) << "cannot write " << path;
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    ASSERT_EQ(fclose(f), 0);
    // The umask limits the mode fopen creates with; chmod sets the exact one, also on an existing
    // file.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

bool exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link exists.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> dir_names(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool wait_until_lock_free(const std::string &path) {
    for (int i = 0; i < 500; ++i) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) close(fd);
        if (free) return true;
        usleep(10000);
    }
    return false;
}

std::string bin_dir() { return ZANDREL_BIN_DIR; }

std::string BackgroundRun::line(int timeout_ms) {
    std::string s;
    char c;
    for (;;) {
        pollfd p = {out, POLLIN, 0};
        // The timeout restarts for each byte; on expiry or end-of-file the partial line is
        // returned.
        if (poll(&p, 1, timeout_ms) <= 0) return s;
        if (read(out, &c, 1) != 1 || c == '\n') return s;
        s.push_back(c);
    }
}

int BackgroundRun::wait() {
    int st = 0;
    while (waitpid((pid_t)pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (out >= 0) close(out);
    // Keeps a second call from closing a descriptor number that may have been reused.
    out = -1;
    return st;
}

}  // namespace zt
