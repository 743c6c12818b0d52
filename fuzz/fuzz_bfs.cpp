// Treats arbitrary bytes as an archive: opens them (whole, and without a
// trailing 12-byte trailer), then walks the directory, looks every name up
// and extracts what it finds. Any out-of-bounds read, undefined behaviour
// or endless loop in the reader shows up here.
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

/* Deflate expands at most about 1032 to 1, so an entry whose claimed size
   is beyond that of its stored bytes (which lie inside the archive) cannot
   extract; the buffer for it (up to 4 GiB) is not worth allocating. */
bool worth_extracting(const bfs_iter *it, size_t archive_len) {
    uint64_t stored = bfs_stored_size(it);
    if (stored > archive_len) stored = archive_len;
    return bfs_entity_size(it) <= stored * 1032 + 1024;
}

void lookup_and_extract(bfs b, const void *name, size_t len, std::vector<unsigned char> *out) {
    const size_t archive_len = bfs_get_u32(b + BFS_H_SIZE);
    bfs_iter it;
    out->clear();
    if (!bfs_find(b, name, len, &it)) return;
    if (!worth_extracting(&it, archive_len)) return;
    const uint32_t n = bfs_entity_size(&it);
    unsigned char *buf = (unsigned char *)malloc((size_t)n + 1);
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
    return 0;
}
