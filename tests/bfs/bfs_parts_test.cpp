// Large compressed entries in parts: the writer's stream stays one ordinary
// zlib stream that zlib itself inflates, the reader inflates its parts side
// by side, and every stream that is not parted as expected, or is damaged,
// is still judged by the one-piece inflation.
#include <zlib.h>

#include <cstring>
#include <memory>

#include <map>
#include <mutex>
#include <thread>

#include "bfs_inflate.h"
#include "bfs_md5.h"
#include "bfs_test_util.h"

namespace {

const std::string MARK("\x00\x00\xff\xff", 4);

// Contents like an object file's: runs of text and tables with stretches of
// noise, so that the stream has dynamic blocks and back references.
std::string object_like(size_t n) {
    std::string s;
    uint32_t k = 0;
    while (s.size() < n) {
        s += "symbol_" + std::to_string(k % 977) + "\t" + std::to_string(k * 2654435761u) + "\n";
        if (++k % 50 == 0) s += bt::noise(300, k);
    }
    s.resize(n);
    return s;
}

size_t count_marks(const std::string &z) {
    size_t n = 0;
    for (size_t at = z.find(MARK); at != std::string::npos; at = z.find(MARK, at + 1)) ++n;
    return n;
}

// The stored bytes of entry "e" in archive a.
std::string stored_bytes(const std::string &a) {
    const size_t d = bt::data_at(a, "e");
    return a.substr(d + BFS_FILE_HEADER_SIZE, bt::get32(a, d + 4));
}

std::string zlib_inflated(const std::string &z, size_t size) {
    std::string out(size, '\0');
    uLongf got = size;
    EXPECT_EQ(uncompress((Bytef *)&out[0], &got, (const Bytef *)z.data(), (uLong)z.size()), Z_OK);
    EXPECT_EQ(got, size);
    return out;
}

// The entry extracted through the reader, checked not to write past it.
std::string extracted(const std::string &a) {
    bfs_iter it = bt::find_in(a, "e");
    const size_t n = bfs_entity_size(&it);
    std::string buf(n + 8, '\x11');
    if (bfs_extract(&it, &buf[0]) != &buf[0]) return "(extraction failed)";
    EXPECT_EQ(buf.substr(n), std::string(8, '\x11')) << "wrote past the entry";
    return buf.substr(0, n);
}

bool have_parts() {
#ifdef ZD_INFLATE_IN_PARTS
    return true;
#else
    return false;
#endif
}

TEST(BfsParts, LargeEntriesAreOneZlibStreamEndedByAFlushAfterEachPart) {
    const struct {
        const char *what;
        size_t size;
        size_t marks; /* flush marks the stream must hold */
    } cases[] = {
        {"one byte under the parted size", BFS_PARTED_MIN - 1, 0},
        {"exactly two parts", BFS_PARTED_MIN, 1},
        {"a last part of one byte", BFS_PARTED_MIN + 1, 2},
        {"five parts and a piece", 5 * BFS_PART_SIZE + 12345, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string plain = object_like(c.size);
        const std::string a = bt::make_archive({{"e", plain, bfs_store::compressed}});
        const std::string z = stored_bytes(a);
        ASSERT_GE(z.size(), 2u);
        EXPECT_EQ((unsigned char)z[0], 0x78);
        EXPECT_EQ((unsigned char)z[1], 0x9C);
        EXPECT_EQ(count_marks(z), c.marks);
        EXPECT_EQ(zlib_inflated(z, plain.size()), bt::xor_mask(plain)) << "zlib reads it as one stream";
        EXPECT_EQ(extracted(a), plain);
        if (c.marks && have_parts()) {
            std::string out(plain.size(), '\0');
            for (int threads : {1, 2, 4, 64}) {
                SCOPED_TRACE(threads);
                out.assign(plain.size(), '\0');
                EXPECT_EQ(bfs_inflate_parted(z.data(), z.size(), &out[0], out.size(), threads, 0, nullptr), 0);
                EXPECT_EQ(out, bt::xor_mask(plain));
                bfs_follow follow{};
                out.assign(plain.size(), '\0');
                EXPECT_EQ(bfs_inflate_parted(z.data(), z.size(), &out[0], out.size(), threads, BFS_SCRAMBLE_MASK,
                                             &follow),
                          0);
                EXPECT_EQ(out, plain) << "each part unscrambled";
                EXPECT_EQ(follow.ready, plain.size());
            }
        }
    }
}

// Streams the parted inflation must refuse, and the reader still extracts
// in one piece: a large entry compressed in one piece (archives from
// writers that did not part it), parts of another size, and noise that
// holds the flush mark itself (deflate stores it as it stands).
TEST(BfsParts, StreamsNotPartedAsExpectedAreInflatedInOnePiece) {
    const size_t size = 3 * BFS_PART_SIZE + 100;
    const std::string plain = object_like(size);
    auto ahead = [](const std::string &scrambled, size_t part) {
        z_stream zs{};
        EXPECT_EQ(deflateInit(&zs, Z_DEFAULT_COMPRESSION), Z_OK);
        std::string out(deflateBound(&zs, (uLong)scrambled.size()) + 4096, '\0');
        zs.next_out = (Bytef *)&out[0];
        zs.avail_out = (uInt)out.size();
        for (size_t at = 0; at < scrambled.size(); at += part) {
            const size_t n = std::min(part, scrambled.size() - at);
            zs.next_in = (Bytef *)scrambled.data() + at;
            zs.avail_in = (uInt)n;
            EXPECT_NE(deflate(&zs, at + n == scrambled.size() ? Z_FINISH : Z_FULL_FLUSH), Z_STREAM_ERROR);
        }
        out.resize(zs.total_out);
        deflateEnd(&zs);
        auto form = std::make_shared<bfs_stored_form>();
        form->bytes = out;
        form->flags = F_COMPRESSED | F_SCRAMBLED;
        return form;
    };
    std::string marked = bt::noise(size, 3);
    for (size_t at = 1000; at + 4 < marked.size(); at += 70000) marked.replace(at, 4, MARK);
    const struct {
        const char *what;
        std::string plain;
        std::shared_ptr<bfs_stored_form> form; /* null: the writer's own */
    } cases[] = {
        {"compressed in one piece", plain, ahead(bt::xor_mask(plain), size)},
        {"parts of another size", plain, ahead(bt::xor_mask(plain), 300 * 1024)},
        {"noise holding the mark", bt::xor_mask(marked), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bfs_write_entry e{"e", c.plain, bfs_store::compressed};
        e.stored_form = c.form;
        const std::string a = bt::make_archive({e});
        const std::string z = stored_bytes(a);
        std::string out(c.plain.size(), '\0');
        EXPECT_EQ(bfs_inflate_parted(z.data(), z.size(), &out[0], out.size(), 4, 0, nullptr), 1);
        EXPECT_EQ(extracted(a), c.plain);
    }
}

// A changed byte anywhere in a parted stream (in the first, a middle or the
// last part, in a flush mark, in the check) fails the extraction: the parts
// are never taken for the entry unless they make the stream's check.
TEST(BfsParts, DamageInAnyPartFailsTheExtraction) {
    const std::string plain = object_like(4 * BFS_PART_SIZE + 777);
    const std::string a = bt::make_archive({{"e", plain, bfs_store::compressed}});
    const size_t d = bt::data_at(a, "e") + BFS_FILE_HEADER_SIZE;
    const std::string z = stored_bytes(a);
    const size_t second_mark = z.find(MARK, z.find(MARK) + 1);
    ASSERT_NE(second_mark, std::string::npos);
    const struct {
        const char *what;
        size_t at; /* offset in the stream */
    } cases[] = {
        {"first part", 100},
        {"middle part", z.size() / 2},
        {"last part", z.size() - 200},
        {"a flush mark", second_mark + 2},
        {"the check", z.size() - 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = a;
        damaged[d + c.at] = (char)(damaged[d + c.at] ^ 0x10);
        bfs_iter it = bt::find_in(damaged, "e");
        std::string buf(plain.size(), '\0');
        EXPECT_EQ(bfs_extract(&it, &buf[0]), nullptr);
        if (have_parts()) {
            const std::string dz = stored_bytes(damaged);
            EXPECT_EQ(bfs_inflate_parted(dz.data(), dz.size(), &buf[0], buf.size(), 4, 0, nullptr), 1);
        }
    }
}

// What a follower is handed: each piece's bytes by offset, and the number
// of calls; every piece must come once.
struct seen_pieces {
    std::mutex lock;
    std::map<size_t, std::string> at;
    int calls = 0;

    static void take(void *ctx, const bfs_piece *piece, int count) {
        seen_pieces *s = static_cast<seen_pieces *>(ctx);
        std::lock_guard<std::mutex> hold(s->lock);
        ++s->calls;
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(s->at.emplace(piece[i].at, std::string((const char *)piece[i].bytes, piece[i].len)).second)
                << "twice at " << piece[i].at;
    }

    // The pieces end to end, checked to leave no gap and no overlap.
    std::string joined() const {
        std::string all;
        for (const auto &[where, bytes] : at) {
            EXPECT_EQ(where, all.size()) << "a gap or an overlap";
            all += bytes;
        }
        return all;
    }
};

// A reader on another thread that takes the bytes as they are counted
// ready (the launcher's checksum beside the inflation) sees the entry's
// final bytes: its sum, taken piece by piece, is the sum of the whole. The
// pieces handed over one by one cover the entry once each, with its final
// bytes; an entry in one piece comes whole and is counted ready at once.
// A stored entry of a parted size comes in its parts too (more than a set
// of lanes in more than one call), so that its follower can sum them side
// by side.
TEST(BfsParts, FollowersSeeOnlyFinishedBytes) {
    for (bfs_store store : {bfs_store::compressed, bfs_store::stored})
    for (size_t size : {size_t(4000), size_t(6 * BFS_PART_SIZE + 99), size_t(9 * BFS_PART_SIZE + 5)}) {
        const bool compressed = store == bfs_store::compressed;
        SCOPED_TRACE(std::to_string(size) + (compressed ? " compressed" : " stored"));
        const std::string plain = object_like(size);
        const std::string a = bt::make_archive({{"e", plain, store}});
        bfs_iter it = bt::find_in(a, "e");
        std::string buf(size, '\0');
        seen_pieces seen;
        bfs_follow follow{};
        follow.ctx = &seen;
        follow.pieces = seen_pieces::take;
        char followed[BFS_MD5_HEX_LEN + 1] = "";
        std::thread follower([&] {
            bfs_md5_state md5;
            bfs_md5_begin(&md5);
            size_t taken = 0;
            for (;;) {
                const size_t r = __atomic_load_n(&follow.ready, __ATOMIC_ACQUIRE);
                if (r == size) break;
                const size_t whole = (r - taken) / BFS_MD5_BLOCK * BFS_MD5_BLOCK;
                bfs_md5_blocks(&md5, buf.data() + taken, whole);
                taken += whole;
                std::this_thread::yield();
            }
            bfs_md5_end(&md5, buf.data() + taken, size - taken, followed);
        });
        EXPECT_EQ(bfs_extract_followed(&it, &buf[0], &follow), (void *)&buf[0]);
        follower.join();
        EXPECT_EQ(buf, plain);
        char whole[BFS_MD5_HEX_LEN + 1];
        bfs_md5_hex(plain.data(), plain.size(), whole);
        EXPECT_STREQ(followed, whole);
        EXPECT_EQ(seen.joined(), plain);
        const size_t pieces =
            size < BFS_PARTED_MIN || (compressed && !have_parts()) ? 1u : (size + BFS_PART_SIZE - 1) / BFS_PART_SIZE;
        EXPECT_EQ(seen.at.size(), pieces);
        if (!compressed) {
            EXPECT_EQ(seen.calls, int(pieces + BFS_MOST_LANES - 1) / BFS_MOST_LANES);
        }
    }
}


// Every part goes to the follower once, with its final bytes, whether the
// threads fill the processors (parts finished together go together) or
// there are processors to spare (each goes alone, on its own thread).
TEST(BfsParts, EveryPartIsHandedOnceTogetherOrAlone) {
    if (!have_parts()) GTEST_SKIP() << "no parted inflation in this build";
    const std::string plain = object_like(7 * BFS_PART_SIZE + 4321);
    const std::string z = stored_bytes(bt::make_archive({{"e", plain, bfs_store::compressed}}));
    for (int threads : {2, 4, 64}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        seen_pieces seen;
        bfs_follow follow{};
        follow.ctx = &seen;
        follow.pieces = seen_pieces::take;
        std::string buf(plain.size(), '\0');
        ASSERT_EQ(bfs_inflate_parted(z.data(), z.size(), &buf[0], buf.size(), threads, BFS_SCRAMBLE_MASK, &follow), 0);
        EXPECT_TRUE(seen.joined() == plain) << "the pieces are not the entry's final bytes";
        EXPECT_EQ(seen.at.size(), 8u);
        if (threads == 64) {
            EXPECT_EQ(seen.calls, 8) << "with processors to spare each part goes alone";
        }
    }
}


// The parts' checksums taken side by side come out as taken one by one:
// sums of any count (one, a full set of lanes, more than one set, a set
// and one), each from a state of its own, over pieces that lie anywhere in
// one buffer (the lowest need not come first), and of any whole number of
// blocks, none included.
TEST(BfsParts, SumsSideBySideEqualSumsOneByOne) {
    const std::string data = object_like(20 * 64 * 1000 + 640);
    for (int count : {1, 2, 7, BFS_MOST_LANES, BFS_MOST_LANES + 1, 2 * BFS_MOST_LANES + 3}) {
        for (size_t blocks : {size_t(0), size_t(1), size_t(1000)}) {
            SCOPED_TRACE("count " + std::to_string(count) + ", blocks " + std::to_string(blocks));
            std::vector<bfs_md5_state> side(count), one(count);
            std::vector<bfs_md5_state *> lanes(count);
            std::vector<const void *> at(count);
            for (int j = 0; j < count; ++j) {
                bfs_md5_begin(&side[j]);
                bfs_md5_blocks(&side[j], data.data() + 64 * j, 64 * (j % 3)); /* a state of its own */
                one[j] = side[j];
                lanes[j] = &side[j];
                at[j] = data.data() + 64 * 1000 * ((count - j) % 20) + 64 * j % 640;
            }
            bfs_md5_lanes(lanes.data(), at.data(), count, blocks * 64);
            for (int j = 0; j < count; ++j) {
                bfs_md5_blocks(&one[j], at[j], blocks * 64);
                char a[BFS_MD5_HEX_LEN + 1], b[BFS_MD5_HEX_LEN + 1];
                bfs_md5_end(&side[j], "tail", 4, a);
                bfs_md5_end(&one[j], "tail", 4, b);
                EXPECT_STREQ(a, b) << "sum " << j;
                EXPECT_EQ(side[j].bytes, one[j].bytes) << "sum " << j;
            }
        }
    }
}

}  // namespace
