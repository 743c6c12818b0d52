// Inflation of an entry stored as a zlib stream (RFC 1950) into a buffer of
// its known size. The build picks the decoder: libdeflate's zlib decoder
// where it is installed (about twice zlib's speed on the interpreter
// library), else zlib's uncompress.
#pragma once

#include <stddef.h>

/* Inflates the whole zlib stream in[0, in_len) into out, which must come to
   exactly out_len bytes. 0 on success; 1 for a damaged stream, a checksum
   that does not match, or any other length. */
int bfs_inflate(const void *in, size_t in_len, void *out, size_t out_len);
