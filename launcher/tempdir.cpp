// Temporary directories: the temporary root ROOT<sep><root name> shared by
// every executable of this kind that uses the same ROOT, and the
// per-process directory below it. Once checked, the root is kept open as a
// handle (POSIX: a descriptor), and everything below it is named from that
// handle, so that a rename above the root after the check cannot redirect
// any later step.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tempdir.h"

#include "clean_guard.h"
#include "platform.h"

namespace {

/* Longest root text, and longest system temporary path, accepted. */
const int TEMP_TEXT_MAX = 260;
/* Longest ROOT counting the separator it needs. */
const int TEMP_ROOT_MAX = 254;
/* Room kept for the part of the root name beyond "zdr" and its separator
   ("-<euid>" on POSIX: at most "-4294967295"). */
const int ROOT_NAME_EXTRA_MAX = 16;
/* Room for the per-process part: the process id and the separator, or in
   clean mode the name clean_guard_make_dir gives ("<pid>-" and 16 hex
   digits) and the separator. */
const int PID_PART_MAX = 40;

/* State of get_temp_dir, one set per process, kept between calls. */
struct temp_dir_state {
    /* The path every successful call returns; rewritten by each call. The
       limits count as on Windows; the buffer is larger by the root name's
       extra characters so that the same root lengths are accepted. */
    char temp_path[TEMP_TEXT_MAX + ROOT_NAME_EXTRA_MAX + 1];
    int root_len;       /* 0 until the temporary root is set up; then its length */
    int parent_len;     /* then the length of ROOT (with its separator) in temp_path */
    plat_dir *root;     /* then the root's handle; replaced only by temp_root_handle */
    char pid_part[PID_PART_MAX]; /* per-process directory's name and the separator */
    int pid_part_len;   /* 0 until the per-process directory is set up */
};
temp_dir_state temp_state;

/* Sizes of the reason and owner texts of a refused root. */
const size_t WHY_MAX = 320;
const size_t OWNER_MAX = 160;

/* The refusal of the root at path (which ends in the separator). */
void refuse(const char *path, const char *why) {
    size_t n = strlen(path);
    if (n && path[n - 1] == PLAT_SEP) --n;
    if (strncmp(why, PLAT_ROOT_NOT_MADE, sizeof PLAT_ROOT_NOT_MADE - 1) == 0)
        fprintf(stderr, "Panic: temporary root %.*s %s\n", (int)n, path, why);
    else
        fprintf(stderr, "Panic: unsafe temporary root %.*s: %s\n", (int)n, path, why);
}

/* The root at the start of temp_path (len characters, ROOT the first
   parent_len) belongs to another user, owner. Falls back to the root below
   $XDG_RUNTIME_DIR when that is a private directory of this user, saying
   so once; otherwise writes the refusal and what the user can do. The new
   root's handle (temp_path, *len and *parent_len then describe it), or
   null after those lines. */
plat_dir *fall_back(temp_dir_state *t, int *len, int *parent_len, const char *setting,
                    const char *why, const char *owner) {
    char refused[sizeof t->temp_path];
    memcpy(refused, t->temp_path, (size_t)*len + 1);
    const char *name = refused + *parent_len;
    size_t name_len = strlen(name);
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && plat_path_is_absolute(xdg) && plat_dir_is_private(xdg)) {
        size_t n = strlen(xdg);
        bool need_sep = xdg[n - 1] != PLAT_SEP;
        size_t xdg_len = n + (need_sep ? 1 : 0);
        if (xdg_len <= (size_t)TEMP_ROOT_MAX) {
            memcpy(t->temp_path, xdg, n);
            if (need_sep) t->temp_path[n] = PLAT_SEP;
            memcpy(t->temp_path + xdg_len, name, name_len + 1);
            char why2[WHY_MAX], owner2[OWNER_MAX];
            plat_dir *h = plat_temp_root_open(t->temp_path, xdg_len, why2, sizeof why2, owner2, sizeof owner2);
            if (h) {
                fprintf(stderr, "Warning: temporary root %.*s belongs to %s; using %s instead\n",
                        *len - 1, refused, owner, t->temp_path);
                *len = (int)(xdg_len + name_len);
                *parent_len = (int)xdg_len;
                return h;
            }
            if (why2[0]) refuse(t->temp_path, why2);
        }
    }
    memcpy(t->temp_path, refused, (size_t)*len + 1);
    refuse(refused, why);
    if (setting)
        fprintf(stderr,
                "Panic: %.*s belongs to %s: this executable was built with --tmpdir %s; "
                "build it with a directory of your own\n",
                *len - 1, refused, owner, setting);
    else
        fprintf(stderr, "Panic: %.*s belongs to %s: set TMPDIR to a directory of your own and run again\n",
                *len - 1, refused, owner);
    return nullptr;
}

/* Sets up the temporary root in temp_state; 0, or 1 with nothing set up.
   With if_present, only a root whose directory is there already is set
   up, and nothing is made and no line written. */
int set_up_temp_root(const char *root, bool if_present = false) {
    temp_dir_state *t = &temp_state;
    if (root) {
        size_t n = strlen(root);
        if (n > (size_t)TEMP_TEXT_MAX) {
            if (if_present) return 1;
            fprintf(stderr, "Panic: temporary root directory %s is too long: at most %d characters with "
                            "its trailing separator\n", root, TEMP_ROOT_MAX);
            return 1;
        }
        memcpy(t->temp_path, root, n + 1);
    } else {
        unsigned n = plat_system_temp_dir(t->temp_path, (unsigned)TEMP_TEXT_MAX);
        if (n > (unsigned)TEMP_TEXT_MAX) return 1;
        if (n == 0) t->temp_path[0] = '\0';
    }
    int len = (int)strlen(t->temp_path);
    bool need_sep = len != 0 && t->temp_path[len - 1] != PLAT_SEP;
    if (need_sep) ++len;
    if (len > TEMP_ROOT_MAX) {
        if (if_present) return 1;
        fprintf(stderr, "Panic: temporary root directory %s is too long: at most %d characters with its "
                        "trailing separator; set TMPDIR to a shorter one\n", t->temp_path, TEMP_ROOT_MAX);
        return 1;
    }

    char name[4 + ROOT_NAME_EXTRA_MAX + 1];
    int name_len = plat_temp_root_name(name, sizeof name);
    if (name_len < 0 || name_len >= (int)sizeof name) return 1;
    if (need_sep) t->temp_path[len - 1] = PLAT_SEP;
    memcpy(t->temp_path + len, name, (size_t)name_len + 1);
    int parent_len = len;
    len += name_len;
    if (if_present && plat_entry_kind(t->temp_path) != 'd') return 1;

    char why[WHY_MAX], owner[OWNER_MAX];
    plat_dir *h = plat_temp_root_open(t->temp_path, (size_t)parent_len, why, sizeof why, owner, sizeof owner);
    if (!h && if_present) return 1;
    if (!h && owner[0]) {
        h = fall_back(t, &len, &parent_len, root, why, owner);
    } else if (!h && why[0]) {
        refuse(t->temp_path, why);
    }
    if (!h) return 1;
    t->root = h;
    t->parent_len = parent_len;
    t->root_len = len;
    return 0;
}

/* The per-process directory's name does not fit after the root: 1 after a
   line that says so. */
int too_long_for_process_dir(void) {
    temp_dir_state *t = &temp_state;
    fprintf(stderr, "Panic: temporary root %.*s leaves no room for a per-process directory within %d "
                    "characters; set TMPDIR to a shorter directory\n",
            t->root_len, t->temp_path, TEMP_TEXT_MAX + plat_temp_root_name_extra());
    return 1;
}

/* Sets up the per-process directory below the root r: named by the
   process id, or in clean mode as clean_guard_make_dir names it. 0, or 1
   (after its line when the directory cannot be made). */
int set_up_process_dir(plat_dir *r) {
    temp_dir_state *t = &temp_state;
    int room = TEMP_TEXT_MAX + plat_temp_root_name_extra() - t->root_len;
    int n;
    int e = 0;
    if (clean_guard_names_dirs()) {
        n = clean_guard_make_dir(r, t->pid_part, room < PID_PART_MAX ? room : PID_PART_MAX);
        e = errno;
        if (n < 0 && e == ENAMETOOLONG) return too_long_for_process_dir();
    } else {
        n = snprintf(t->pid_part, sizeof t->pid_part, "%d%c", plat_getpid(), PLAT_SEP);
        if (n < 0 || n > room) return too_long_for_process_dir();
        t->pid_part[n - 1] = '\0'; /* the name alone */
        if (plat_mkdir_in(r, t->pid_part) != 0 && errno != EEXIST) {
            e = errno;
            t->pid_part[n - 1] = PLAT_SEP;
            n = -1;
        } else {
            clean_guard_dir_set_up(r, t->pid_part);
            t->pid_part[n - 1] = PLAT_SEP;
        }
    }
    if (n < 0) {
        memcpy(t->temp_path + t->root_len, t->pid_part, strlen(t->pid_part) + 1);
        fprintf(stderr, "mkdir(\"%s\") failed, errno=%d\n", t->temp_path, e);
        return 1;
    }
    t->pid_part_len = n;
    return 0;
}

}  // namespace

temp_dir_kind temp_dir_kind_of(long long mode) {
    if (mode == TEMP_ROOT) return TEMP_ROOT;
    if (mode == TEMP_PROCESS_DIR_IF_SET_UP) return TEMP_PROCESS_DIR_IF_SET_UP;
    return TEMP_PROCESS_DIR;
}

char *get_temp_dir(temp_dir_kind kind, const char *root) {
    temp_dir_state *t = &temp_state;
    if (kind == TEMP_PROCESS_DIR_IF_SET_UP && t->pid_part_len == 0) return NULL;
    if (t->root_len == 0 && set_up_temp_root(root) != 0) return NULL;
    if (kind == TEMP_ROOT) {
        t->temp_path[t->root_len] = '\0';
        return t->temp_path;
    }
    if (t->pid_part_len == 0) {
        plat_dir *r = temp_root_handle();
        if (!r || set_up_process_dir(r) != 0) return NULL;
    }
    memcpy(t->temp_path + t->root_len, t->pid_part, (size_t)t->pid_part_len + 1);
    return t->temp_path;
}

char *get_temp_root_if_present(const char *root) {
    temp_dir_state *t = &temp_state;
    if (t->root_len == 0 && set_up_temp_root(root, true) != 0) return NULL;
    t->temp_path[t->root_len] = '\0';
    return t->temp_path;
}

plat_dir *temp_root_handle(void) {
    temp_dir_state *t = &temp_state;
    if (t->root_len == 0) return nullptr;
    if (plat_dir_still_open(t->root)) return t->root;
    char path[sizeof t->temp_path];
    memcpy(path, t->temp_path, (size_t)t->root_len);
    path[t->root_len] = '\0';
    char why[WHY_MAX], owner[OWNER_MAX];
    plat_dir *h = plat_temp_root_open(path, (size_t)t->parent_len, why, sizeof why, owner, sizeof owner);
    if (!h) {
        if (why[0]) refuse(path, why);
        return nullptr;
    }
    if (!plat_dir_same(h, t->root)) {
        plat_dir_close(h);
        fprintf(stderr, "Panic: temporary root %.*s is no longer the directory this process set up\n",
                t->root_len - 1, path);
        return nullptr;
    }
    plat_dir_close(t->root);
    t->root = h;
    return h;
}

char *temp_open_path(const char *shown) {
    temp_dir_state *t = &temp_state;
    size_t n = strlen(shown);
    size_t root_len = (size_t)t->root_len;
    if (root_len == 0 || n < root_len || memcmp(shown, t->temp_path, root_len) != 0) {
        char *copy = (char *)malloc(n + 1);
        if (copy) memcpy(copy, shown, n + 1);
        return copy;
    }
    plat_dir *r = temp_root_handle();
    if (!r) return nullptr;
    char prefix[PLAT_PATH_MAX];
    int p = plat_dir_path(r, prefix, sizeof prefix);
    if (p < 0) return nullptr;
    char *path = (char *)malloc((size_t)p + (n - root_len) + 1);
    if (!path) return nullptr;
    memcpy(path, prefix, (size_t)p);
    memcpy(path + p, shown + root_len, n - root_len + 1);
    return path;
}
