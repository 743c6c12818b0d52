// Clean mode's promise that the per-process directory goes away once the
// last process that uses it has ended, whatever way each one ends.
#pragma once

#include <stddef.h>

#include "platform.h"

/* Clean mode, before the interpreter library is loaded: starts the reaper,
   a helper process that removes the per-process directory (once there is
   one) after every process using it has ended, however they end. Where the
   platform has no helper processes (Windows) nothing starts, and end_script
   alone removes the directory. */
void clean_guard_start(void);

/* Hands the reaper the memory file open on fd, which it keeps open until
   it ends: the file's pages are then given back after this process has
   ended, not while it ends. Nothing without a reaper. */
void clean_guard_keep(int fd);

/* 1 once clean_guard_start has run: per-process directories are then made
   by clean_guard_make_dir. */
int clean_guard_names_dirs(void);

/* Makes this process's per-process directory below root and writes its
   name and the separator into name (at most room characters; else
   ENAMETOOLONG and nothing is made). Where the platform has liveness locks
   the name is "<pid>-<16 hex digits>", random, so that no other process
   and no image this one execs gets the same, and the lock file
   "<name>.lock" beside it is held by this process and every forked child;
   otherwise the name is the process id. Then removes the per-process
   directories below root whose users have all ended and tells the reaper.
   Returns the length written, or -1 with errno (the name tried is in
   name). */
int clean_guard_make_dir(plat_dir *root, char *name, int room);

/* 1 when name is the name of a per-process directory, as
   clean_guard_make_dir or an earlier version made it ("<pid>-<16 hex
   digits>" or "<pid>"); else 0. */
int clean_guard_is_dir_name(const char *name);

/* Clean mode with nothing on disk (no per-process directory yet): removes
   the per-process directories below the temporary root whose users have
   all ended, as clean_guard_make_dir does. */
void clean_guard_sweep(void);

/* The per-process directory name (the process id) below root has just
   been set up by this process, which becomes its owner; in clean mode the
   reaper learns of it. */
void clean_guard_dir_set_up(plat_dir *root, const char *name);

/* 1 when this process is the one that set up the per-process directory,
   so end_script may unload and remove it; 0 in a forked child. */
int clean_guard_is_owner(void);

/* end_script's removal of the per-process directory dir (the path that
   get_temp_dir gave): this process stops using it, and it is removed now
   when no other process still does (else the last one's end removes it,
   through the reaper). 0 when removed or left to a later user, -1 with
   errno when the removal failed. */
int clean_guard_remove(const char *dir);
