// Temporary directories: the temporary root ROOT<sep><root name> shared by
// every executable of this kind that uses the same ROOT, and the
// per-process directory below it.
#include <errno.h>
#include <stdio.h>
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

/* State of get_temp_dir, one set per process, kept between calls. */
struct temp_dir_state {
    /* The path every successful call returns; rewritten by each call. The
       limits count as on Windows; the buffer is larger by the root name's
       extra characters so that the same root lengths are accepted. */
    char temp_path[TEMP_TEXT_MAX + ROOT_NAME_EXTRA_MAX + 1];
    int root_len;     /* 0 until the temporary root is set up; then its length */
    char pid_part[12]; /* process id in decimal and the separator */
    int pid_part_len; /* 0 until the per-process directory is set up */
};
temp_dir_state temp_state;

/* The lstat-based safety check must see the directory entry itself, so the
   trailing separator is taken off for it (with it, a link would be
   followed). */
int check_temp_root(char *path, int len) {
    path[len - 1] = '\0';
    int rc = plat_temp_root_check(path);
    path[len - 1] = PLAT_SEP;
    return rc;
}

/* Sets up the temporary root in temp_state; 0, or 1 with nothing set up. */
int set_up_temp_root(const char *root) {
    temp_dir_state *t = &temp_state;
    if (root) {
        size_t n = strlen(root);
        if (n > (size_t)TEMP_TEXT_MAX) return 1;
        memcpy(t->temp_path, root, n + 1);
    } else {
        unsigned n = plat_system_temp_dir(t->temp_path, (unsigned)TEMP_TEXT_MAX);
        if (n > (unsigned)TEMP_TEXT_MAX) return 1;
        if (n == 0) t->temp_path[0] = '\0';
    }
    int len = (int)strlen(t->temp_path);
    bool need_sep = len != 0 && t->temp_path[len - 1] != PLAT_SEP;
    if (need_sep) ++len;
    if (len > TEMP_ROOT_MAX) return 1;

    char name[4 + ROOT_NAME_EXTRA_MAX + 1];
    int name_len = plat_temp_root_name(name, sizeof name);
    if (name_len < 0 || name_len >= (int)sizeof name) return 1;
    if (need_sep) t->temp_path[len - 1] = PLAT_SEP;
    memcpy(t->temp_path + len, name, (size_t)name_len + 1);
    len += name_len;

    if (plat_mkdir(t->temp_path) == 0) {
        if (plat_temp_root_after_create(t->temp_path) != 0) {
            int e = errno;
            fprintf(stderr, "chmod(\"%s\", 0777) failed, errno=%d\n", t->temp_path, e);
            return 1;
        }
    } else if (errno != EEXIST) {
        int e = errno;
        fprintf(stderr, "mkdir(\"%s\") failed, errno=%d\n", t->temp_path, e);
    }
    if (check_temp_root(t->temp_path, len) != 0) return 1;
    t->root_len = len;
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
    if (t->pid_part_len != 0) {
        memcpy(t->temp_path + t->root_len, t->pid_part, (size_t)t->pid_part_len + 1);
        return t->temp_path;
    }

    int n = snprintf(t->pid_part, sizeof t->pid_part, "%d%c", plat_getpid(), PLAT_SEP);
    int room = TEMP_TEXT_MAX + plat_temp_root_name_extra() - t->root_len;
    if (n < 0 || n > room) return NULL;
    memcpy(t->temp_path + t->root_len, t->pid_part, (size_t)n + 1);
    if (plat_mkdir(t->temp_path) != 0 && errno != EEXIST) {
        int e = errno;
        fprintf(stderr, "mkdir(\"%s\") failed, errno=%d\n", t->temp_path, e);
        return NULL;
    }
    t->pid_part_len = n;
    clean_guard_dir_set_up(t->temp_path, (size_t)t->root_len);
    return t->temp_path;
}
