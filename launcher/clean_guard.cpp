// Clean mode: nothing left behind, whatever the process does.
//
// - A forked child inherits the launcher's state; only the process that set
//   the per-process directory up may unload and remove it (owner_pid).
// - A process that ends by a signal, by exec or by _exit never reaches
//   end_script. A reaper, a helper process started before the interpreter
//   library is loaded (while the launcher is still small and quick to fork),
//   holds the read end of a channel whose write end only the launcher holds
//   (plat_helper_start). Once the per-process directory is set up the
//   launcher writes its identity and path into the channel; when the read
//   end sees end of file the launcher is gone, and the reaper removes that
//   directory with rmtree and exits.
// - Directories of processes that died before either could act are removed
//   at the next clean-mode start: a decimal name whose process no longer
//   exists.
// Where no helper can be started (Windows), end_script alone removes the
// directory and nothing is swept.
#include "clean_guard.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dir_enum.h"
#include "platform.h"
#include "rmtree.h"

namespace {

/* The process that set up the per-process directory; 0 until then. */
int owner_pid = 0;

/* The write end of the reaper's channel; -1 when no reaper runs. */
int reaper_fd = -1;

/* A name made only of decimal digits, as the per-process directories are;
   its value in *pid. */
bool decimal_name(const char *name, int *pid) {
    if (!*name || strlen(name) > 10) return false;
    long long v = 0;
    for (const char *p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    if (v <= 0 || v > 0x7fffffff) return false;
    *pid = (int)v;
    return true;
}

/* Removes every per-process directory below root whose process is gone.
   The root is private to this user (checked when it was set up), so every
   entry in it is one of ours. */
void sweep_stale(const char *root, size_t root_len, int self) {
    char path[PLAT_PATH_MAX];
    if (root_len + 12 >= sizeof path) return;
    memcpy(path, root, root_len);
    path[root_len] = '\0';
    dir_enum *d = dir_open(path);
    if (!d) return;
    for (dir_enum *e; (e = dir_read(d)) != NULL;) {
        int pid;
        if (!decimal_name(e->entry_name, &pid) || pid == self) continue;
        if (!dir_entry_is_real_directory(e->entry_attributes) || plat_process_alive(pid)) continue;
        snprintf(path + root_len, sizeof path - root_len, "%s", e->entry_name);
        rmtree(path);
    }
    dir_close(d);
}

/* What the launcher tells the reaper once the per-process directory is set
   up: the directory's identity (a process id can be reused, so the reaper
   removes only that very directory) and its path. One write. */
struct dir_record {
    uint64_t dev;
    uint64_t ino;
    uint32_t path_len;
    char path[PLAT_PATH_MAX];
};
const size_t RECORD_HEAD = offsetof(dir_record, path);

/* The reaper's whole life: read what the launcher says until end of file,
   then remove the directory it named, if it is still that directory. */
[[noreturn]] void reaper(int read_end) {
    static dir_record rec;
    size_t got = 0;
    for (;;) {
        int n = plat_read(read_end, (char *)&rec + got, (unsigned)(sizeof rec - got));
        if (n <= 0) break;
        got += (size_t)n;
        if (got == sizeof rec) got = 0; /* never sent: keep reading to the end */
    }
    if (got > RECORD_HEAD && rec.path_len < sizeof rec.path && got >= RECORD_HEAD + rec.path_len) {
        rec.path[rec.path_len] = '\0';
        uint64_t dev, ino;
        if (plat_dir_identity(rec.path, &dev, &ino) == 0 && dev == rec.dev && ino == rec.ino)
            rmtree(rec.path);
    }
    plat_exit_now(0);
}

}  // namespace

void clean_guard_start(void) {
    if (reaper_fd >= 0) return;
    int fd = -1;
    int role = plat_helper_start(&fd);
    if (role == 1) reaper(fd);
    /* Kept open for the rest of the process: its closing, at whatever end,
       is the reaper's signal. */
    if (role == 0) reaper_fd = fd;
}

void clean_guard_dir_set_up(const char *dir, size_t root_len) {
    int self = plat_getpid();
    owner_pid = self;
    if (reaper_fd < 0) return;
    sweep_stale(dir, root_len, self);
    size_t len = strlen(dir);
    dir_record rec;
    if (len >= sizeof rec.path || plat_dir_identity(dir, &rec.dev, &rec.ino) != 0) return;
    rec.path_len = (uint32_t)len;
    memcpy(rec.path, dir, len);
    plat_write_all(reaper_fd, &rec, RECORD_HEAD + len);
}

int clean_guard_is_owner(void) { return owner_pid != 0 && owner_pid == plat_getpid(); }
