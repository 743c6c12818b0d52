/*
 * Makes archives in memory with the real writer and spoils one compressed entry in place.
 */
#include "archive_util.h"

#include <gtest/gtest.h>

#include "bfs.h"

namespace zt {

std::string make_archive(const std::vector<bfs_write_entry> &entries) {
    std::string archive, error;
    EXPECT_TRUE(bfs_write_archive(entries, bfs_write_options(), &archive, &error)) << error;
    return archive;
}

bool damage_entry(char *base, size_t size, const std::string &name) {
    bfs b = bfs_open_memory(base, size);
    bfs_iter it;
    if (!b || !bfs_find(b, name.data(), name.size(), &it)) return false;
    if (!(bfs_entry_flags(&it) & F_COMPRESSED)) return false;
    uint32_t stored = bfs_stored_size(&it);
    if (stored == 0) return false;
    size_t last = (size_t)(it.file - b) + BFS_FILE_HEADER_SIZE + stored - 1;
    // XOR with 0xFF changes the byte whatever its value was; a second call on the same entry would
    // put it back.
    base[last] = (char)(base[last] ^ 0xFF);
    return true;
}

}  // namespace zt
