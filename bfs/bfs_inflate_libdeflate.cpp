// Entry inflation through libdeflate's zlib decoder, which checks the
// stream's header and its Adler-32 as zlib does, and writes straight into
// the caller's buffer.
#include "bfs_inflate.h"

#include <libdeflate.h>

int bfs_inflate(const void *in, size_t in_len, void *out, size_t out_len) {
    /* One decoder for the process: making one costs next to nothing, but a
       start inflates several entries. Never freed: it lives until exit.
       (No guarded static initialiser: the launcher links no C++ library.) */
    static libdeflate_decompressor *d;
    if (!d) d = libdeflate_alloc_decompressor();
    if (!d) return 1;
    size_t produced = 0;
    if (libdeflate_zlib_decompress(d, in, in_len, out, out_len, &produced) != LIBDEFLATE_SUCCESS) return 1;
    return produced == out_len ? 0 : 1;
}
