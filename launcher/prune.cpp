// Pruning below the temporary root: what no run has used for
// prune_days() days goes, at most once a day, done by the first run after
// the day is out (see prune.h). Entries and their marks of use:
//
// - module trees: their stamp, renewed at least daily by the runs that use
//   them, and their use lock, held by every run for as long as it lives
//   (lib_tree_prune);
// - store files: the time they were written (the trees have copies of
//   their own; a later tree writes a pruned one anew);
// - "<32 hex digits>/" (the interpreter library) and "xs-<sum>/" (XS
//   objects): the newest read or write of a file in them (a file system
//   that keeps read times lazily renews them at most daily while the file
//   is loaded), and no process having a file of theirs mapped or open;
// - "NAME.<pid>.tmp" below the root (what a killed prune or clear was
//   removing): once that process is gone.
// The perl-mode links (perl-*/) are left alone: a running program may exec
// its link at any time, and nothing shows that it will.
#include "prune.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dir_enum.h"
#include "lib_tree.h"
#include "platform.h"
#include "rmtree.h"
#include "settings.h"
#include "tempdir.h"

namespace {

const char STAMP[] = ".pruned";
const char DUTY[] = ".pruning";
const int64_t DAY = (int64_t)24 * 3600 * 1000000000;
const long DEFAULT_DAYS = 30;

bool all_hex(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

/* Whether the stamp at path says that the root was pruned less than a day
   before now. */
bool pruned_lately(const char *path, int64_t now) {
    plat_file_info st;
    return plat_file_info_of(path, &st) == 0 && now - st.modified < DAY && st.modified - now < DAY;
}

/* The newest read or write of the directory path's files (one level, as
   the library and XS directories are), or of the directory itself. */
int64_t last_use(const char *path) {
    int64_t newest = 0;
    plat_dir_changed(path, &newest);
    dir_enum *e = dir_open(path);
    char file[PLAT_PATH_MAX];
    for (dir_enum *x = e; x && (x = dir_read(e)) != NULL;) {
        plat_file_info info;
        if (snprintf(file, sizeof file, "%s%c%s", path, PLAT_SEP, x->entry_name) >= (int)sizeof file ||
            plat_file_info_of(file, &info) != 0)
            continue;
        if (info.modified > newest) newest = info.modified;
        if (info.accessed > newest) newest = info.accessed;
    }
    if (e) dir_close(e);
    return newest;
}

/* "NAME.<pid>.tmp": the pid, else 0. */
int remover_pid(const char *name) {
    size_t n = strlen(name);
    if (n < 6 || strcmp(name + n - 4, ".tmp") != 0) return 0;
    size_t end = n - 4, start = end;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') start--;
    if (start == end || start == 0 || name[start - 1] != '.' || end - start > 10) return 0;
    long long v = 0;
    for (size_t i = start; i < end; i++) v = v * 10 + (name[i] - '0');
    return v > 0 && v <= 0x7fffffff ? (int)v : 0;
}

/* The library and XS directories below root (path root_path) unused since
   cutoff, and the leftovers of dead removers. */
void prune_objects(plat_dir *root, const char *root_path, int64_t cutoff) {
    dir_enum *e = dir_open_in(root);
    if (!e) return;
    int self = plat_getpid();
    char path[PLAT_PATH_MAX], doomed[300];
    for (dir_enum *x; (x = dir_read(e)) != NULL;) {
        const char *name = x->entry_name;
        size_t n = strlen(name);
        int pid = remover_pid(name);
        if (pid && pid != self && !plat_process_alive(pid)) {
            rmtree_in(root, name);
            continue;
        }
        bool objects = (n == 32 && all_hex(name, 32)) || (n > 3 && strncmp(name, "xs-", 3) == 0 && !strchr(name, '.'));
        if (!objects || !dir_entry_is_real_directory(x->entry_attributes)) continue;
        if (snprintf(path, sizeof path, "%s%s", root_path, name) >= (int)sizeof path || last_use(path) >= cutoff)
            continue;
        /* The look at the processes last, for what is old enough. */
        if (snprintf(path, sizeof path, "%s%s%c", root_path, name, PLAT_SEP) >= (int)sizeof path ||
            plat_path_in_use(path))
            continue;
        snprintf(doomed, sizeof doomed, "%s.%d.tmp", name, self);
        if (plat_rename_in(root, name, doomed) == 0) rmtree_in(root, doomed);
    }
    dir_close(e);
}

}  // namespace

long prune_days(void) {
    const char *v = getenv("ZANDREL_PRUNE_DAYS");
    if (!v || !*v) return DEFAULT_DAYS;
    char *end;
    long days = strtol(v, &end, 10);
    return *end || days < 0 ? DEFAULT_DAYS : days;
}

void prune_when_due(void) {
    long days = prune_days();
    if (days == 0) return;
    plat_dir *root = temp_root_handle();
    const char *dir = root ? get_temp_dir(TEMP_ROOT, launch_settings.tmpdir) : nullptr;
    char root_path[PLAT_PATH_MAX], stamp[PLAT_PATH_MAX + sizeof STAMP];
    if (!dir || snprintf(root_path, sizeof root_path, "%s", dir) >= (int)sizeof root_path) return;
    snprintf(stamp, sizeof stamp, "%s%s", root_path, STAMP);
    int64_t now = (int64_t)time(nullptr) * 1000000000;
    if (pruned_lately(stamp, now)) return;
    int duty = plat_create_locked(root, DUTY);
    if (duty < 0 && errno == EEXIST) duty = plat_lock_claim(root, DUTY, 0);
    if (duty < 0) return;
    if (!pruned_lately(stamp, now)) {
        int64_t cutoff = now - (int64_t)days * DAY;
        lib_tree_prune(root_path, cutoff);
        prune_objects(root, root_path, cutoff);
        char next[40];
        snprintf(next, sizeof next, "%s.%d", STAMP, plat_getpid());
        char next_path[PLAT_PATH_MAX + 40];
        snprintf(next_path, sizeof next_path, "%s%s", root_path, next);
        plat_unlink(next_path);
        if (plat_write_new_file(next_path, "", 0, 0600, 0) != 0 || plat_rename_in(root, next, STAMP) != 0)
            plat_unlink(next_path);
    }
    plat_unlink_in(root, DUTY);
    plat_close(duty);
}
