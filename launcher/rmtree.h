// Tree removal that never follows a link.
#pragma once

#include "platform.h"

/* Removes path and everything below it: links are unlinked, only real
   directories are descended, each by a handle of its own (POSIX: by
   descriptor), so no path length limits the depth. 0 when path is gone,
   -1 otherwise (errno from the removal of path itself). */
int rmtree(const char *path);

/* rmtree for the entry name (one component) below the open directory
   parent; a link there is removed, never followed. */
int rmtree_in(plat_dir *parent, const char *name);
