// Entry inflation through zlib's one-shot uncompress.
#include "bfs_inflate.h"

#include <zlib.h>

int bfs_inflate(const void *in, size_t in_len, void *out, size_t out_len) {
    uLongf produced = (uLongf)out_len;
    // uLong can be narrower than size_t, as on 64-bit Windows; a length the casts would cut short
    // is refused.
    if ((size_t)produced != out_len || (uLong)in_len != in_len) return 1;
    if (uncompress((Bytef *)out, &produced, (const Bytef *)in, (uLong)in_len) != Z_OK) return 1;
    // A stream that ends before out_len still gives Z_OK, so the count decides.
    return produced == out_len ? 0 : 1;
}

int bfs_inflate_parted(const void *in, size_t in_len, void *out, size_t out_len, int threads, unsigned char mask,
                       bfs_follow *follow) {
    (void)in;
    (void)in_len;
    (void)out;
    (void)out_len;
    (void)threads;
    (void)mask;
    (void)follow;
    // Always fails, leaving out and follow untouched, in step with bfs_inflate_is_parted's 0.
    return 1;
}

int bfs_inflate_is_parted(size_t out_len) {
    (void)out_len;
    return 0;
}
