/*
 * Runs test bodies in a forked process and offers two helpers, for text and for a file attribute,
 * that work in the caller. in_child keeps two channels apart: body's text returns through a pipe,
 * which the parent drains before it waits, and standard error collects in a temporary file, read
 * once the child has ended.
 */
#include "child.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zt {

ChildResult in_child(const std::function<std::string()> &body) {
    ChildResult r;
    int pipefd[2];
    FILE *errfile = tmpfile();
    if (!errfile || pipe(pipefd) != 0) {
        r.err = "in_child: no pipe or temporary file";
        return r;
    }
    // Text still buffered at the fork would exist in both processes and could be written twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        dup2(fileno(errfile), 2);
        std::string text = body();
        fflush(stderr);
        size_t off = 0;
        while (off < text.size()) {
            ssize_t w = write(pipefd[1], text.data() + off, text.size() - off);
            if (w <= 0) _exit(125);
            off += (size_t)w;
        }
        _exit(0);
    }
    r.pid = (int)pid;
    // While the parent held this end open, its read loop would never see end of file.
    close(pipefd[1]);
    char buf[4096];
    ssize_t got;
    while ((got = read(pipefd[0], buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) r.transcript.append(buf, (size_t)got);
    close(pipefd[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Death by signal maps above 128, so signal 9 gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    rewind(errfile);
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, errfile)) > 0) r.err.append(buf, n);
    fclose(errfile);
    return r;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    if (from.empty()) return s;
    // Resumes after the inserted text, so replacing "a" by "aa" ends.
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
    return s;
}

bool set_immutable(const std::string &path, bool on) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

}  // namespace zt
