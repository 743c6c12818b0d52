// MD5 of a block of bytes as the archive's checksum text: 32 lower-case
// hexadecimal digits.
#pragma once

#include <stddef.h>

#define BFS_MD5_HEX_LEN 32

#include <stdint.h>

/* Writes the MD5 of the n bytes at data into out as 32 lower-case
   hexadecimal digits and a terminator. */
void bfs_md5_hex(const void *data, size_t n, char out[BFS_MD5_HEX_LEN + 1]);

/* The same sum taken piece by piece: bfs_md5_begin, bfs_md5_blocks for
   each piece but the last (a multiple of BFS_MD5_BLOCK bytes), and
   bfs_md5_end with the last piece (any length, none included). */
#define BFS_MD5_BLOCK 64
struct bfs_md5_state {
    uint32_t h[4];
    uint64_t bytes; /* taken so far */
};
void bfs_md5_begin(bfs_md5_state *s);
void bfs_md5_blocks(bfs_md5_state *s, const void *data, size_t n);
void bfs_md5_end(bfs_md5_state *s, const void *data, size_t n, char out[BFS_MD5_HEX_LEN + 1]);
