// The writer's canonical layout, its variants, and its refusals.
#include <zlib.h>

#include "bfs_test_util.h"
#include "bfs_names.h"

namespace {

// Checks the bytes the writer lays out by building small archives in memory and reading them back
// two ways: raw header and block fields by offset, and contents through the reader. The samples
// built here feed the layout, determinism and read-back tests, so a change to them shifts the
// count and bucket numbers expected there. Storage modes, option variants and refusals use small
// inputs of their own. A test that fails on offsets while read-back still passes means the format
// moved, not that data was lost.
std::vector<bfs_write_entry> sample_entries() {
    std::vector<bfs_write_entry> e = {
        {BFS_NAME_SCRIPTNAME, "hello.pl"},
        {"hello.pl", "print \"hello\\n\";\n" + std::string(200, '#')},
        {BFS_NAME_SETUP, std::string(3000, 's')},
        {BFS_NAME_LIBRARY, bt::noise(5000)},
        {"", ""},
        {"\xe9t\xe9", "caf\xe9"},
    };
    // Lengths run 0, 7, 14 up to 203, so they pass through all four remainders modulo 4 and give
    // the alignment filler something to do. With the six entries above this makes 36.
    for (int k = 0; k < 30; ++k) e.push_back({"lib/M" + std::to_string(k) + ".pm", std::string(k * 7, 'm')});
    return e;
}

TEST(BfsWriter, CanonicalLayout) {
    const std::vector<bfs_write_entry> entries = sample_entries();
    const std::string a = bt::make_archive(entries);
    const uint32_t count = (uint32_t)entries.size(); /* 36 -> 64 buckets */

    EXPECT_EQ(a.compare(0, 4, "\xff" "BFS"), 0);
    EXPECT_EQ(bt::get32(a, BFS_H_VERSION), 1u);
    EXPECT_EQ(bt::get32(a, BFS_H_SIZE), a.size());
    EXPECT_EQ(a.size() % 4, 0u);
    EXPECT_EQ(bt::get32(a, BFS_H_COUNT), count);
    // Two flag bits are on by default; with hashing and name scrambling both switched off, the
    // variants test below expects 0.
    EXPECT_EQ(bt::get32(a, BFS_H_FLAGS), 0x6u);
    EXPECT_EQ(bt::get16(a, BFS_H_DIR_OFFSET), 32u);
    EXPECT_EQ(bt::get16(a, BFS_H_ALIGN_MASK), 3u);
    // The mask is the bucket count less one: 36 entries round up to 64 buckets, hence 63.
    EXPECT_EQ(bt::get32(a, BFS_H_HASH_MASK), 63u);

    /* Directory: sorted by bucket, each bucket's run where its record says,
       data blocks in directory order on 4-byte boundaries after the table. */
    bfs b = bfs_open_memory(a.data(), a.size());
    ASSERT_NE(b, nullptr);
    const uint32_t hash_offset = bt::get32(a, BFS_H_HASH_OFFSET);
    // A bucket record takes 8 bytes, the offset of its first directory record and then the length
    // of its run, so data can start 512 bytes after the table does.
    const uint32_t data_start = hash_offset + 8 * 64;
    uint32_t prev_bucket = 0, expect_data = data_start, seen = 0;
    // Buckets that no name falls into keep 0 in both vectors, and the final loop expects the same
    // zeros in their records.
    std::vector<uint32_t> first(64, 0), runs(64, 0);
    // Declared outside the loop because its end position is checked afterwards.
    bfs_iter it;
    for (bfs_iter_begin(&it, b); bfs_iter_more(&it); bfs_iter_next(&it), ++seen) {
        std::string name(it.name_len, '\0');
        bfs_iter_name(&it, &name[0]);
        const uint32_t bucket = bfs_bucket_of(name.data(), name.size(), 63);
        EXPECT_GE(bucket, prev_bucket) << name;
        prev_bucket = bucket;
        // Only the first entry met in a bucket sets its offset. Since bucket numbers never go
        // down, the rest of the run follows directly and a count is enough to describe it.
        if (runs[bucket]++ == 0) first[bucket] = it.offset;

        const uint32_t data = (uint32_t)(it.file - b);
        EXPECT_EQ(data % 4, 0u);
        for (uint32_t k = expect_data; k < data; ++k) EXPECT_EQ((unsigned char)a[k], 0x23) << "gap before " << name;
        // The arithmetic is unsigned: a block that overlapped the one before would wrap to a huge
        // difference and fail here, although the filler loop above would have run zero times.
        EXPECT_LE(data - expect_data, 3u);
        // A block is a 12-byte header followed by the stored bytes; the next one may start there
        // or up to 3 filler bytes later.
        expect_data = data + 12 + bfs_stored_size(&it);

        const uint32_t flags = bfs_entry_flags(&it);
        EXPECT_TRUE(flags == 0x3 || flags == 0x2) << name;
        if (flags & F_COMPRESSED) {
            // 0x78 0x9C is the usual start of a zlib stream with a 32 KB window and the default
            // level, so another compression level could change these bytes.
            EXPECT_EQ((unsigned char)a[data + 12], 0x78) << name;
            EXPECT_EQ((unsigned char)a[data + 13], 0x9C) << name;
        }
    }
    EXPECT_EQ(seen, count);
    EXPECT_EQ(it.offset, hash_offset); /* the table follows the directory */
    for (uint32_t k = expect_data; k < a.size(); ++k) EXPECT_EQ((unsigned char)a[k], 0x23);
    EXPECT_LE(a.size() - expect_data, 3u);
    for (uint32_t bk = 0; bk < 64; ++bk) {
        EXPECT_EQ(bt::get32(a, hash_offset + 8 * bk), first[bk]) << bk;
        EXPECT_EQ(bt::get32(a, hash_offset + 8 * bk + 4), runs[bk]) << bk;
    }
}

TEST(BfsWriter, BucketCountIsSmallestPowerOfTwoAtLeastTheEntryCount) {
    // Pairs of entry count and expected buckets. Zero entries still get one bucket (mask 0), 64
    // fit exactly, and 65 push the table to 128.
    const std::pair<size_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {53, 64}, {64, 64}, {65, 128}};
    for (const auto &c : cases) {
        std::vector<bfs_write_entry> e;
        for (size_t k = 0; k < c.first; ++k) e.push_back({"e" + std::to_string(k), ""});
        const std::string a = bt::make_archive(e);
        EXPECT_EQ(bt::get32(a, BFS_H_HASH_MASK) + 1, c.second) << c.first << " entries";
        EXPECT_NE(bfs_open_memory(a.data(), a.size()), nullptr);
    }
}

// Scrambling comes before compression: the stream is an ordinary zlib
// stream of the scrambled bytes.
TEST(BfsWriter, CompressesTheScrambledContents) {
    const std::string plain(4000, 'a');
    const std::string a = bt::make_archive({{"f", plain}});
    const size_t d = bt::data_at(a, "f");
    // The block header holds the plain size at +0, the stored size at +4 and the flags at +8; the
    // stream starts at +12.
    ASSERT_EQ(bt::get32(a, d + 8), F_COMPRESSED | F_SCRAMBLED);
    EXPECT_EQ(bt::get32(a, d), plain.size());
    std::string inflated(plain.size(), '\0');
    // In and out for zlib: the room available on entry, the inflated length on return.
    uLongf len = inflated.size();
    ASSERT_EQ(uncompress((Bytef *)&inflated[0], &len, (const Bytef *)a.data() + d + 12, bt::get32(a, d + 4)), Z_OK);
    // The inflated bytes are still scrambled, which shows the order of the two steps. Compressing
    // first would have left a stream that zlib rejects.
    EXPECT_EQ(inflated, bt::xor_mask(plain));
}

// Automatic storage compresses only when that is smaller; the forced modes
// and the unscrambled variants are honoured and still read back.
TEST(BfsWriter, StorageChoices) {
    // The expected flags combine 0x1 for compressed and 0x2 for scrambled. "ab" stays stored under
    // automatic because the zlib header and checksum alone take 6 bytes.
    struct Case {
        const char *what;
        std::string data;
        bfs_store store;
        bool scramble;
        uint32_t flags;
    } cases[] = {
        {"compressible, automatic", std::string(1000, 'q'), bfs_store::automatic, true, 0x3},
        {"incompressible, automatic", bt::noise(1000), bfs_store::automatic, true, 0x2},
        {"tiny, automatic", "ab", bfs_store::automatic, true, 0x2},
        {"empty, automatic", "", bfs_store::automatic, true, 0x2},
        {"compressible, forced stored", std::string(1000, 'q'), bfs_store::stored, true, 0x2},
        {"incompressible, forced compressed", bt::noise(1000), bfs_store::compressed, true, 0x3},
        {"empty, forced compressed", "", bfs_store::compressed, false, 0x1},
        {"not scrambled, stored", "plain text", bfs_store::stored, false, 0x0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bfs_write_entry e{"x", c.data, c.store, c.scramble};
        const std::string a = bt::make_archive({e});
        const size_t d = bt::data_at(a, "x");
        EXPECT_EQ(bt::get32(a, d + 8), c.flags);
        // Only a block that is neither compressed nor scrambled holds the input as it is, so only
        // there can raw bytes be compared.
        if (c.flags == 0x0) {
            EXPECT_EQ(a.substr(d + 12, c.data.size()), c.data);
        }
        bool ok;
        EXPECT_EQ(bt::extract(a, "x", &ok), c.data);
        EXPECT_TRUE(ok);
    }
}

TEST(BfsWriter, VariantsWithoutHashTableAlignmentOrScrambledNames) {
    bfs_write_options opts;
    opts.hashed = false;
    opts.scramble_names = false;
    opts.align_mask = 0;
    const std::string a = bt::make_archive({{"zeta", "1"}, {"alpha", "22"}, {"mid", bt::noise(33)}}, opts);
    EXPECT_EQ(bt::get32(a, BFS_H_FLAGS), 0u);
    EXPECT_EQ(bt::get16(a, BFS_H_ALIGN_MASK), 0u);
    /* input order kept, names plain, no filler anywhere */
    EXPECT_EQ(a.substr(32, 6), std::string("\x04\x00zeta", 6));
    // The literal is split because "a" is a hex digit and would be read as part of the \x00
    // escape. Offset 42 is 32 plus zeta's record: 2 bytes of length, 4 of name, 4 of data offset.
    EXPECT_EQ(a.substr(42, 7), std::string("\x05\x00" "alpha", 7));
    // The three records take 10, 11 and 9 bytes, so with no table the data begins at 62.
    EXPECT_EQ(bt::data_at(a, "zeta"), 32u + 10 + 11 + 9);
    // 12 bytes of header and 1 of content, with no padding: alpha's block is at 75.
    EXPECT_EQ(bt::data_at(a, "alpha"), bt::data_at(a, "zeta") + 13);
    EXPECT_EQ(a.size(), bt::data_at(a, "mid") + 12 + 33);
    for (const char *n : {"zeta", "alpha", "mid"}) {
        bool ok;
        bt::extract(a, n, &ok);
        EXPECT_TRUE(ok) << n;
    }
}

TEST(BfsWriter, IdenticalInputGivesIdenticalBytes) {
    const std::string a = bt::make_archive(sample_entries());
    const std::string b = bt::make_archive(sample_entries());
    EXPECT_EQ(a, b);
    const std::string t = bfs_make_trailer(a);
    // The trailer repeats the archive's first 12 bytes.
    EXPECT_EQ(t, a.substr(0, 12));
}

TEST(BfsWriter, ReadsBackEveryEntryInEveryVariant) {
    const std::vector<bfs_write_entry> entries = sample_entries();
    // The three low bits of v switch one option each, so 0 to 7 covers all combinations; 5, for
    // example, is hashed and aligned with plain names.
    for (int v = 0; v < 8; ++v) {
        bfs_write_options opts;
        opts.hashed = v & 1;
        opts.scramble_names = v & 2;
        opts.align_mask = (v & 4) ? 3 : 0;
        SCOPED_TRACE(testing::Message() << "hashed " << opts.hashed << " scrambled names " << opts.scramble_names
                                        << " mask " << opts.align_mask);
        const std::string a = bt::make_archive(entries, opts);
        for (const bfs_write_entry &e : entries) {
            bool ok;
            EXPECT_EQ(bt::extract(a, e.name, &ok), e.data) << e.name;
            EXPECT_TRUE(ok) << e.name;
        }
    }
}

TEST(BfsWriter, RefusesWhatCannotBeLaidOut) {
    std::string a, err;
    // A directory record keeps the name length in 16 bits, so 65535 is the longest that fits; the
    // first case below is one byte over.
    EXPECT_TRUE(bfs_write_archive({{std::string(65535, 'n'), "x"}}, {}, &a, &err)) << err;
    EXPECT_NE(bfs_open_memory(a.data(), a.size()), nullptr);

    // The duplicates stand apart with "b" between them, so comparing neighbours in input order
    // would not find them. Mask 5 fails because 6 is not a power of two.
    struct Case {
        const char *what;
        std::vector<bfs_write_entry> entries;
        uint16_t mask;
    } cases[] = {
        {"name of 65536 bytes", {{std::string(65536, 'n'), "x"}}, 3},
        {"duplicate name", {{"a", "1"}, {"b", "2"}, {"a", "3"}}, 3},
        {"mask not one less than a power of two", {{"a", "1"}}, 5},
    };
    for (const Case &c : cases) {
        bfs_write_options opts;
        opts.align_mask = c.mask;
        // Cleared so that a message left by the previous case cannot pass for this one's.
        err.clear();
        EXPECT_FALSE(bfs_write_archive(c.entries, opts, &a, &err)) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
    }
}

}  // namespace
