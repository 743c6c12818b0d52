// POSIX clean mode: nothing left behind, whatever the process does.
//
// - A forked child inherits the launcher's state; only the process that set
//   the per-process directory up may unload and remove it (owner_pid).
// - A process that ends by a signal, by exec or by _exit never reaches
//   end_script. A reaper process, started before the interpreter library is
//   loaded (while the launcher is still small and quick to fork), holds the
//   read end of a pipe whose write end only the launcher holds (close-on-exec,
//   so an exec closes it too). Once the per-process directory is set up the
//   launcher writes its identity and path into the pipe; when the read end
//   sees end of file the launcher is gone, and the reaper removes that
//   directory with rmtree and exits. It is started through an
//   intermediate child that exits at once, so it is no child of the script's
//   process: the script's wait() never meets it and its exit status is
//   nobody's business. It leaves the session and ignores the terminal's
//   signals, so a Ctrl-C to the script's process group does not stop it, and
//   its standard streams are /dev/null, so it never holds the script's
//   output open.
// - Directories of processes that died before either could act are removed
//   at the next clean-mode start: a decimal name whose process no longer
//   exists (kill(pid, 0) answers ESRCH).
#include "clean_guard.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"
#include "zdhost.h"

namespace {

/* The process that set up the per-process directory; 0 until then. */
pid_t owner_pid = 0;

/* A name made only of decimal digits, as the per-process directories are;
   its value in *pid. */
bool decimal_name(const char *name, pid_t *pid) {
    if (!*name || strlen(name) > 10) return false;
    long long v = 0;
    for (const char *p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    if (v <= 0 || v > 0x7fffffff) return false;
    *pid = (pid_t)v;
    return true;
}

/* Removes every per-process directory below root whose process is gone.
   The root is private to this user (checked when it was set up), so every
   entry in it is one of ours. */
void sweep_stale(const char *root, size_t root_len, pid_t self) {
    char path[PLAT_PATH_MAX];
    if (root_len + 12 >= sizeof path) return;
    memcpy(path, root, root_len);
    path[root_len] = '\0';
    DIR *d = opendir(path);
    if (!d) return;
    for (struct dirent *de; (de = readdir(d)) != NULL;) {
        pid_t pid;
        if (!decimal_name(de->d_name, &pid) || pid == self) continue;
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        snprintf(path + root_len, sizeof path - root_len, "%s", de->d_name);
        struct stat st;
        if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) rmtree(path);
    }
    closedir(d);
}

/* What the launcher tells the reaper once the per-process directory is set
   up: the directory's identity (a process id can be reused, so the reaper
   removes only that very directory) and its path. One write, well under
   the pipe's atomic size. */
struct dir_record {
    uint64_t dev;
    uint64_t ino;
    uint32_t path_len;
    char path[PLAT_PATH_MAX];
};
const size_t RECORD_HEAD = offsetof(dir_record, path);

/* The write end of the reaper's pipe; -1 when no reaper runs. */
int reaper_fd = -1;

/* The reaper's whole life: read what the launcher says until end of file,
   then remove the directory it named, if it is still that directory, and
   exit. */
[[noreturn]] void reaper(int read_end) {
    setsid();
    static const int quiet[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2};
    for (int s : quiet) signal(s, SIG_IGN);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    int keep = read_end == 3 ? 3 : dup2(read_end, 3);
    if (keep < 0) _exit(1);
    closefrom(4);
    static dir_record rec;
    size_t got = 0;
    for (;;) {
        ssize_t n = read(keep, (char *)&rec + got, sizeof rec - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += (size_t)n;
        if (got == sizeof rec) got = 0; /* never sent: keep reading to the end */
    }
    if (got > RECORD_HEAD && rec.path_len < sizeof rec.path && got >= RECORD_HEAD + rec.path_len) {
        rec.path[rec.path_len] = '\0';
        struct stat st;
        if (lstat(rec.path, &st) == 0 && S_ISDIR(st.st_mode) && (uint64_t)st.st_dev == rec.dev &&
            (uint64_t)st.st_ino == rec.ino)
            rmtree(rec.path);
    }
    _exit(0);
}

}  // namespace

void clean_guard_start(void) {
    if (reaper_fd >= 0) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_t mid = fork();
    if (mid == 0) {
        if (fork() == 0) reaper(fds[0]);
        _exit(0);
    }
    close(fds[0]);
    if (mid < 0) {
        close(fds[1]);
        return;
    }
    while (waitpid(mid, NULL, 0) < 0 && errno == EINTR) {
    }
    /* Kept open for the rest of the process: its closing, at whatever end,
       is the reaper's signal. */
    reaper_fd = fds[1];
}

void clean_guard_dir_set_up(const char *dir, size_t root_len) {
    pid_t self = getpid();
    owner_pid = self;
    if (!launch_settings.clean) return;
    sweep_stale(dir, root_len, self);
    struct stat st;
    size_t len = strlen(dir);
    if (reaper_fd < 0 || len >= PLAT_PATH_MAX || lstat(dir, &st) != 0) return;
    dir_record rec;
    rec.dev = (uint64_t)st.st_dev;
    rec.ino = (uint64_t)st.st_ino;
    rec.path_len = (uint32_t)len;
    memcpy(rec.path, dir, len);
    size_t n = RECORD_HEAD + len;
    while (write(reaper_fd, &rec, n) < 0 && errno == EINTR) {
    }
}

int clean_guard_is_owner(void) { return owner_pid != 0 && owner_pid == getpid(); }
