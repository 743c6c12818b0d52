// MD5 (RFC 1321), for the checksum texts that name the directories into
// which executables extract their libraries: the build tool writes them, the
// launcher checks a library against its text before it writes it. Not used
// for security.
#include "bfs_md5.h"

#include <stdint.h>
#include <string.h>

namespace {

uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

/* The four round functions and one step of each: written out step by step
   with their constants, so that the state stays in registers. The forms
   are the shortest equal ones: F and G as a selection, G's two halves
   added (they never share a bit) so that the half that does not wait for
   the previous step's result is summed first. */
#define MD5_F(x, y, z) (z ^ (x & (y ^ z)))
#define MD5_H(x, y, z) (x ^ y ^ z)
#define MD5_I(x, y, z) (y ^ (x | ~z))
#define MD5_STEP(f, a, b, c, d, m, s, k) a = b + rotl(a + m + k + f(b, c, d), s)
#define MD5_G_STEP(a, b, c, d, m, s, k) a = b + rotl(a + m + k + (c & ~d) + (b & d), s)

void md5_block(uint32_t h[4], const unsigned char *p) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    MD5_STEP(MD5_F, a, b, c, d, m[0], 7, 0xd76aa478);
    MD5_STEP(MD5_F, d, a, b, c, m[1], 12, 0xe8c7b756);
    MD5_STEP(MD5_F, c, d, a, b, m[2], 17, 0x242070db);
    MD5_STEP(MD5_F, b, c, d, a, m[3], 22, 0xc1bdceee);
    MD5_STEP(MD5_F, a, b, c, d, m[4], 7, 0xf57c0faf);
    MD5_STEP(MD5_F, d, a, b, c, m[5], 12, 0x4787c62a);
    MD5_STEP(MD5_F, c, d, a, b, m[6], 17, 0xa8304613);
    MD5_STEP(MD5_F, b, c, d, a, m[7], 22, 0xfd469501);
    MD5_STEP(MD5_F, a, b, c, d, m[8], 7, 0x698098d8);
    MD5_STEP(MD5_F, d, a, b, c, m[9], 12, 0x8b44f7af);
    MD5_STEP(MD5_F, c, d, a, b, m[10], 17, 0xffff5bb1);
    MD5_STEP(MD5_F, b, c, d, a, m[11], 22, 0x895cd7be);
    MD5_STEP(MD5_F, a, b, c, d, m[12], 7, 0x6b901122);
    MD5_STEP(MD5_F, d, a, b, c, m[13], 12, 0xfd987193);
    MD5_STEP(MD5_F, c, d, a, b, m[14], 17, 0xa679438e);
    MD5_STEP(MD5_F, b, c, d, a, m[15], 22, 0x49b40821);
    MD5_G_STEP(a, b, c, d, m[1], 5, 0xf61e2562);
    MD5_G_STEP(d, a, b, c, m[6], 9, 0xc040b340);
    MD5_G_STEP(c, d, a, b, m[11], 14, 0x265e5a51);
    MD5_G_STEP(b, c, d, a, m[0], 20, 0xe9b6c7aa);
    MD5_G_STEP(a, b, c, d, m[5], 5, 0xd62f105d);
    MD5_G_STEP(d, a, b, c, m[10], 9, 0x02441453);
    MD5_G_STEP(c, d, a, b, m[15], 14, 0xd8a1e681);
    MD5_G_STEP(b, c, d, a, m[4], 20, 0xe7d3fbc8);
    MD5_G_STEP(a, b, c, d, m[9], 5, 0x21e1cde6);
    MD5_G_STEP(d, a, b, c, m[14], 9, 0xc33707d6);
    MD5_G_STEP(c, d, a, b, m[3], 14, 0xf4d50d87);
    MD5_G_STEP(b, c, d, a, m[8], 20, 0x455a14ed);
    MD5_G_STEP(a, b, c, d, m[13], 5, 0xa9e3e905);
    MD5_G_STEP(d, a, b, c, m[2], 9, 0xfcefa3f8);
    MD5_G_STEP(c, d, a, b, m[7], 14, 0x676f02d9);
    MD5_G_STEP(b, c, d, a, m[12], 20, 0x8d2a4c8a);
    MD5_STEP(MD5_H, a, b, c, d, m[5], 4, 0xfffa3942);
    MD5_STEP(MD5_H, d, a, b, c, m[8], 11, 0x8771f681);
    MD5_STEP(MD5_H, c, d, a, b, m[11], 16, 0x6d9d6122);
    MD5_STEP(MD5_H, b, c, d, a, m[14], 23, 0xfde5380c);
    MD5_STEP(MD5_H, a, b, c, d, m[1], 4, 0xa4beea44);
    MD5_STEP(MD5_H, d, a, b, c, m[4], 11, 0x4bdecfa9);
    MD5_STEP(MD5_H, c, d, a, b, m[7], 16, 0xf6bb4b60);
    MD5_STEP(MD5_H, b, c, d, a, m[10], 23, 0xbebfbc70);
    MD5_STEP(MD5_H, a, b, c, d, m[13], 4, 0x289b7ec6);
    MD5_STEP(MD5_H, d, a, b, c, m[0], 11, 0xeaa127fa);
    MD5_STEP(MD5_H, c, d, a, b, m[3], 16, 0xd4ef3085);
    MD5_STEP(MD5_H, b, c, d, a, m[6], 23, 0x04881d05);
    MD5_STEP(MD5_H, a, b, c, d, m[9], 4, 0xd9d4d039);
    MD5_STEP(MD5_H, d, a, b, c, m[12], 11, 0xe6db99e5);
    MD5_STEP(MD5_H, c, d, a, b, m[15], 16, 0x1fa27cf8);
    MD5_STEP(MD5_H, b, c, d, a, m[2], 23, 0xc4ac5665);
    MD5_STEP(MD5_I, a, b, c, d, m[0], 6, 0xf4292244);
    MD5_STEP(MD5_I, d, a, b, c, m[7], 10, 0x432aff97);
    MD5_STEP(MD5_I, c, d, a, b, m[14], 15, 0xab9423a7);
    MD5_STEP(MD5_I, b, c, d, a, m[5], 21, 0xfc93a039);
    MD5_STEP(MD5_I, a, b, c, d, m[12], 6, 0x655b59c3);
    MD5_STEP(MD5_I, d, a, b, c, m[3], 10, 0x8f0ccc92);
    MD5_STEP(MD5_I, c, d, a, b, m[10], 15, 0xffeff47d);
    MD5_STEP(MD5_I, b, c, d, a, m[1], 21, 0x85845dd1);
    MD5_STEP(MD5_I, a, b, c, d, m[8], 6, 0x6fa87e4f);
    MD5_STEP(MD5_I, d, a, b, c, m[15], 10, 0xfe2ce6e0);
    MD5_STEP(MD5_I, c, d, a, b, m[6], 15, 0xa3014314);
    MD5_STEP(MD5_I, b, c, d, a, m[13], 21, 0x4e0811a1);
    MD5_STEP(MD5_I, a, b, c, d, m[4], 6, 0xf7537e82);
    MD5_STEP(MD5_I, d, a, b, c, m[11], 10, 0xbd3af235);
    MD5_STEP(MD5_I, c, d, a, b, m[2], 15, 0x2ad7d2bb);
    MD5_STEP(MD5_I, b, c, d, a, m[9], 21, 0xeb86d391);
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}
#undef MD5_STEP
#undef MD5_G_STEP

}  // namespace

void bfs_md5_begin(bfs_md5_state *s) {
    s->h[0] = 0x67452301;
    s->h[1] = 0xefcdab89;
    s->h[2] = 0x98badcfe;
    s->h[3] = 0x10325476;
    s->bytes = 0;
}

void bfs_md5_blocks(bfs_md5_state *s, const void *data, size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t off = 0; off + 64 <= n; off += 64)
        md5_block(s->h, p + off);
    s->bytes += n / 64 * 64;
}

void bfs_md5_end(bfs_md5_state *s, const void *data, size_t n, char out[BFS_MD5_HEX_LEN + 1]) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    size_t whole = n / 64 * 64;
    bfs_md5_blocks(s, p, whole);

    unsigned char tail[128] = {0};
    size_t rest = n - whole;
    if (rest) memcpy(tail, p + whole, rest);
    tail[rest] = 0x80;
    size_t tail_len = rest + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = (s->bytes + rest) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tail_len - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    for (size_t off = 0; off < tail_len; off += 64)
        md5_block(s->h, tail + off);

    bfs_md5_state_text(s, out);
}

void bfs_md5_state_text(const bfs_md5_state *s, char out[BFS_MD5_HEX_LEN + 1]) {
    static const char hex[] = "0123456789abcdef";
    char *o = out;
    for (uint32_t word : s->h)
        for (int i = 0; i < 4; ++i) {
            unsigned byte = (word >> (8 * i)) & 0xff;
            *o++ = hex[byte >> 4];
            *o++ = hex[byte & 15];
        }
    *o = '\0';
}

int bfs_md5_state_read(bfs_md5_state *s, const char *text, uint64_t bytes) {
    for (int w = 0; w < 4; ++w) {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned byte = 0;
            for (int d = 0; d < 2; ++d) {
                char c = text[w * 8 + i * 2 + d];
                unsigned v = c >= '0' && c <= '9' ? (unsigned)(c - '0')
                             : c >= 'a' && c <= 'f' ? (unsigned)(c - 'a' + 10)
                             : c >= 'A' && c <= 'F' ? (unsigned)(c - 'A' + 10)
                                                    : 16u;
                if (v > 15) return 1;
                byte = byte << 4 | v;
            }
            word |= (uint32_t)byte << (8 * i);
        }
        s->h[w] = word;
    }
    s->bytes = bytes;
    return 0;
}

void bfs_md5_hex(const void *data, size_t n, char out[BFS_MD5_HEX_LEN + 1]) {
    bfs_md5_state s;
    bfs_md5_begin(&s);
    bfs_md5_end(&s, data, n, out);
}
