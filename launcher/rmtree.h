// Tree removal that never follows a link.
#pragma once

/* Removes path and everything below it: links are unlinked, only real
   directories are descended. 0 when path is gone, -1 otherwise. */
int rmtree(const char *path);
