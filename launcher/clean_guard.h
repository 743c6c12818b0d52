// Clean mode's promise that the per-process directory goes away with the
// process, whatever way the process ends. The run logic calls these three
// hooks; each platform gives them its own body (posix/, win32/).
#pragma once

#include <stddef.h>

/* The per-process directory dir (whose first root_len characters are the
   temporary root) has just been set up by this process. In clean mode on
   POSIX this removes the per-process directories of processes that no
   longer exist and starts the reaper that removes dir once this process is
   gone. Nothing to do on Windows, where end_script removes it. */
void clean_guard_dir_set_up(const char *dir, size_t root_len);

/* 1 when this process is the one that set up the per-process directory,
   so end_script may unload and remove it; 0 in a forked child. */
int clean_guard_is_owner(void);
