// Directory enumeration over the platform's find-file calls.
#include "dir_enum.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "diag.h"
#include "platform.h"

namespace {

/* The bare normal attribute, which the record stores as 0. */
const uint32_t ATTR_NORMAL = 0x80u;

// Only the exact value 0x80 turns into 0; a combination such as 0x81 is stored unchanged.
void fill_entry(dir_enum *d, const plat_find_data *f) {
    d->entry_attributes = f->attributes == ATTR_NORMAL ? 0 : f->attributes;
    d->entry_size = f->size_low;
    static_assert(sizeof d->entry_name == sizeof f->name, "entry names share one size");
    memcpy(d->entry_name, f->name, sizeof d->entry_name);
    // Byte 259 is forced to NUL, so strlen on the name stays inside the array even if the source
    // filled all 260 bytes.
    d->entry_name[sizeof d->entry_name - 1] = '\0';
}

}  // namespace

namespace {

/* An enumeration that begins with the search start() makes. */
template <typename Start> dir_enum *begin(Start start) {
    dir_enum *d = (dir_enum *)alloc_or_panic((int)sizeof *d, "dir_enum");
    if (!d) {
        errno = ENOMEM;
        return NULL;
    }
    plat_find_data first;
    int err = 0;
    d->find_handle = start(&first, &err);
    if (!d->find_handle) {
        // free comes before errno is set, so that it cannot disturb the code the caller reads.
        free(d);
        errno = err;
        return NULL;
    }
    fill_entry(d, &first);
    // The search call has already produced an entry, so dir_read must hand this one out before it
    // asks for another.
    d->first_pending = true;
    return d;
}

}  // namespace

dir_enum *dir_open(const char *path) {
    return begin([path](plat_find_data *f, int *err) { return plat_find_first(path, f, err); });
}

dir_enum *dir_open_in(plat_dir *dir) {
    return begin([dir](plat_find_data *f, int *err) { return plat_find_first_in(dir, f, err); });
}

dir_enum *dir_open_below(plat_dir *dir, const char *name) {
    return begin([dir, name](plat_find_data *f, int *err) { return plat_find_first_below(dir, name, f, err); });
}

// Returns d itself, so each further call overwrites the entry; a caller that needs a name longer
// must copy it. At the end d still has to be closed.
dir_enum *dir_read(dir_enum *d) {
    if (d->first_pending) {
        d->first_pending = false;
        return d;
    }
    plat_find_data next;
    int err = 0;
    if (plat_find_next(d->find_handle, &next, &err) != 0) {
        errno = err;
        return NULL;
    }
    fill_entry(d, &next);
    return d;
}

int dir_close(dir_enum *d) {
    // The handle is read from d, so the search is closed before d is freed; d must not be null.
    plat_find_close(d->find_handle);
    free(d);
    return 0;
}
