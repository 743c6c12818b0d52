// The bound archive's on-disk format: one definition for the reader and the
// writer. All integers are unsigned little-endian; every offset counts from
// the archive's first byte (its header), never from the start of the file.
//
//   region                      starts at            length
//   header (bfs_header)         0                    32
//   directory (bfs_dirent...)   b_dir_offset         sum of entry lengths
//   hash table (bfs_bucket...)  b_hash_offset        8 * (b_hash_mask + 1), only with BFS_HASHED
//   data blocks (bfs_file...)   each d_data_offset   12 + f_stored_size each
//   end of archive              b_size
//   trailer (bfs_trailer)       file length - 12     12, outside the archive
//
//   bfs_header           bfs_dirent (variable)           bfs_bucket       bfs_file
//   0  b_magic[4]        0      d_name_len u16            0 h_dir_offset   0  f_entity_size
//   4  b_version u32     2      d_name[d_name_len]        4 h_count        4  f_stored_size
//   8  b_size u32        2+len  filler to n (0x23)                         8  f_flags
//   12 b_count u32       n      d_data_offset u32                          12 data
//   16 b_flags u32       (n = 2 + len rounded up with b_align_mask;
//   20 b_dir_offset u16   entry length L = n + 4)
//   22 b_align_mask u16
//   24 b_hash_offset u32    bfs_trailer: magic[4], version u32, size u32
//   28 b_hash_mask u32      (a copy of the header's first 12 bytes)
//
// An entry's declared sizes are plausible (bfs_sizes_plausible below) when
// its stored data lies inside the archive and
//   stored entry:     f_entity_size == f_stored_size
//   compressed entry: f_entity_size <= BFS_MAX_INFLATE_RATIO * f_stored_size
// and f_entity_size <= BFS_MAX_ENTITY_SIZE. The reader applies the rule
// before it reports a size or extracts, so no caller allocates from a size
// it has not passed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define BFS_MAGIC0 0xFF
#define BFS_MAGIC1 0x42 /* 'B' */
#define BFS_MAGIC2 0x46 /* 'F' */
#define BFS_MAGIC3 0x53 /* 'S' */
#define BFS_VERSION 1u

#define BFS_HEADER_SIZE 32u
#define BFS_TRAILER_SIZE 12u
#define BFS_BUCKET_SIZE 8u
#define BFS_FILE_HEADER_SIZE 12u

/* archive flags (b_flags) */
#define BFS_SCRAMBLED_NAMES 0x2u
#define BFS_HASHED 0x4u

/* entry flags (f_flags) */
#define F_COMPRESSED 0x1u
#define F_SCRAMBLED 0x2u

/* The one-byte XOR mask for scrambled names and contents. Writer and
   launcher share this constant; changing it breaks every existing
   executable. */
#define BFS_SCRAMBLE_MASK 0x5Au

/* Filler byte of the canonical layout. */
#define BFS_FILLER 0x23u

/* Deflate's largest expansion, in output bytes per stored byte. The
   shortest code for anything is one bit, and the most one symbol can give
   is a match of 258 bytes, a length code and a distance code of one bit
   each with no extra bits (code 285 and a one-symbol distance tree): 258
   bytes per 2 bits, so 129 bytes per bit, 1032 per byte. A zlib stream
   also spends 6 bytes on its header and check and at least 3 bits on
   block headers, so its own bound, 1032 * (f_stored_size - 6), lies below
   this one. */
#define BFS_MAX_INFLATE_RATIO 1032u

/* Large compressed entries come in parts: the writer compresses an entry of
   BFS_PARTED_MIN bytes or more as one zlib stream whose deflate data is
   ended by a full flush after every BFS_PART_SIZE bytes of input (an empty
   stored block, the bytes 00 00 FF FF, and a fresh start with no history).
   Any zlib reader inflates such a stream as it would any other; a reader
   that finds the flush points may inflate the parts side by side. */
#define BFS_PART_SIZE (512u * 1024u)
#define BFS_PARTED_MIN (2u * BFS_PART_SIZE)

/* The parts of a compressed entry of size bytes: 0 where it is written in
   one piece. */
static inline size_t bfs_part_count(size_t size) {
    return size < BFS_PARTED_MIN ? 0 : (size + BFS_PART_SIZE - 1) / BFS_PART_SIZE;
}

/* The largest f_entity_size the reader accepts where size_t has 32 bits:
   1 GiB. A 32-bit process has 2 GiB of address space, which also holds the
   executable, its mapped archive (as large as a stored entry) and the
   interpreter; no larger block can be had beside them, and any accepted
   size plus a terminator or a rounding stays far from wrapping. Where
   size_t is wider, every 32-bit size fits and the field is its own limit. */
#define BFS_MAX_ENTITY_SIZE_32 0x40000000u
#define BFS_MAX_ENTITY_SIZE \
    (SIZE_MAX > 0xFFFFFFFFu ? (size_t)0xFFFFFFFFu : (size_t)BFS_MAX_ENTITY_SIZE_32)

/* Field offsets inside the records. */
enum {
    BFS_H_MAGIC = 0,
    BFS_H_VERSION = 4,
    BFS_H_SIZE = 8,
    BFS_H_COUNT = 12,
    BFS_H_FLAGS = 16,
    BFS_H_DIR_OFFSET = 20,
    BFS_H_ALIGN_MASK = 22,
    BFS_H_HASH_OFFSET = 24,
    BFS_H_HASH_MASK = 28,

    BFS_B_DIR_OFFSET = 0,
    BFS_B_COUNT = 4,

    BFS_F_ENTITY_SIZE = 0,
    BFS_F_STORED_SIZE = 4,
    BFS_F_FLAGS = 8,
};

/* The fixed-size records, for documentation and size checks; the code reads
   fields through the decoders below, never through these structs, so
   neither host byte order nor padding matters. */
struct bfs_header_layout {
    uint8_t b_magic[4];
    uint32_t b_version, b_size, b_count, b_flags;
    uint16_t b_dir_offset, b_align_mask;
    uint32_t b_hash_offset, b_hash_mask;
};
struct bfs_bucket_layout { uint32_t h_dir_offset, h_count; };
struct bfs_file_layout { uint32_t f_entity_size, f_stored_size, f_flags; };
struct bfs_trailer_layout { uint8_t magic[4]; uint32_t version, size; };

#ifdef __cplusplus
static_assert(sizeof(bfs_header_layout) == BFS_HEADER_SIZE, "header is 32 bytes");
static_assert(sizeof(bfs_bucket_layout) == BFS_BUCKET_SIZE, "bucket is 8 bytes");
static_assert(sizeof(bfs_file_layout) == BFS_FILE_HEADER_SIZE, "data header is 12 bytes");
static_assert(sizeof(bfs_trailer_layout) == BFS_TRAILER_SIZE, "trailer is 12 bytes");
#endif

static inline uint16_t bfs_get_u16(const unsigned char *p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
static inline uint32_t bfs_get_u32(const unsigned char *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void bfs_put_u16(unsigned char *p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
static inline void bfs_put_u32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* Position n of d_data_offset inside a directory entry whose name is
   name_len bytes long (2 + name_len, rounded up with the mask). */
static inline uint32_t bfs_dirent_data_pos(uint32_t name_len, uint32_t align_mask) {
    uint32_t n = 2 + name_len;
    if (n & align_mask)
        n = (n + align_mask + 1) & ~align_mask;
    return n;
}

/* The plausibility rule for an entry's declared sizes: its stored data
   (stored bytes) must fit in the `room` bytes between the end of its data
   header and the end of the archive; a stored entry declares exactly its
   stored size, a compressed one at most BFS_MAX_INFLATE_RATIO times it; and
   no entry more than `ceiling` (the reader passes BFS_MAX_ENTITY_SIZE).
   Computed in size_t: a product that does not fit counts as unbounded. */
static inline int bfs_sizes_plausible(uint32_t entity, uint32_t stored, uint32_t flags, size_t room,
                                      size_t ceiling) {
    if (stored > room || entity > ceiling) return 0;
    if (!(flags & F_COMPRESSED)) return entity == stored;
    size_t bound;
    if (__builtin_mul_overflow((size_t)stored, (size_t)BFS_MAX_INFLATE_RATIO, &bound)) return 1;
    return entity <= bound;
}
