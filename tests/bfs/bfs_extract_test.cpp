// Extraction of well-formed entries: stored or compressed, scrambled or
// plain, empty or not. The buffer is written exactly f_entity_size bytes;
// a stored entry's bytes handed on run by run are the same bytes.
#include "bfs_test_util.h"

#include <stdint.h>

namespace {

/* write for bfs_write_stored: appends to the string at ctx, or fails once
   it holds fail_after bytes. */
struct collected {
    std::string bytes;
    size_t fail_after = SIZE_MAX;
    static int add(void *ctx, const void *p, size_t n) {
        collected *c = static_cast<collected *>(ctx);
        if (c->bytes.size() >= c->fail_after) return -1;
        c->bytes.append(static_cast<const char *>(p), n);
        return 0;
    }
};

TEST(BfsExtract, EveryStorageAndScrambleCombination) {
    const std::pair<const char *, std::string> contents[] = {
        {"empty", ""},
        {"one byte", "\xff"},
        {"compressible text", std::string(65536, 't') + "end"},
        {"noise", bt::noise(4096, 7)},
    };
    const bfs_store stores[] = {bfs_store::stored, bfs_store::compressed};
    for (const auto &c : contents)
        for (bfs_store store : stores)
            for (bool scramble : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.first << (store == bfs_store::stored ? " stored" : " compressed")
                                                << (scramble ? " scrambled" : " plain"));
                const std::string a = bt::make_archive({{"e", c.second, store, scramble}});
                bfs_iter it = bt::find_in(a, "e");
                ASSERT_NE(it.file, nullptr);
                ASSERT_EQ(bfs_entity_size(&it), c.second.size());
                EXPECT_EQ(bfs_entry_flags(&it),
                          (store == bfs_store::compressed ? F_COMPRESSED : 0u) | (scramble ? F_SCRAMBLED : 0u));
                std::string buf(c.second.size() + 8, '\x11');
                EXPECT_EQ(bfs_extract(&it, &buf[0]), (void *)&buf[0]);
                EXPECT_EQ(buf.substr(0, c.second.size()), c.second);
                EXPECT_EQ(buf.substr(c.second.size()), std::string(8, '\x11')) << "wrote past the entry";

                collected runs;
                EXPECT_EQ(bfs_write_stored(&it, collected::add, &runs), store == bfs_store::stored ? 1 : 0);
                EXPECT_EQ(runs.bytes, store == bfs_store::stored ? c.second : "");
                /* A write that fails: at once, or (scrambled, a run at a time)
                   after the first run. */
                for (size_t fail_after : {size_t(0), size_t(1)}) {
                    collected failing;
                    failing.fail_after = fail_after;
                    const bool fails = store == bfs_store::stored && !c.second.empty() &&
                                       (fail_after == 0 || (scramble && c.second.size() > 32 * 1024));
                    EXPECT_EQ(bfs_write_stored(&it, collected::add, &failing),
                              store == bfs_store::stored ? (fails ? -1 : 1) : 0)
                        << "failing after " << fail_after;
                }
            }
}

}  // namespace
