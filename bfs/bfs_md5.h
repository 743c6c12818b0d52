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

/* Several sums advanced at once, each as bfs_md5_blocks(s[j], data[j], n)
   would (n a multiple of BFS_MD5_BLOCK), side by side in the processor's
   vector registers where it has them (AVX2; three sums or more): eight
   such sums take about the time of three. bfs_md5_lanes_served: 1 when
   they are taken so, 0 when one after the other. */
#define BFS_MOST_LANES 8 /* the sums one call takes best: more go eight at a time */
void bfs_md5_lanes(bfs_md5_state *const s[], const void *const data[], int count, size_t n);
int bfs_md5_lanes_served(void);

/* A state between pieces as text, the way the digest is written (its four
   words, low byte first, in 32 lower-case hexadecimal digits), and back:
   bfs_md5_state_read takes exactly 32 digits (either case) and the number
   of bytes the state has taken; 0 when they are digits. */
void bfs_md5_state_text(const bfs_md5_state *s, char out[BFS_MD5_HEX_LEN + 1]);
int bfs_md5_state_read(bfs_md5_state *s, const char *text, uint64_t bytes);
