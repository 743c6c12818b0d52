// Name hashing and directory-entry geometry.
#include "bfs_test_util.h"

namespace {

struct HashCase {
    std::string name;
    uint32_t hash;
    uint32_t bucket; /* of 64 */
};

TEST(BfsHash, KnownNamesLandInTheirBuckets) {
    const HashCase cases[] = {
        {"abc", 108966u, 51},
        {"\xe9", 4294967273u, 40}, /* the byte counts as -23, not 233 (bucket 48) */
        {"", 0u, 0},
        {"\x7f", 127u, (127u + (127u >> 5)) & 63},
        {"\x80", 4294967168u, (4294967168u + (4294967168u >> 5)) & 63},
    };
    for (const HashCase &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(bfs_hash(c.name.data(), c.name.size()), c.hash);
        EXPECT_EQ(bfs_bucket_of(c.name.data(), c.name.size(), 63), c.bucket);
    }
}

TEST(BfsHash, WrapsModulo2To32) {
    const std::string name(40, 'z');
    uint32_t h = 0;
    for (char c : name) h = h * 33u + (uint32_t)c;
    EXPECT_EQ(bfs_hash(name.data(), name.size()), h);
    EXPECT_EQ(bfs_bucket_of(name.data(), name.size(), 0), 0u);
}

struct AlignCase {
    uint32_t name_len, mask, n, entry_len;
};

// The position of d_data_offset and the entry length follow from the name
// length alone, both in the shared rule and in what the writer lays out.
TEST(BfsDirent, AlignmentTable) {
    const AlignCase cases[] = {
        {0, 3, 4, 8},  {1, 3, 4, 8},   {2, 3, 4, 8},   {3, 3, 8, 12}, {6, 3, 8, 12},
        {7, 3, 12, 16}, {0, 0, 2, 6},  {2, 0, 4, 8},   {7, 0, 9, 13}, {65535, 3, 65540, 65544},
        {65535, 0, 65537, 65541},
    };
    for (const AlignCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "name_len " << c.name_len << " mask " << c.mask);
        EXPECT_EQ(bfs_dirent_data_pos(c.name_len, c.mask), c.n);

        bfs_write_options opts;
        opts.align_mask = (uint16_t)c.mask;
        opts.hashed = false;
        const std::string name(c.name_len, 'n');
        const std::string a = bt::make_archive({{name, "x"}, {"next", "y"}}, opts);
        bfs_iter it;
        bfs_iter_begin(&it, bfs_open_memory(a.data(), a.size()));
        ASSERT_TRUE(bfs_iter_more(&it));
        EXPECT_EQ(it.name_len, c.name_len);
        EXPECT_EQ(it.entry_len, c.entry_len);
        bfs_iter_next(&it);
        ASSERT_TRUE(bfs_iter_more(&it));
        EXPECT_EQ(it.offset, BFS_HEADER_SIZE + c.entry_len);
        EXPECT_TRUE(bfs_name_eq(&it, "next", 4));
        /* the filler between the name and d_data_offset is 0x23 */
        for (uint32_t k = 2 + c.name_len; k < c.n; ++k) EXPECT_EQ((unsigned char)a[BFS_HEADER_SIZE + k], 0x23);
    }
}

}  // namespace
