// Temporary directories: the temporary root shared by every executable that
// uses the same ROOT, and the per-process directory below it.
#pragma once

#include "platform.h"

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
   buffer that the next call rewrites, or null. This is the path to show;
   temp_open_path gives the one to open. */
char *get_temp_dir(temp_dir_kind kind, const char *root);

/* get_temp_dir(TEMP_ROOT, root) when the root's directory is there
   already; else null, with nothing made and no line written (a later
   get_temp_dir tries again and says why it cannot). For a run that needs
   nothing on disk but sweeps what earlier runs left. */
char *get_temp_root_if_present(const char *root);

/* The handle of the temporary root once it is set up (POSIX: a descriptor
   of the directory that was checked), or null. When this process has
   closed that descriptor (a daemon closing every descriptor does), the root
   is opened and checked again and must be the same directory; null after
   a line on standard error when it is not. */
plat_dir *temp_root_handle(void);

/* The path through which shown (a path that get_temp_dir returned, or one
   below it) is to be opened: the same place named from the root's handle
   ("/proc/self/fd/N/..." on POSIX), so that no rename above the root can
   redirect it; a path outside the root comes back as it is. A new block
   (the caller frees it), or null (after a line when the root is lost). */
char *temp_open_path(const char *shown);
