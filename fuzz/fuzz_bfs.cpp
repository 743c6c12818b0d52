// Treats arbitrary bytes as an archive: opens them (whole, without a
// trailing 12-byte trailer, and as a file whose trailer names its archive),
// then walks the directory, looks every name up and extracts what it finds.
// Any out-of-bounds read, undefined behaviour or endless loop in the reader
// shows up here.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bfs.h"
#include "bfs_names.h"

namespace {

/* The names the launcher itself asks for. */
const char *const kFixedNames[] = {BFS_NAME_SCRIPTNAME, BFS_NAME_SETUP,   BFS_NAME_SETUP_XS,
                                   BFS_NAME_SETUP_DATA, BFS_NAME_DATA,    BFS_NAME_TMPDIR,
                                   BFS_NAME_DEBUG,      BFS_NAME_CLEAN,   BFS_NAME_TAINT,
                                   BFS_NAME_LIBRARY,    BFS_NAME_LIBRARY_MD5, ""};

/* Allocates what the reader reports plus one byte, as the launcher does.
   The reader's sizes pass its plausibility rule, so they never exceed 1032
   times the archive's length; one that does stops the run. */
void lookup_and_extract(bfs b, const void *name, size_t len, std::vector<unsigned char> *out) {
    bfs_iter it;
    out->clear();
    if (!bfs_find(b, name, len, &it)) return;
    const size_t n = bfs_entity_size(&it);
    if (n > (size_t)BFS_MAX_INFLATE_RATIO * b.size()) abort();
    unsigned char *buf = (unsigned char *)malloc(n + 1);
    if (!buf) return;
    if (bfs_extract(&it, buf)) out->assign(buf, buf + n);
    free(buf);
}

void exercise(const unsigned char *p, size_t len) {
    /* a copy of exactly len bytes, so any read past it is caught */
    std::vector<unsigned char> exact(p, p + len);
    bfs b = bfs_open_memory(exact.data(), exact.size());
    if (!b) return;
    std::vector<unsigned char> contents;
    bfs_iter it;
    for (bfs_iter_begin(&it, b); bfs_iter_more(&it); bfs_iter_next(&it)) {
        std::vector<unsigned char> name(it.name_len + 1);
        bfs_iter_name(&it, name.data());
        lookup_and_extract(b, name.data(), it.name_len, &contents);
        (void)bfs_stored_size(&it);
        (void)bfs_entry_flags(&it);
    }
    for (const char *n : kFixedNames) lookup_and_extract(b, n, strlen(n), &contents);
    /* the script entry named by the script name setting */
    lookup_and_extract(b, BFS_NAME_SCRIPTNAME, BFS_NAME_LEN(BFS_NAME_SCRIPTNAME), &contents);
    if (!contents.empty()) {
        std::vector<unsigned char> script;
        lookup_and_extract(b, contents.data(), contents.size(), &script);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    exercise(data, size);
    if (size >= BFS_TRAILER_SIZE) exercise(data, size - BFS_TRAILER_SIZE);
    /* the bytes as a whole file: the archive its trailer names, if any */
    bfs_tail at;
    if (bfs_locate(size >= BFS_TRAILER_SIZE ? data + size - BFS_TRAILER_SIZE : data, size, &at) == BFS_TAIL_FOUND) {
        if (at.offset == 0 || at.offset + at.size + BFS_TRAILER_SIZE != size) abort();
        exercise(data + at.offset, at.size);
    }
    return 0;
}
