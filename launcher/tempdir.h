// Temporary directories: the temporary root shared by every executable that
// uses the same ROOT, and the per-process directory below it.
#pragma once

/* What get_temp_dir is asked for. The numbers are those of the native
   function Zandrel::get_temp_dir. */
enum temp_dir_kind {
    TEMP_ROOT = 0,              /* the temporary root */
    TEMP_PROCESS_DIR = 1,       /* the per-process directory, created on first use */
    TEMP_PROCESS_DIR_IF_SET_UP = 2, /* the per-process directory only if already set up */
};

/* The native function's mode as a kind: 0 and 2 as themselves, every other
   number the per-process directory. */
temp_dir_kind temp_dir_kind_of(long long mode);

/* The directory of that kind, ending in the separator. root (or null for
   the system's) is used only until the root is set up. Returns a static
   buffer that the next call rewrites, or null. */
char *get_temp_dir(temp_dir_kind kind, const char *root);
