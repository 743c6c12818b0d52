// Extraction of well-formed entries: stored or compressed, scrambled or
// plain, empty or not. The buffer is written exactly f_entity_size bytes.
#include "bfs_test_util.h"

namespace {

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
            }
}

}  // namespace
