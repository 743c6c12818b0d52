/* A plain shared object with no ties to the interpreter. A bound script
   loads it through DynaLoader and registers it; when the object is
   unloaded, it appends one line to the file named by ZT_PROBE_LOG: its
   name, whether the interpreter library (a mapping of a file named
   the archive's library name) is still mapped, and whether that file is still on disk. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "bfs_names.h"

#ifndef PROBE_NAME
#define PROBE_NAME "probe"
#endif

int zt_probe_loaded(void) { return 1; }

/* Path of the mapped interpreter library into out, or "" when none. */
static void mapped_library(char *out, size_t size) {
    out[0] = '\0';
    FILE *maps = fopen("/proc/self/maps", "r");
    if (!maps) return;
    char line[4096];
    while (fgets(line, sizeof line, maps)) {
        char *path = strchr(line, '/');
        if (!path || !strstr(path, "/" BFS_NAME_LIBRARY)) continue;
        path[strcspn(path, "\n")] = '\0';
        char *deleted = strstr(path, " (deleted)");
        if (deleted) *deleted = '\0';
        snprintf(out, size, "%s", path);
        break;
    }
    fclose(maps);
}

__attribute__((destructor)) static void record_unload(void) {
    const char *log = getenv("ZT_PROBE_LOG");
    if (!log) return;
    char library[4096];
    mapped_library(library, sizeof library);
    int mapped = library[0] != '\0';
    int on_disk = mapped && access(library, F_OK) == 0;
    FILE *f = fopen(log, "a");
    if (!f) return;
    fprintf(f, "%s perl=%d file=%d\n", PROBE_NAME, mapped, on_disk);
    fclose(f);
}
