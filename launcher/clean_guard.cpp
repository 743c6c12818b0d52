// Clean mode: nothing left behind, whatever the processes do, and nothing
// removed while a process still uses it.
//
// - Names: each per-process directory is "<pid>-<16 random hex digits>",
//   made with mkdir below the root's handle, so no other process, and no
//   image that this one execs, ever gets the same directory (an exec'd
//   clean-mode program makes its own; pid 1 of a fresh namespace never
//   meets its predecessor's).
// - Users: the lock file "<name>.lock" beside the directory is created
//   first and locked shared by the process that makes the directory. The
//   lock is held by a read-only mapping of the file, not by a descriptor,
//   so every forked child holds it too (daemons that fork and setsid
//   included: they keep the directory until they end), closing descriptors
//   does not drop it, and exec (another program: it no longer runs the
//   script) and the end of the process do. Nothing else can hold or fake
//   it, and a reused process id means nothing to it.
// - Removal: whoever removes a directory first takes the lock exclusively
//   without waiting; a remover that gets it knows that every user has
//   ended. It removes the directory, then the lock file. end_script in the
//   process that made the directory does this at once; the reaper, a helper
//   process started before the interpreter library loads (while the
//   launcher is small and quick to fork), does it once the channel it holds
//   reads end of file (the launcher and the children that kept the channel
//   have ended, exec'd or closed it) and then, waiting, once the lock is
//   free; every clean-mode start does it for the directories of others
//   whose lock it can take (the stale sweep).
// - A directory with no lock file was never in use under a lock (the lock
//   file comes first and goes last) and is removed by the sweep. Directories
//   named by the process id alone (made by earlier versions, or where the
//   platform has no locks) are swept when that process no longer exists.
// Where no helper can be started and no lock can be had (Windows), end_script
// alone removes the directory and nothing is swept.
#include "clean_guard.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dir_enum.h"
#include "platform.h"
#include "rmtree.h"
#include "tempdir.h"

namespace {

/* Longest name of a per-process directory: "<pid>-" and 16 hex digits. */
const size_t NAME_MAX_LEN = 10 + 1 + 16;
const char LOCK_SUFFIX[] = ".lock";

/* The process that set up the per-process directory; 0 until then. */
int owner_pid = 0;

/* The write end of the reaper's channel; -1 when no reaper runs. */
int reaper_fd = -1;

/* clean_guard_start has run. */
bool started = false;

/* This process's per-process directory: its name below the root ("" until
   it is made), whether it has a lock file, and this process's hold on that
   lock (null once end_script has dropped it). */
char dir_name[NAME_MAX_LEN + 1];
bool dir_locked = false;
void *hold = nullptr;

/* The forms of entry the sweep recognises below the root. */
enum name_form { NOT_OURS, PID_ONLY, PID_AND_RANDOM, LOCK_FILE };

name_form parse_name(const char *name, int *pid) {
    const char *p = name;
    long long v = 0;
    while (*p >= '0' && *p <= '9' && p - name < 10) v = v * 10 + (*p++ - '0');
    if (p == name || (*p >= '0' && *p <= '9') || v <= 0 || v > 0x7fffffff) return NOT_OURS;
    *pid = (int)v;
    if (*p == '\0') return PID_ONLY;
    if (*p++ != '-') return NOT_OURS;
    for (int i = 0; i < 16; ++i, ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return NOT_OURS;
    if (*p == '\0') return PID_AND_RANDOM;
    return strcmp(p, LOCK_SUFFIX) == 0 ? LOCK_FILE : NOT_OURS;
}

/* "<name>.lock" into lock (NAME_MAX_LEN + sizeof LOCK_SUFFIX bytes). */
void lock_name(const char *name, char *lock) { snprintf(lock, NAME_MAX_LEN + sizeof LOCK_SUFFIX, "%s%s", name, LOCK_SUFFIX); }

/* Removes the directory name below root, and its lock file, when its lock
   can be taken: at once, or with wait once every user has ended. false
   when a user remains (only without wait). */
bool remove_when_unused(plat_dir *root, const char *name, bool wait) {
    char lock[NAME_MAX_LEN + sizeof LOCK_SUFFIX];
    lock_name(name, lock);
    int claim = plat_lock_claim(root, lock, wait);
    if (claim < 0) {
        if (errno == EWOULDBLOCK) return false;
        /* No lock file: nothing ever held this directory under one. */
        if (errno == ENOENT && plat_entry_kind_in(root, name) == 'd') rmtree_in(root, name);
        return true;
    }
    if (plat_entry_kind_in(root, name) == 'd') rmtree_in(root, name);
    if (plat_entry_kind_in(root, name) == 0) plat_unlink_in(root, lock);
    plat_close(claim);
    return true;
}

/* Removes the per-process directories below root whose users have all
   ended, except own (this process's). The root is private to this user
   (checked when it was set up), so every entry in it is one of ours. */
void sweep_stale(plat_dir *root, const char *own, int self) {
    dir_enum *d = dir_open_in(root);
    if (!d) return;
    for (dir_enum *e; (e = dir_read(d)) != NULL;) {
        const char *name = e->entry_name;
        bool real_dir = dir_entry_is_real_directory(e->entry_attributes);
        int pid = 0;
        switch (parse_name(name, &pid)) {
        case PID_ONLY:
            if (real_dir && pid != self && strcmp(name, own) != 0 && !plat_process_alive(pid))
                rmtree_in(root, name);
            break;
        case PID_AND_RANDOM:
            if (real_dir && strcmp(name, own) != 0) remove_when_unused(root, name, false);
            break;
        case LOCK_FILE: {
            /* A lock file whose directory is gone (or not yet made): the
               claim tells a maker at work from a leftover. */
            char base[NAME_MAX_LEN + 1];
            snprintf(base, sizeof base, "%.*s", (int)(strlen(name) - (sizeof LOCK_SUFFIX - 1)), name);
            if (strcmp(base, own) != 0 && plat_entry_kind_in(root, base) == 0 && errno == ENOENT)
                remove_when_unused(root, base, false);
            break;
        }
        case NOT_OURS:
            break;
        }
    }
    dir_close(d);
}

/* What the launcher tells the reaper once a per-process directory is set
   up, together with a descriptor of the root: the directory's name, its
   identity (the reaper removes only that very directory) and whether it
   has a lock file. One message. */
struct dir_record {
    uint64_t dev;
    uint64_t ino;
    uint32_t locked;
    uint32_t name_len;
    char name[NAME_MAX_LEN + 1];
};

void tell_reaper(plat_dir *root, const char *name, bool locked) {
    if (reaper_fd < 0) return;
    dir_record rec;
    memset(&rec, 0, sizeof rec);
    size_t len = strlen(name);
    if (len >= sizeof rec.name || plat_dir_identity_in(root, name, &rec.dev, &rec.ino) != 0) return;
    rec.locked = locked;
    rec.name_len = (uint32_t)len;
    memcpy(rec.name, name, len);
    plat_send_dir(reaper_fd, root, &rec, sizeof rec);
}

/* The message that hands the reaper a memory file to keep open until it
   ends (clean_guard_keep). */
const char KEEP_MESSAGE[] = "keep";

/* The reaper's whole life: collect what the launcher (and forked children
   that made directories of their own) say until end of file, then remove
   each directory once its users have ended: those already free first, then
   the others, waiting for each in turn. The memory files it is handed stay
   open until it ends. */
[[noreturn]] void reaper(int channel) {
    const int MAX_DIRS = 16, MAX_KEPT = 16;
    static struct {
        plat_dir *root;
        dir_record rec;
    } seen[MAX_DIRS];
    int count = 0, kept = 0;
    for (;;) {
        plat_dir *root = nullptr;
        dir_record rec;
        int file = -1;
        int n = plat_recv_dir(channel, &root, &rec, sizeof rec, &file);
        if (file >= 0) {
            if (n == (int)sizeof KEEP_MESSAGE && memcmp(&rec, KEEP_MESSAGE, sizeof KEEP_MESSAGE) == 0 &&
                kept < MAX_KEPT)
                ++kept; /* held, not read: closed when the reaper ends */
            else
                plat_close(file);
        }
        if (n <= 0) {
            plat_dir_close(root);
            break;
        }
        if (file >= 0) continue;
        if (n != (int)sizeof rec || !root || rec.name_len >= sizeof rec.name || count == MAX_DIRS) {
            plat_dir_close(root); /* never sent: a later start sweeps what it would have named */
            continue;
        }
        rec.name[rec.name_len] = '\0';
        seen[count].root = root;
        seen[count].rec = rec;
        ++count;
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < count; ++i) {
            if (!seen[i].root) continue;
            const dir_record &rec = seen[i].rec;
            uint64_t dev, ino;
            bool same = plat_dir_identity_in(seen[i].root, rec.name, &dev, &ino) == 0 && dev == rec.dev &&
                        ino == rec.ino;
            if (!rec.locked) {
                if (same) rmtree_in(seen[i].root, rec.name);
            } else if (!remove_when_unused(seen[i].root, rec.name, pass == 1)) {
                continue;
            }
            plat_dir_close(seen[i].root);
            seen[i].root = nullptr;
        }
    }
    plat_exit_now(0);
}

/* Errors of the lock that mean the file system has no such locks. */
bool no_locks_here(int e) {
    return e == ENOSYS || e == ENOLCK || e == EOPNOTSUPP || e == EINVAL || e == ENODEV;
}

/* name and the separator into out (room characters at most). */
int write_name(char *out, int room, const char *name) {
    int len = (int)strlen(name);
    snprintf(out, NAME_MAX_LEN + 2, "%s%c", name, PLAT_SEP);
    if (len + 1 > room) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return len + 1;
}

}  // namespace

void clean_guard_start(void) {
    started = true;
    if (reaper_fd >= 0) return;
    int fd = -1;
    int role = plat_helper_start(&fd);
    if (role == 1) reaper(fd);
    /* Kept open for the rest of the process: its closing, at whatever end,
       is the reaper's signal to look at the locks. */
    if (role == 0) reaper_fd = fd;
}

int clean_guard_names_dirs(void) { return started; }

void clean_guard_keep(int fd) {
    if (reaper_fd >= 0 && fd >= 0) plat_send_file(reaper_fd, fd, KEEP_MESSAGE, sizeof KEEP_MESSAGE);
}

int clean_guard_make_dir(plat_dir *root, char *out, int room) {
    int self = plat_getpid();
    char name[NAME_MAX_LEN + 1];
    bool taken = false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char r[8];
        if (plat_random(r, sizeof r) != 0) break;
        snprintf(name, sizeof name, "%d-%02x%02x%02x%02x%02x%02x%02x%02x", self, r[0], r[1], r[2], r[3], r[4],
                 r[5], r[6], r[7]);
        int len = write_name(out, room, name);
        if (len < 0) return -1;
        char lock[NAME_MAX_LEN + sizeof LOCK_SUFFIX];
        lock_name(name, lock);
        void *h = plat_lock_hold(root, lock);
        if (!h) {
            if (errno == EEXIST || errno == EAGAIN) {
                taken = true;
                continue;
            }
            if (no_locks_here(errno)) break;
            return -1;
        }
        if (plat_mkdir_in(root, name) != 0) {
            int e = errno;
            plat_lock_release(h);
            plat_unlink_in(root, lock);
            if (e == EEXIST) {
                taken = true;
                continue;
            }
            errno = e;
            return -1;
        }
        hold = h;
        dir_locked = true;
        memcpy(dir_name, name, strlen(name) + 1);
        owner_pid = self;
        sweep_stale(root, name, self);
        tell_reaper(root, name, true);
        return len;
    }
    if (taken) {
        errno = EEXIST;
        return -1;
    }
    /* No lock to be had here: the process id names the directory, and it
       lives as long as the process that made it. */
    snprintf(name, sizeof name, "%d", self);
    int len = write_name(out, room, name);
    if (len < 0) return -1;
    if (plat_mkdir_in(root, name) != 0 && errno != EEXIST) return -1;
    clean_guard_dir_set_up(root, name);
    return len;
}

int clean_guard_is_dir_name(const char *name) {
    int pid = 0;
    name_form form = parse_name(name, &pid);
    return form == PID_ONLY || form == PID_AND_RANDOM;
}

void clean_guard_sweep(void) {
    plat_dir *root = temp_root_handle();
    if (root) sweep_stale(root, "", plat_getpid());
}

void clean_guard_dir_set_up(plat_dir *root, const char *name) {
    int self = plat_getpid();
    owner_pid = self;
    snprintf(dir_name, sizeof dir_name, "%s", name);
    dir_locked = false;
    if (reaper_fd < 0) return;
    sweep_stale(root, name, self);
    tell_reaper(root, name, false);
}

int clean_guard_is_owner(void) { return owner_pid != 0 && owner_pid == plat_getpid(); }

int clean_guard_remove(const char *dir) {
    if (!dir_locked) {
        char *path = temp_open_path(dir);
        if (!path) return -1;
        int rc = rmtree(path);
        int e = errno;
        free(path);
        errno = e;
        return rc;
    }
    plat_lock_release(hold);
    hold = nullptr;
    plat_dir *root = temp_root_handle();
    if (!root) return -1;
    char lock[NAME_MAX_LEN + sizeof LOCK_SUFFIX];
    lock_name(dir_name, lock);
    int claim = plat_lock_claim(root, lock, 0);
    if (claim < 0) {
        /* Still in use: its last user's end removes it (through the reaper,
           or the next start's sweep). */
        if (errno == EWOULDBLOCK) return 0;
        if (errno != ENOENT) return -1;
        return rmtree_in(root, dir_name);
    }
    int rc = rmtree_in(root, dir_name);
    int e = errno;
    if (rc == 0) plat_unlink_in(root, lock);
    plat_close(claim);
    errno = e;
    return rc;
}
