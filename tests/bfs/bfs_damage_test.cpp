// Damaged archives: every kind of broken offset or length gives one of the
// three documented outcomes (no archive, not found, extraction fails) and
// never reads outside the archive. The bytes live in a buffer of exactly
// the archive's length, so the sanitizer build catches any stray read.
#include <cstdint>
#include <functional>

#include "bfs_test_util.h"
#include "bfs_names.h"

namespace {

/* intact: found and extracted; used for the cases exactly at a limit.
   extract_fails: found, its sizes plausible (reported as declared), but it
   does not extract. implausible: found, its sizes fail the reader's rule:
   reported as 0, and extraction refuses it. */
enum class outcome { intact, refused, not_found, extract_fails, implausible };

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
    bool others_intact = true; /* the other entries still extract */
};

// Walks the directory and looks up and extracts everything it can reach,
// allocating what the reader reports plus one byte, as the launcher does.
// Beyond crashes and sanitizer reports, only a reported size above the
// reader's bound (deflate's ratio times the archive) can fail here.
void touch_everything(bfs b) {
    bfs_iter it;
    for (bfs_iter_begin(&it, b); bfs_iter_more(&it); bfs_iter_next(&it)) {
        std::string name(it.name_len, '\0');
        bfs_iter_name(&it, &name[0]);
        bfs_iter found;
        if (bfs_find(b, name.data(), name.size(), &found)) {
            ASSERT_LE(bfs_entity_size(&found), (size_t)BFS_MAX_INFLATE_RATIO * b.size());
            std::vector<unsigned char> buf(bfs_entity_size(&found) + 1);
            bfs_extract(&found, buf.data());
        }
    }
}

/* Damage makers: each returns a change to archive bytes. */
using damage_fn = std::function<void(std::string *)>;
using field_fn = std::function<uint32_t(uint32_t)>;

field_fn value(uint32_t v) {
    return [v](uint32_t) { return v; };
}
field_fn plus(int64_t d) {
    return [d](uint32_t v) { return (uint32_t)(v + d); };
}

/* sets a field of the entry's data header */
damage_fn set_data(const std::string &name, unsigned field, field_fn f) {
    return [=](std::string *a) {
        const size_t d = bt::data_at(*a, name);
        bt::put32(a, d + field, f(bt::get32(*a, d + field)));
    };
}

/* appends `grow` zero bytes (an empty stored block when 12) and points the
   entry's d_data_offset `back` bytes before the new end */
damage_fn point_data(const std::string &name, uint32_t grow, uint32_t back) {
    return [=](std::string *a) {
        const size_t at = bt::dirent_at(*a, name) + bfs_dirent_data_pos((uint32_t)name.size(), 3);
        a->append(grow, '\0');
        bt::put32(a, BFS_H_SIZE, (uint32_t)a->size());
        bt::put32(a, at, back ? (uint32_t)a->size() - back : 0xFFFFFFF0u);
    };
}

/* makes the entry's stored data (and contents) reach `over` bytes past the
   end of the archive */
damage_fn stored_to_end(const std::string &name, uint32_t over) {
    return [=](std::string *a) {
        const size_t d = bt::data_at(*a, name);
        bt::put32(a, d + 4, (uint32_t)(a->size() - d - 12 + over));
        bt::put32(a, d, bt::get32(*a, d + 4));
    };
}

/* sets the entry's f_entity_size from its f_stored_size */
damage_fn entity_from_stored(const std::string &name, std::function<uint64_t(uint64_t)> f) {
    return [=](std::string *a) {
        const size_t d = bt::data_at(*a, name);
        bt::put32(a, d + BFS_F_ENTITY_SIZE, (uint32_t)f(bt::get32(*a, d + BFS_F_STORED_SIZE)));
    };
}

/* sets a field of the bucket record of the entry's name */
damage_fn set_bucket(const std::string &name, unsigned field, field_fn f) {
    return [=](std::string *a) {
        const size_t r = bt::bucket_at(*a, name) + field;
        bt::put32(a, r, f(bt::get32(*a, r)));
    };
}

damage_fn set_header(unsigned field, field_fn f) {
    return [=](std::string *a) { bt::put32(a, field, f(bt::get32(*a, field))); };
}
damage_fn set_header16(unsigned field, std::function<uint16_t(uint16_t)> f) {
    return [=](std::string *a) { bt::put16(a, field, f(bt::get16(*a, field))); };
}

/* sets the entry's d_name_len */
damage_fn set_name_len(const std::string &name, std::function<uint16_t(uint16_t)> f) {
    return [=](std::string *a) {
        const size_t at = bt::dirent_at(*a, name);
        bt::put16(a, at, f(bt::get16(*a, at)));
    };
}

// Applies the damage to a fresh archive of damage_entries() and checks the
// outcome for the entry concerned, that the other entries are unaffected,
// and that walking everything stays inside.
void expect_outcome(const DamageCase &c) {
    SCOPED_TRACE(c.what);
    bfs_write_options opts;
    opts.hashed = c.hashed;
    std::string a = bt::make_archive(damage_entries(), opts);
    c.damage(&a);
    const std::vector<unsigned char> exact(a.begin(), a.end());
    bfs b = bfs_open_memory(exact.data(), exact.size());
    if (c.expect == outcome::refused) {
        EXPECT_EQ(b, nullptr);
        return;
    }
    ASSERT_NE(b, nullptr);
    bfs_iter it;
    const int found = bfs_find(b, c.name.data(), c.name.size(), &it);
    if (c.expect == outcome::not_found) {
        EXPECT_EQ(found, 0);
    } else {
        ASSERT_EQ(found, 1);
        const bool plausible = c.expect != outcome::implausible;
        EXPECT_EQ(bfs_entry_plausible(&it), plausible);
        /* a plausible size is reported as declared, an implausible one as 0 */
        EXPECT_EQ(bfs_entity_size(&it), plausible ? bt::get32(a, (size_t)(it.file - b)) : 0u);
        std::vector<unsigned char> buf(bfs_entity_size(&it) + 1);
        EXPECT_EQ(bfs_extract(&it, buf.data()) != nullptr, c.expect == outcome::intact);
    }
    /* the other entries are unaffected (those outside the damaged entry's
       bucket, when the bucket itself is damaged) */
    for (const bfs_write_entry &e : damage_entries()) {
        if (!c.others_intact) break;
        if (e.name == c.name || (c.hashed && bfs_bucket_of(e.name.data(), e.name.size(), 7) ==
                                                 bfs_bucket_of(c.name.data(), c.name.size(), 7)))
            continue;
        bool ok;
        EXPECT_EQ(bt::extract(std::string(a), e.name, &ok), e.data) << e.name;
        EXPECT_TRUE(ok) << e.name;
    }
    touch_everything(b);
}

TEST(BfsDamage, EachDamageFailsCleanly) {
    using bt::get32;
    using bt::put16;
    using bt::put32;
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
        {"stored size one past the end", stored_to_end("last", 1), "last", outcome::implausible, true},
        {"stored size of all ones", set_data("big", BFS_F_STORED_SIZE, value(0xFFFFFFFFu)), "big",
         outcome::implausible, true},
        {"stored entry's sizes differ", set_data("raw", BFS_F_ENTITY_SIZE, [](uint32_t v) { return v + 1; }), "raw",
         outcome::implausible, true},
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

    for (const DamageCase &c : cases) expect_outcome(c);
}

// Every size field of the format, at its limit and across it: the header's
// size, the directory's and the hash table's offsets and counts, an entry's
// name length, stored size and contents size, and the flag that chooses
// between the stored rule and the compressed one. The archive holds "big"
// (20,000 bytes compressed to a few dozen) and "raw" (15 bytes stored).
TEST(BfsDamage, EverySizeFieldAtAndAcrossItsLimit) {
    const auto times = [](uint64_t k, int64_t d) { return [=](uint64_t stored) { return stored * k + d; }; };
    const DamageCase cases[] = {
        /* b_size against the archive's length */
        {"b_size equal to the length", set_header(BFS_H_SIZE, plus(0)), "raw", outcome::intact, true},
        {"b_size 0", set_header(BFS_H_SIZE, value(0)), "", outcome::refused, true},
        {"b_size of all ones", set_header(BFS_H_SIZE, value(0xFFFFFFFFu)), "", outcome::refused, true},
        /* b_dir_offset and b_count: the directory must lie inside */
        {"b_dir_offset 0: the header read as an entry", set_header16(BFS_H_DIR_OFFSET, [](uint16_t) { return 0; }), "",
         outcome::refused, false},
        {"b_count 0: a scan finds nothing", set_header(BFS_H_COUNT, value(0)), "raw", outcome::not_found, false,
         false},
        {"b_count one under: the last entry is not scanned", set_header(BFS_H_COUNT, plus(-1)), "last",
         outcome::not_found, false},
        {"b_count 0x80000000", set_header(BFS_H_COUNT, value(0x80000000u)), "", outcome::refused, false},
        /* b_hash_offset and b_hash_mask: the table must lie inside */
        {"hash table offset of all ones", set_header(BFS_H_HASH_OFFSET, value(0xFFFFFFFFu)), "", outcome::refused, true},
        {"hash mask for 2^31 buckets", set_header(BFS_H_HASH_MASK, value(0x7FFFFFFFu)), "", outcome::refused, true},
        /* d_name_len: the name must match and the entry lie inside */
        {"name length one more", set_name_len("raw", [](uint16_t n) { return (uint16_t)(n + 1); }), "raw",
         outcome::not_found, true},
        {"name length of all ones", set_name_len("raw", [](uint16_t) { return 0xFFFF; }), "", outcome::refused, true},
        /* f_stored_size: the stored data must lie inside */
        {"stored entry's stored size 0", set_data("raw", BFS_F_STORED_SIZE, value(0)), "raw", outcome::implausible,
         true},
        {"compressed entry's stored size 0", set_data("big", BFS_F_STORED_SIZE, value(0)), "big",
         outcome::implausible, true},
        {"both sizes 0xFFFFFFF0", [](std::string *a) {
             set_data("raw", BFS_F_STORED_SIZE, value(0xFFFFFFF0u))(a);
             set_data("raw", BFS_F_ENTITY_SIZE, value(0xFFFFFFF0u))(a);
         },
         "raw", outcome::implausible, true},
        /* f_entity_size of a stored entry: equal to the stored size */
        {"stored entry's size one under its stored size", set_data("raw", BFS_F_ENTITY_SIZE, plus(-1)), "raw",
         outcome::implausible, true},
        {"stored entry's size 0xFFFFFFF0", set_data("raw", BFS_F_ENTITY_SIZE, value(0xFFFFFFF0u)), "raw",
         outcome::implausible, true},
        /* f_entity_size of a compressed entry: at most 1032 times the stored size */
        {"compressed claim exactly 1032 times its stored size", entity_from_stored("big", times(1032, 0)), "big",
         outcome::extract_fails, true},
        {"compressed claim one over 1032 times its stored size", entity_from_stored("big", times(1032, 1)), "big",
         outcome::implausible, true},
        {"compressed claim 0xFFFFFFF0", set_data("big", BFS_F_ENTITY_SIZE, value(0xFFFFFFF0u)), "big",
         outcome::implausible, true},
        {"compressed claim of all ones", set_data("big", BFS_F_ENTITY_SIZE, value(0xFFFFFFFFu)), "big",
         outcome::implausible, true},
        /* f_flags chooses the rule */
        {"compressed entry marked stored", set_data("big", BFS_F_FLAGS, [](uint32_t v) { return v & ~F_COMPRESSED; }),
         "big", outcome::implausible, true},
    };
    for (const DamageCase &c : cases) expect_outcome(c);
}

// The rule itself, at each bound: room for the stored data, the stored
// rule, deflate's ratio, and the ceiling of each platform (the 32-bit one
// is the Win32 launcher's).
TEST(BfsSizeRule, EachBoundOneUnderAtAndOver) {
    const size_t c64 = 0xFFFFFFFFu, c32 = BFS_MAX_ENTITY_SIZE_32;
    const uint32_t ratio_at_c64 = 0xFFFFFFFFu / 1032 + 1; /* smallest stored size that allows 0xFFFFFFFF */
    struct Case {
        const char *what;
        uint32_t entity, stored, flags;
        size_t room, ceiling;
        int plausible;
    } cases[] = {
        {"stored data exactly fills the room", 100, 100, 0, 100, c64, 1},
        {"stored data one past the room", 101, 101, 0, 100, c64, 0},
        {"compressed data one past the room", 10, 101, F_COMPRESSED, 100, c64, 0},
        {"stored: sizes equal", 7, 7, F_SCRAMBLED, 100, c64, 1},
        {"stored: one under", 6, 7, 0, 100, c64, 0},
        {"stored: one over", 8, 7, 0, 100, c64, 0},
        {"stored: empty", 0, 0, 0, 0, c64, 1},
        {"compressed: 1032 times", 1032 * 50, 50, F_COMPRESSED, 100, c64, 1},
        {"compressed: one over 1032 times", 1032 * 50 + 1, 50, F_COMPRESSED, 100, c64, 0},
        {"compressed: empty", 0, 8, F_COMPRESSED | F_SCRAMBLED, 100, c64, 1},
        {"compressed: something from nothing", 1, 0, F_COMPRESSED, 100, c64, 0},
        {"compressed: all ones from just enough", 0xFFFFFFFFu, ratio_at_c64, F_COMPRESSED, ratio_at_c64, c64, 1},
        {"compressed: all ones from one byte less", 0xFFFFFFFFu, ratio_at_c64 - 1, F_COMPRESSED, ratio_at_c64, c64, 0},
        {"32-bit ceiling: stored at it", 0x40000000u, 0x40000000u, 0, 0x40000000u, c32, 1},
        {"32-bit ceiling: stored one over", 0x40000001u, 0x40000001u, 0, 0x40000001u, c32, 0},
        {"32-bit ceiling: compressed at it", 0x40000000u, 1u << 20, F_COMPRESSED, 1u << 20, c32, 1},
        {"32-bit ceiling: compressed one over", 0x40000001u, 1u << 20, F_COMPRESSED, 1u << 20, c32, 0},
        {"32-bit ceiling: 0xFFFFFFFF wraps no allocation", 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, c32, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bfs_sizes_plausible(c.entity, c.stored, c.flags, c.room, c.ceiling), c.plausible);
    }
    EXPECT_EQ(BFS_MAX_ENTITY_SIZE, sizeof(size_t) > 4 ? c64 : c32);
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
