// Looking entries up by name: through the hash table or by a full scan,
// with scrambled or plain names.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "bfs_test_util.h"
#include "bfs_names.h"

namespace {

std::vector<bfs_write_entry> lookup_entries() {
    std::vector<bfs_write_entry> e = {
        {"abc", "1"}, {"\xe9", "2"}, {"", "empty name"}, {BFS_NAME_SCRIPTNAME, "s.pl"}, {"Foo.pm", "3"},
        {std::string(300, 'L'), "long"}, {std::string("a\0b", 3), "nul inside"},
    };
    for (int k = 0; k < 40; ++k) e.push_back({"m/" + std::to_string(k) + ".pm", std::to_string(k)});
    return e;
}

class BfsLookup : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        opts_.hashed = GetParam() & 1;
        opts_.scramble_names = GetParam() & 2;
        bytes_ = bt::make_archive(lookup_entries(), opts_);
        b_ = bfs_open_memory(bytes_.data(), bytes_.size());
        ASSERT_NE(b_, nullptr);
        EXPECT_EQ(b_.size(), bytes_.size());
    }
    int find(const std::string &name, bfs_iter *it = nullptr) { return bfs_find(b_, name.data(), name.size(), it); }
    bfs_write_options opts_;
    std::string bytes_;
    bfs b_ = nullptr;
};

TEST_P(BfsLookup, FindsEveryEntry) {
    for (const bfs_write_entry &e : lookup_entries()) {
        bfs_iter it;
        ASSERT_EQ(find(e.name, &it), 1) << e.name;
        EXPECT_EQ(it.bfs, b_);
        EXPECT_EQ(it.name_len, e.name.size());
        EXPECT_EQ(bfs_entity_size(&it), e.data.size());
        EXPECT_EQ(find(e.name), 1) << "null iterator, " << e.name;
    }
}

TEST_P(BfsLookup, MissesLeaveTheIteratorAlone) {
    const std::string misses[] = {
        "ABC",                     /* case differs */
        "ab",                      /* a prefix of "abc" */
        "abcd",                    /* "abc" is a prefix of it */
        "*scriptname",             /* case differs */
        "\xe8",                    /* neighbour of a high byte */
        std::string(299, 'L'),     /* one short of the long name */
        std::string("a\0c", 3),    /* differs after a NUL */
        "m/40.pm",                 /* never written */
    };
    for (const std::string &m : misses) {
        bfs_iter it;
        memset((void *)&it, 0xA5, sizeof it);
        bfs_iter before = it;
        EXPECT_EQ(find(m, &it), 0) << testing::PrintToString(m);
        EXPECT_EQ(memcmp(&it, &before, sizeof it), 0);
        EXPECT_EQ(find(m), 0);
    }
}

TEST_P(BfsLookup, ScanListsEveryNameOnce) {
    std::vector<std::string> names;
    bfs_iter it;
    for (bfs_iter_begin(&it, b_); bfs_iter_more(&it); bfs_iter_next(&it)) {
        std::string n(it.name_len, '\0');
        bfs_iter_name(&it, &n[0]);
        EXPECT_TRUE(bfs_name_eq(&it, n.data(), n.size()));
        names.push_back(n);
    }
    EXPECT_EQ(bfs_entity_size(&it), 0u); /* past the end: no entry */
    EXPECT_EQ(it.file, nullptr);
    std::vector<std::string> want;
    for (const bfs_write_entry &e : lookup_entries()) want.push_back(e.name);
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
}

INSTANTIATE_TEST_SUITE_P(Variants, BfsLookup, testing::Values(0, 1, 2, 3), [](const testing::TestParamInfo<int> &p) {
    return std::string(p.param & 1 ? "Hashed" : "Scanned") + (p.param & 2 ? "ScrambledNames" : "PlainNames");
});

// Without a hash table the whole directory is scanned in order, and the
// first of two equal names wins.
TEST(BfsLookupScan, FirstMatchInDirectoryOrderWins) {
    bfs_write_options opts;
    opts.hashed = false;
    std::string a = bt::make_archive({{"one", "first"}, {"two", "second"}}, opts);
    const size_t two = bt::dirent_at(a, "two");
    a.replace(two + 2, 3, bt::xor_mask("one"));
    bool ok;
    EXPECT_EQ(bt::extract(a, "one", &ok), "first");
    EXPECT_TRUE(ok);
    bfs b = bfs_open_memory(a.data(), a.size());
    EXPECT_EQ(bfs_find(b, "two", 3, nullptr), 0);
}

// With the hash table there is no fallback: an entry outside its name's
// bucket is not found.
TEST(BfsLookupHashed, OnlyTheNamesBucketIsSearched) {
    std::string a = bt::make_archive({{"abc", "x"}, {"q", "y"}, {"zz", "z"}});
    ASSERT_NE(bt::bucket_at(a, "abc"), bt::bucket_at(a, "q"));
    bt::put32(&a, bt::bucket_at(a, "abc") + 4, 0); /* mark its bucket empty */
    bfs b = bfs_open_memory(a.data(), a.size());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(bfs_find(b, "abc", 3, nullptr), 0);
    EXPECT_EQ(bfs_find(b, "q", 1, nullptr), 1);
    bfs_iter it;
    int listed = 0;
    for (bfs_iter_begin(&it, b); bfs_iter_more(&it); bfs_iter_next(&it)) listed += bfs_name_eq(&it, "abc", 3);
    EXPECT_EQ(listed, 1); /* still in the directory */
}

TEST(BfsLookupHashed, EmptyNameIsInBucketZero) {
    const std::string a = bt::make_archive({{"", "e"}, {"abc", "1"}, {"q", "2"}, {"zz", "3"}});
    ASSERT_EQ(bt::get32(a, BFS_H_HASH_MASK), 3u);
    EXPECT_EQ(bt::get32(a, bt::get32(a, BFS_H_HASH_OFFSET)), bt::dirent_at(a, ""));
}

// A byte pointer is no archive: only the opening functions make handles.
static_assert(!std::is_convertible<const unsigned char *, bfs>::value, "bytes do not pass as an archive");
static_assert(!std::is_constructible<bfs, const unsigned char *>::value, "nor can a caller make one of them");
static_assert(!std::is_constructible<bfs, const unsigned char *, size_t>::value, "not even with a size");

// Callers' mistakes stop the process with the named condition.
TEST(BfsAssertions, CallerMistakesAbortWithTheCondition) {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";  // GoogleTest 1.10 has no GTEST_FLAG_SET
    const std::string a = bt::make_archive({{"a", "1"}});
    bfs b = bfs_open_memory(a.data(), a.size());
    /* a handle whose bytes the caller overwrote after opening them */
    std::string junk_bytes = a;
    const bfs junk = bfs_open_memory(junk_bytes.data(), junk_bytes.size());
    ASSERT_NE(junk, nullptr);
    junk_bytes.replace(0, 8, 8, '\0');
    EXPECT_DEATH(bfs_find(nullptr, "a", 1, nullptr), "bfs_ok\\(bfs\\) && name");
    EXPECT_DEATH(bfs_find(junk, "a", 1, nullptr), "bfs_ok\\(bfs\\) && name");
    EXPECT_DEATH(bfs_find(b, nullptr, 0, nullptr), "bfs_ok\\(bfs\\) && name");
    bfs_iter it;
    EXPECT_DEATH(bfs_iter_init(&it, junk, 32, 1), "bfs_ok\\(bfs\\)");
    EXPECT_DEATH(bfs_iter_begin(&it, nullptr), "bfs_ok\\(bfs\\)");
    bfs_iter_init(&it, b, 32, 0); /* stands on no entry */
    char buf[4];
    EXPECT_DEATH(bfs_extract(&it, buf), "i->file");
}

}  // namespace
