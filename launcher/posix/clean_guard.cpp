// POSIX clean mode: nothing left behind, whatever the process does.
//
// - A forked child inherits the launcher's state; only the process that set
//   the per-process directory up may unload and remove it (owner_pid).
// - A process that ends by a signal, by exec or by _exit never reaches
//   end_script. A reaper process holds the read end of a pipe whose write end
//   only the launcher holds (close-on-exec, so an exec closes it too); when
//   the read end sees end of file the launcher is gone, and the reaper
//   removes the directory with rmtree and exits. It is started through an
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

/* The reaper's whole life: wait for end of file, remove dir if it is still
   the directory that was set up (a process id can be reused), exit. */
[[noreturn]] void reaper(int read_end, const char *dir, dev_t dev, ino_t ino) {
    setsid();
    static const int quiet[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2};
    for (int s : quiet) signal(s, SIG_IGN);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    int keep = read_end;
    if (keep != 3) {
        keep = dup2(read_end, 3);
        if (keep < 0) _exit(1);
    }
    closefrom(4);
    char buf[64];
    for (;;) {
        ssize_t n = read(keep, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 && errno != EINTR) break;
    }
    struct stat st;
    if (lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev && st.st_ino == ino) rmtree(dir);
    _exit(0);
}

/* Starts the reaper for dir; the write end stays open in this process for
   the rest of its life. */
void start_reaper(const char *dir) {
    struct stat st;
    if (lstat(dir, &st) != 0) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_t mid = fork();
    if (mid == 0) {
        if (fork() == 0) reaper(fds[0], dir, st.st_dev, st.st_ino);
        _exit(0);
    }
    close(fds[0]);
    if (mid < 0) {
        close(fds[1]);
        return;
    }
    while (waitpid(mid, NULL, 0) < 0 && errno == EINTR) {
    }
    /* fds[1] is kept: its closing, at whatever end, is the reaper's signal. */
}

}  // namespace

void clean_guard_dir_set_up(const char *dir, size_t root_len) {
    pid_t self = getpid();
    owner_pid = self;
    if (!launch_settings.clean) return;
    sweep_stale(dir, root_len, self);
    start_reaper(dir);
}

int clean_guard_is_owner(void) { return owner_pid != 0 && owner_pid == getpid(); }
