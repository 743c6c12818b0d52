// Tree removal that never follows a link: links are unlinked, only real
// directories are descended and made removable.
#include "rmtree.h"

#include <stdint.h>
#include <string.h>

#include "dir_enum.h"
#include "platform.h"

namespace {

/* Separators a path may already end in: '/' everywhere, and the platform's
   own (a backslash is an ordinary name character on POSIX). */
bool is_separator(char c) { return c == '/' || c == PLAT_SEP; }

}  // namespace

int rmtree(const char *path) {
    dir_enum *d = dir_open(path);
    if (!d) return plat_rmdir(path);

    char work[1024];
    size_t n = strlen(path);
    if (n + 2 > sizeof work) {
        /* No entry path would fit: leave the entries, which makes the final
           removal fail. */
        dir_close(d);
        return plat_rmdir(path);
    }
    memcpy(work, path, n);
    if (n == 0 || !is_separator(path[n - 1])) work[n++] = '/';

    for (dir_enum *e; (e = dir_read(d)) != NULL;) {
        const char *name = e->entry_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        size_t name_len = strlen(name);
        if (n + name_len + 1 > sizeof work) continue; /* too long to name: it stays */
        memcpy(work + n, name, name_len + 1);
        plat_make_removable(work);
        if (plat_unlink(work) != 0 && dir_entry_is_real_directory(e->entry_attributes)) rmtree(work);
    }
    dir_close(d);
    return plat_rmdir(path);
}
