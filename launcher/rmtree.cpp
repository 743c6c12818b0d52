// Tree removal that never follows a link: links are unlinked, only real
// directories are descended and made removable. Every step names its entry
// relative to the open directory above it, so a deep tree needs no long
// path, and a rename elsewhere cannot redirect the walk.
#include "rmtree.h"

#include <string.h>

#include "dir_enum.h"

namespace {

/* Removes what can be removed below the open directory d. */
void remove_entries(plat_dir *d) {
    dir_enum *e = dir_open_in(d);
    if (!e) return;
    for (dir_enum *x; (x = dir_read(e)) != NULL;) {
        const char *name = x->entry_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        /* Most entries are files that go at once; what does not (a
           directory, a file the system keeps while it is read-only) is
           made removable first. */
        const bool directory = dir_entry_is_real_directory(x->entry_attributes);
        if (!directory && plat_unlink_in(d, name) == 0) continue;
        plat_make_removable_in(d, name);
        if (plat_unlink_in(d, name) != 0 && directory) rmtree_in(d, name);
    }
    dir_close(e);
}

}  // namespace

int rmtree_in(plat_dir *parent, const char *name) {
    plat_dir *d = plat_dir_open_in(parent, name);
    if (d) {
        remove_entries(d);
        plat_dir_close(d);
    }
    return plat_rmdir_in(parent, name);
}

int rmtree(const char *path) {
    plat_dir *d = plat_dir_open(path, 1);
    if (d) {
        remove_entries(d);
        plat_dir_close(d);
    }
    return plat_rmdir(path);
}
