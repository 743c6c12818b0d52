// Memory files for what clean mode, or a temporary root whose files cannot
// be mapped executable, would otherwise write below the temporary root.
#include "mem_file.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>

#include "memfile_seam.h"
#include "platform.h"

namespace {

/* What this run has learnt, for the rest of the process. */
struct mem_state {
    bool root_refused; /* a file below the root could not be mapped executable */
    bool refused;      /* memory files do not serve here */
};
mem_state mem;

/* The prefix of the paths plat_memfile_path gives. */
const char OUR_PREFIX[] = "/proc/self/fd/";

}  // namespace

void mem_debug(const char *fmt, ...) {
    const char *d = getenv("ZANDREL_DEBUG");
    if (!d || !*d || strcmp(d, "0") == 0) return;
    va_list ap;
    va_start(ap, fmt);
    fputs("zandrel: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

bool mem_files_first(int clean) { return !mem.refused && (clean || mem.root_refused); }

void mem_files_note_root_refused(void) {
    if (!mem.root_refused) mem_debug("files below the temporary root cannot be mapped executable: memory files");
    mem.root_refused = true;
}

void mem_files_note_refused(const char *why) {
    if (!mem.refused) mem_debug("memory files do not serve (%s): files below the temporary root", why);
    mem.refused = true;
}

int mem_file_is_ours(const char *path) {
    return strncmp(path, OUR_PREFIX, sizeof OUR_PREFIX - 1) == 0 &&
           strchr(path + sizeof OUR_PREFIX - 1, '/') == nullptr;
}

int mem_file_from_file(const char *file, size_t bytes, const char *name, char *path, size_t size) {
    int in = bytes ? plat_open_read(file) : -1;
    if (in < 0) return -1;
    int fd = memfile_seam_create(name);
    if (fd < 0) {
        plat_close(in);
        mem_files_note_refused(strerror(errno));
        return -1;
    }
    /* Read straight into the memory file's pages. */
    unsigned char *image = (unsigned char *)plat_memfile_map(fd, bytes);
    size_t got = 0;
    while (image && got < bytes) {
        size_t want = bytes - got < (1u << 30) ? bytes - got : (1u << 30);
        int n = plat_read(in, image + got, (unsigned)want);
        if (n <= 0) break;
        got += (size_t)n;
    }
    if (image) plat_memfile_unmap(image, bytes);
    plat_close(in);
    if (got != bytes || plat_memfile_path(&fd, path, size) < 0) {
        plat_close(fd);
        return -1;
    }
    return 0;
}

int mem_file_from_entry(const bfs_iter *a, const char *name, char *path, size_t size) {
    size_t bytes = bfs_entity_size(a);
    int fd = memfile_seam_create(name);
    if (fd < 0) {
        mem_files_note_refused(strerror(errno));
        return -1;
    }
    /* Inflated into the file's own pages: no copy in between. */
    void *image = bytes ? plat_memfile_map(fd, bytes) : nullptr;
    const char *why = nullptr;
    if (!image) {
        why = bytes ? strerror(errno) : "an empty entry";
    } else {
        if (!bfs_extract(a, image)) why = "the entry cannot be extracted";
        plat_memfile_unmap(image, bytes);
    }
    if (!why && plat_memfile_path(&fd, path, size) < 0) why = strerror(errno);
    if (why) {
        plat_close(fd);
        mem_files_note_refused(why);
        return -1;
    }
    return 0;
}
