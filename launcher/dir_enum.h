// Directory enumeration over the platform's find-file calls, with the
// entries' Windows attribute bits on every platform.
#pragma once

#include <stdint.h>

#include "platform.h"

/* One open enumeration; its fields describe the current entry. */
struct dir_enum {
    void *find_handle;          /* the open search */
    uint32_t entry_attributes;  /* Windows attribute bits; bare 0x80 stored as 0 */
    uint32_t entry_size;        /* low 32 bits of the size */
    char entry_name[260];       /* current entry's name */
    bool first_pending;         /* dir_open's entry not handed out yet */
};

/* A real directory, not a link (reparse point): the only kind of entry that
   tree removal and the stale sweep descend into. */
inline bool dir_entry_is_real_directory(uint32_t attributes) {
    return (attributes & 0x10u) && !(attributes & 0x400u);
}

/* Opens path and stands on its first entry; null with errno set. */
dir_enum *dir_open(const char *path);
/* The same over the open directory d, which stays open. */
dir_enum *dir_open_in(plat_dir *d);
/* The same over the directory name (one component) below d, taking one
   descriptor while it is open. */
dir_enum *dir_open_below(plat_dir *d, const char *name);
/* The next entry (the first one on the first call), or null with errno
   ENOENT at the end. */
dir_enum *dir_read(dir_enum *d);
/* Ends the enumeration and frees d. Always 0. */
int dir_close(dir_enum *d);
