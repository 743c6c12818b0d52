// Inflation of an entry stored as a zlib stream (RFC 1950) into a buffer of
// its known size. The build picks the decoder: libdeflate's where it is
// installed (about twice zlib's speed on the interpreter library, and a
// stream written in parts can be inflated part by part on several
// threads), else zlib's uncompress.
#pragma once

#include <stddef.h>

struct bfs_follow;

/* Inflates the whole zlib stream in[0, in_len) into out, which must come to
   exactly out_len bytes. 0 on success; 1 for a damaged stream, a checksum
   that does not match, or any other length. */
int bfs_inflate(const void *in, size_t in_len, void *out, size_t out_len);

/* The inflation of a stream written in parts (see BFS_PART_SIZE), part by
   part on up to threads threads (this one included; at most a few): 0 when
   in is such a stream of exactly out_len bytes in total and every part
   inflated and the parts together make the stream's check; else 1, with out
   undefined. Each part is XORed with mask once inflated and checked (0:
   left as it is). With follow (see bfs_follow in bfs.h), the parts go to
   follow->pieces: with threads no more than the few this uses (they fill
   the processors), several at once where they are finished together (a
   thread that finds no part left to inflate hands over all the finished
   ones nobody has handed yet); with more, each one on the thread that
   inflated it, once finished. follow->ready rises
   meanwhile to the number of leading bytes of out that are finished, for
   other threads to read; they stand only when the answer is 0 (the
   stream's check comes last). Only libdeflate's decoder has it: with
   zlib's, always 1. */
int bfs_inflate_parted(const void *in, size_t in_len, void *out, size_t out_len, int threads, unsigned char mask,
                       bfs_follow *follow);

/* XORs mask into the n bytes at p: the reader's unscrambling, shared with
   the parted inflation, which unscrambles each part where it inflates it. */
void bfs_xor_bytes(unsigned char *p, size_t n, unsigned char mask);

/* Whether an output of out_len bytes comes in parts that
   bfs_inflate_parted may take (never with zlib's decoder). */
int bfs_inflate_is_parted(size_t out_len);
