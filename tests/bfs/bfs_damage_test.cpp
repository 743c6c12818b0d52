// Damaged archives: every kind of broken offset or length gives one of the
// three documented outcomes (no archive, not found, extraction fails) and
// never reads outside the archive. The bytes live in a buffer of exactly
// the archive's length, so the sanitizer build catches any stray read.
#include <functional>

#include "bfs_test_util.h"
#include "bfs_names.h"

namespace {

/* intact: found and extracted; used for the cases exactly at a limit */
enum class outcome { intact, refused, not_found, extract_fails };

const std::string kBig(20000, 'b'); /* compresses well */

std::vector<bfs_write_entry> damage_entries() {
    return {
        {BFS_NAME_SCRIPTNAME, "main.pl", bfs_store::stored},
        {"main.pl", "print 1;\n"},
        {"big", kBig, bfs_store::compressed},
        {"raw", "stored contents", bfs_store::stored},
        {"last", "z"},
    };
}

struct DamageCase {
    const char *what;
    std::function<void(std::string *)> damage;
    std::string name; /* the entry the damage concerns */
    outcome expect;
    bool hashed;
};

// Walks the directory and looks up and extracts everything it can reach;
// only crashes or sanitizer reports can fail here.
void touch_everything(bfs b) {
    bfs_iter it;
    for (bfs_iter_begin(&it, b); bfs_iter_more(&it); bfs_iter_next(&it)) {
        std::string name(it.name_len, '\0');
        bfs_iter_name(&it, &name[0]);
        bfs_iter found;
        /* a damaged size can claim gigabytes; such an entry cannot inflate
           from an archive this small, so the buffer is not worth having */
        if (bfs_find(b, name.data(), name.size(), &found) && bfs_entity_size(&found) < (1u << 20)) {
            std::vector<unsigned char> buf(bfs_entity_size(&found) + 1);
            bfs_extract(&found, buf.data());
        }
    }
}

TEST(BfsDamage, EachDamageFailsCleanly) {
    using bt::get32;
    using bt::put16;
    using bt::put32;
    auto set_data = [](const std::string &name, unsigned field, std::function<uint32_t(uint32_t)> f) {
        return [=](std::string *a) {
            const size_t d = bt::data_at(*a, name);
            put32(a, d + field, f(get32(*a, d + field)));
        };
    };
    /* appends `grow` zero bytes (an empty stored block when 12) and points
       the entry's d_data_offset `back` bytes before the new end */
    auto point_data = [](const std::string &name, uint32_t grow, uint32_t back) {
        return [=](std::string *a) {
            const size_t at = bt::dirent_at(*a, name) + bfs_dirent_data_pos((uint32_t)name.size(), 3);
            a->append(grow, '\0');
            put32(a, BFS_H_SIZE, (uint32_t)a->size());
            put32(a, at, back ? (uint32_t)a->size() - back : 0xFFFFFFF0u);
        };
    };
    /* makes the entry's stored data (and contents) reach `over` bytes past
       the end of the archive */
    auto stored_to_end = [](const std::string &name, uint32_t over) {
        return [=](std::string *a) {
            const size_t d = bt::data_at(*a, name);
            put32(a, d + 4, (uint32_t)(a->size() - d - 12 + over));
            put32(a, d, get32(*a, d + 4));
        };
    };
    auto set_bucket = [](const std::string &name, unsigned field, std::function<uint32_t(uint32_t)> f) {
        return [=](std::string *a) {
            const size_t r = bt::bucket_at(*a, name) + field;
            put32(a, r, f(get32(*a, r)));
        };
    };
    auto set_header = [](unsigned field, std::function<uint32_t(uint32_t)> f) {
        return [=](std::string *a) { put32(a, field, f(get32(*a, field))); };
    };
    auto value = [](uint32_t v) { return [v](uint32_t) { return v; }; };

    const DamageCase cases[] = {
        /* header against the archive's length (the trailer's size) */
        {"b_size one over the length", set_header(BFS_H_SIZE, [](uint32_t s) { return s + 1; }), "", outcome::refused, true},
        {"b_size one under the length", set_header(BFS_H_SIZE, [](uint32_t s) { return s - 1; }), "", outcome::refused, true},
        {"wrong version", set_header(BFS_H_VERSION, value(2)), "", outcome::refused, true},
        /* directory */
        {"b_count far beyond the directory", set_header(BFS_H_COUNT, value(0xFFFFFFFFu)), "", outcome::refused, true},
        {"b_dir_offset past the end", [](std::string *a) { put16(a, BFS_H_DIR_OFFSET, 0xFFFF); }, "", outcome::refused, false},
        {"last entry's name runs past the end",
         [](std::string *a) {
             a->resize(bt::dirent_at(*a, "last") + 8);
             put32(a, BFS_H_SIZE, (uint32_t)a->size());
         },
         "", outcome::refused, false},
        {"last entry's name length past the end",
         [](std::string *a) { put16(a, bt::dirent_at(*a, "last"), 0xFFFF); }, "", outcome::refused, true},
        /* hash table */
        {"hash table starts past the end", set_header(BFS_H_HASH_OFFSET, [](uint32_t) { return 0xFFFFFFF0u; }), "",
         outcome::refused, true},
        {"hash table ends one byte past the end",
         [](std::string *a) { put32(a, BFS_H_HASH_OFFSET, (uint32_t)a->size() - 8 * (get32(*a, BFS_H_HASH_MASK) + 1) + 1); },
         "", outcome::refused, true},
        {"hash mask of all ones", set_header(BFS_H_HASH_MASK, value(0xFFFFFFFFu)), "", outcome::refused, true},
        {"bucket count not a power of two", set_header(BFS_H_HASH_MASK, value(5)), "", outcome::refused, true},
        /* buckets, checked at lookup */
        {"bucket with entries at offset 0", set_bucket("main.pl", BFS_B_DIR_OFFSET, value(0)), "main.pl",
         outcome::not_found, true},
        {"bucket before the directory", set_bucket("main.pl", BFS_B_DIR_OFFSET, value(8)), "main.pl",
         outcome::not_found, true},
        {"bucket offset past the end", set_bucket("main.pl", BFS_B_DIR_OFFSET, value(0xFFFFFFF0u)), "main.pl",
         outcome::not_found, true},
        {"bucket offset on the archive's last byte",
         [](std::string *a) { put32(a, bt::bucket_at(*a, "main.pl"), (uint32_t)a->size() - 1); }, "main.pl",
         outcome::not_found, true},
        {"bucket count larger than the directory", set_bucket("main.pl", BFS_B_COUNT, value(6)), "main.pl",
         outcome::not_found, true},
        {"bucket count of all ones", set_bucket("main.pl", BFS_B_COUNT, value(0xFFFFFFFFu)), "main.pl",
         outcome::not_found, true},
        /* data blocks, checked at lookup and extraction */
        {"d_data_offset past the end", point_data("raw", 0, 0) /* far past */, "raw", outcome::not_found, true},
        {"data header exactly at the end", point_data("raw", 12, 12), "raw", outcome::intact, true},
        {"data header one byte past the end", point_data("raw", 11, 11), "raw", outcome::not_found, true},
        {"stored size exactly to the end", stored_to_end("last", 0), "last", outcome::intact, true},
        {"stored size one past the end", stored_to_end("last", 1), "last", outcome::extract_fails, true},
        {"stored size of all ones", set_data("big", BFS_F_STORED_SIZE, value(0xFFFFFFFFu)), "big",
         outcome::extract_fails, true},
        {"stored entry's sizes differ", set_data("raw", BFS_F_ENTITY_SIZE, [](uint32_t v) { return v + 1; }), "raw",
         outcome::extract_fails, true},
        {"stream inflates to more than f_entity_size",
         set_data("big", BFS_F_ENTITY_SIZE, [](uint32_t v) { return v - 1; }), "big", outcome::extract_fails, true},
        {"stream inflates to fewer than f_entity_size",
         set_data("big", BFS_F_ENTITY_SIZE, [](uint32_t v) { return v + 1; }), "big", outcome::extract_fails, true},
        {"stream inflates to something, f_entity_size 0", set_data("big", BFS_F_ENTITY_SIZE, value(0)), "big",
         outcome::extract_fails, true},
        {"stream cut short", set_data("big", BFS_F_STORED_SIZE, [](uint32_t v) { return v / 2; }), "big",
         outcome::extract_fails, true},
        {"stream bytes damaged", [](std::string *a) { (*a)[bt::data_at(*a, "big") + 14] ^= 0x55; }, "big",
         outcome::extract_fails, true},
        {"plain data marked compressed", set_data("raw", BFS_F_FLAGS, [](uint32_t v) { return v | F_COMPRESSED; }),
         "raw", outcome::extract_fails, true},
    };

    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.what);
        bfs_write_options opts;
        opts.hashed = c.hashed;
        std::string a = bt::make_archive(damage_entries(), opts);
        c.damage(&a);
        const std::vector<unsigned char> exact(a.begin(), a.end());
        bfs b = bfs_open_memory(exact.data(), exact.size());
        if (c.expect == outcome::refused) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        ASSERT_NE(b, nullptr);
        bfs_iter it;
        const int found = bfs_find(b, c.name.data(), c.name.size(), &it);
        if (c.expect == outcome::not_found) {
            EXPECT_EQ(found, 0);
        } else if (c.expect == outcome::intact) {
            ASSERT_EQ(found, 1);
            std::vector<unsigned char> buf(bfs_entity_size(&it) + 1);
            EXPECT_NE(bfs_extract(&it, buf.data()), nullptr);
        } else {
            ASSERT_EQ(found, 1);
            std::vector<unsigned char> buf(bfs_entity_size(&it) + 1);
            EXPECT_EQ(bfs_extract(&it, buf.data()), nullptr);
        }
        /* the other entries are unaffected (those outside the damaged
           entry's bucket, when the bucket itself is damaged) */
        for (const bfs_write_entry &e : damage_entries()) {
            if (e.name == c.name || (c.hashed && bfs_bucket_of(e.name.data(), e.name.size(), 7) ==
                                                     bfs_bucket_of(c.name.data(), c.name.size(), 7)))
                continue;
            bool ok;
            EXPECT_EQ(bt::extract(std::string(a), e.name, &ok), e.data) << e.name;
            EXPECT_TRUE(ok) << e.name;
        }
        touch_everything(b);
    }
}

// Every single-byte change of a small archive, opened from a buffer of its
// exact length: whatever the reader makes of it, it stays inside.
TEST(BfsDamage, EverySingleByteChangeStaysInside) {
    const std::string good = bt::make_archive({{"a", "1"}, {"bb", std::string(100, 'b')}, {"", ""}});
    for (size_t pos = 0; pos < good.size(); ++pos)
        for (unsigned char v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::vector<unsigned char> exact(good.begin(), good.end());
            exact[pos] = v;
            bfs b = bfs_open_memory(exact.data(), exact.size());
            if (b) touch_everything(b);
        }
}

}  // namespace
