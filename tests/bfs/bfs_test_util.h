// Small helpers shared by the archive tests: build archives with the real
// writer, and read or patch their fields by offset.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "bfs.h"
#include "bfs_writer.h"

// How a handle shows in a failed check: where it points and its length
// (not the bytes it points at, as a byte pointer would show).
inline void PrintTo(const bfs &b, std::ostream *os) {
    *os << "bfs{" << static_cast<const void *>(b) << ", " << b.size() << " bytes}";
}

namespace bt {

inline std::string make_archive(const std::vector<bfs_write_entry> &entries,
                                const bfs_write_options &opts = bfs_write_options()) {
    std::string a, err;
    EXPECT_TRUE(bfs_write_archive(entries, opts, &a, &err)) << err;
    return a;
}

inline uint32_t get32(const std::string &a, size_t off) {
    return bfs_get_u32((const unsigned char *)a.data() + off);
}
inline uint16_t get16(const std::string &a, size_t off) {
    return bfs_get_u16((const unsigned char *)a.data() + off);
}
inline void put32(std::string *a, size_t off, uint32_t v) { bfs_put_u32((unsigned char *)&(*a)[off], v); }
inline void put16(std::string *a, size_t off, uint16_t v) { bfs_put_u16((unsigned char *)&(*a)[off], v); }

// The iterator bfs_find leaves on `name` in archive bytes `a`; fails the
// test when the entry is not there.
inline bfs_iter find_in(const std::string &a, const std::string &name) {
    bfs_iter it{};
    bfs b = bfs_open_memory(a.data(), a.size());
    EXPECT_NE(b, nullptr);
    if (b) {
        EXPECT_EQ(bfs_find(b, name.data(), name.size(), &it), 1) << name;
    }
    return it;
}

// Archive offsets of an entry's directory record, its data block, and its
// hash bucket record.
inline size_t dirent_at(const std::string &a, const std::string &name) { return find_in(a, name).offset; }
inline size_t data_at(const std::string &a, const std::string &name) {
    bfs_iter it = find_in(a, name);
    return it.file ? (size_t)(it.file - it.bfs) : 0;
}
inline size_t bucket_at(const std::string &a, const std::string &name) {
    return get32(a, BFS_H_HASH_OFFSET) +
           BFS_BUCKET_SIZE * bfs_bucket_of(name.data(), name.size(), get32(a, BFS_H_HASH_MASK));
}

// Extracts `name` from archive bytes; *ok says whether it was found and
// extracted.
inline std::string extract(const std::string &a, const std::string &name, bool *ok) {
    *ok = false;
    bfs b = bfs_open_memory(a.data(), a.size());
    bfs_iter it;
    if (!b || !bfs_find(b, name.data(), name.size(), &it)) return "";
    std::string out(bfs_entity_size(&it) + 1, '\0');
    *ok = bfs_extract(&it, &out[0]) != nullptr;
    out.resize(out.size() - 1);
    return out;
}

inline std::string xor_mask(std::string s) {
    for (char &c : s) c = (char)((unsigned char)c ^ BFS_SCRAMBLE_MASK);
    return s;
}

// Bytes that do not compress (a fixed pseudo-random sequence).
inline std::string noise(size_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    for (char &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = (char)(seed >> 24);
    }
    return s;
}

}  // namespace bt
