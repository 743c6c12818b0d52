// Clean mode's promise that the per-process directory goes away with the
// process, whatever way the process ends.
#pragma once

#include <stddef.h>

/* Clean mode, before the interpreter library is loaded: starts the reaper,
   a helper process that removes the per-process directory (once there is
   one) after this process has ended, however it ends. Where the platform
   has no helper processes (Windows) nothing starts, and end_script alone
   removes the directory. */
void clean_guard_start(void);

/* The per-process directory dir (whose first root_len characters are the
   temporary root) has just been set up by this process, which becomes its
   owner. When a reaper runs, this removes the per-process directories of
   processes that no longer exist and tells the reaper which directory is
   to go. */
void clean_guard_dir_set_up(const char *dir, size_t root_len);

/* 1 when this process is the one that set up the per-process directory,
   so end_script may unload and remove it; 0 in a forked child. */
int clean_guard_is_owner(void);
