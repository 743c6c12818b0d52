// Entry inflation through libdeflate, which writes straight into the
// caller's buffer. A stream in parts (see BFS_PART_SIZE) is inflated part
// by part on several threads where the machine has the processors; any
// other stream, or one whose parts do not add up, goes through libdeflate's
// zlib decoder, which checks the stream's header and its Adler-32 as zlib
// does.
#include "bfs_inflate.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <libdeflate.h>

#include "bfs.h"
#include "bfs_format.h"
#include "platform.h"

namespace {

/* The most threads one inflation uses, this one included: with the
   interpreter library (eight parts) a clean-mode hello starts in about 0.83
   of the time on six as on four, 0.92 on five (most of the inflation's time
   is the system's work for each fresh page, which more threads share out);
   eight are no faster than six. */
const int MOST_THREADS = 6;

/* One decoder for the process's one-piece inflations: making one costs next
   to nothing, but a start inflates several entries. Never freed: it lives
   until exit. (No guarded static initialiser: the launcher links no C++
   library.) A thread finding it in use by another makes one of its own
   for that inflation. */
libdeflate_decompressor *shared_decoder;
int shared_decoder_busy;

int inflate_whole(const void *in, size_t in_len, void *out, size_t out_len) {
    const bool shared = !__atomic_exchange_n(&shared_decoder_busy, 1, __ATOMIC_ACQUIRE);
    libdeflate_decompressor *d = shared ? shared_decoder : nullptr;
    if (!d) d = libdeflate_alloc_decompressor();
    if (shared && !shared_decoder) shared_decoder = d;
    size_t produced = 0;
    const int rc = d && libdeflate_zlib_decompress(d, in, in_len, out, out_len, &produced) == LIBDEFLATE_SUCCESS &&
                           produced == out_len
                       ? 0
                       : 1;
    if (shared)
        __atomic_store_n(&shared_decoder_busy, 0, __ATOMIC_RELEASE);
    else if (d)
        libdeflate_free_decompressor(d);
    return rc;
}

/* The Adler-32 of two pieces one after the other, from the sums of each and
   the length of the second: the low half adds up, the high half gains the
   first piece's low half once for every byte of the second. */
uint32_t adler32_joined(uint32_t first, uint32_t second, size_t second_len) {
    const uint64_t mod = 65521;
    const uint64_t a1 = first & 0xFFFF, b1 = first >> 16;
    const uint64_t a2 = second & 0xFFFF, b2 = second >> 16;
    const uint64_t a = (a1 + a2 + mod - 1) % mod;
    const uint64_t b = (b1 + b2 + (second_len % mod) * a1 + mod - (second_len % mod)) % mod;
    return (uint32_t)(b << 16 | a);
}

/* The work of one parted inflation, shared by its threads. */
struct parted_job {
    const unsigned char *in;    /* the whole zlib stream */
    unsigned char *out;         /* the whole output */
    size_t out_len;
    const size_t *start;        /* where each part's deflate data starts in in; start[parts] is the check's */
    size_t parts;
    unsigned char mask;         /* XORed into every output byte once its sum is taken (0: none) */
    uint32_t *sum;              /* each part's Adler-32, once inflated */
    unsigned char *whole;       /* each part: 1 when its decoder stopped as a part of its kind must */
    unsigned char *done;        /* each part: 1 once finished (atomic) */
    unsigned char *handed;      /* each part: 1 once taken for follow->pieces (atomic) */
    bfs_follow *follow;         /* who follows the parts, or null */
    size_t next;                /* the next part nobody has taken (atomic) */
    /* Whether finished parts wait to go to follow->pieces together (see
       hand_finished): where the threads fill the processors; with
       processors to spare each goes at once, on its own thread. */
    bool together;
};

/* Raises *ready to the end of the longest run of finished parts from the
   first. Any thread may call it after finishing a part; the count only
   grows. */
void publish_ready(parted_job *j) {
    size_t k = 0;
    while (k < j->parts && __atomic_load_n(&j->done[k], __ATOMIC_ACQUIRE)) ++k;
    const size_t bytes = k == j->parts ? j->out_len : k * BFS_PART_SIZE;
    size_t *ready = &j->follow->ready;
    size_t seen = __atomic_load_n(ready, __ATOMIC_RELAXED);
    bool rose = false;
    while (seen < bytes &&
           !(rose = __atomic_compare_exchange_n(ready, &seen, bytes, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED))) {
    }
    if (rose) bfs_follow_tell(j->follow);
}

/* The most finished parts handed to follow->pieces in one call. */
const int MOST_HANDED = 16;

/* Hands every finished part that nobody has taken yet to follow->pieces,
   in calls of up to MOST_HANDED, until none is left. Each thread does this
   once it finds no part left to inflate, after its own last one: parts
   finished together go together (a checksum takes several side by side for
   less processor time than one after the other: on two processors a first
   run took 0.92 of the time), and every part is handed, since its own
   thread looks for it last. */
void hand_finished(parted_job *j) {
    for (;;) {
        bfs_piece batch[MOST_HANDED];
        int n = 0;
        for (size_t k = 0; k < j->parts && n < MOST_HANDED; ++k) {
            if (!__atomic_load_n(&j->done[k], __ATOMIC_ACQUIRE) || __atomic_load_n(&j->handed[k], __ATOMIC_RELAXED) ||
                __atomic_exchange_n(&j->handed[k], 1, __ATOMIC_ACQ_REL))
                continue;
            const size_t at = k * BFS_PART_SIZE;
            const size_t len = j->out_len - at < BFS_PART_SIZE ? j->out_len - at : BFS_PART_SIZE;
            batch[n++] = {at, j->out + at, len};
        }
        if (n == 0) return;
        j->follow->pieces(j->follow->ctx, batch, n);
    }
}

/* Inflates parts until none is left: the last one must end the stream
   exactly; each other one ends with its flush, after which the decoder
   finds no final block and stops with an error, not saying how far it got:
   those are judged with the rest by the stream's check. */
struct part_worker {
    parted_job *job;
    libdeflate_decompressor *decoder; /* its own, made and freed by the caller */
};

void inflate_parts(void *arg) {
    part_worker *w = static_cast<part_worker *>(arg);
    parted_job *j = w->job;
    libdeflate_decompressor *d = w->decoder;
    for (;;) {
        size_t k = __atomic_fetch_add(&j->next, 1, __ATOMIC_RELAXED);
        if (k >= j->parts) break;
        const size_t at = k * BFS_PART_SIZE;
        const size_t len = j->out_len - at < BFS_PART_SIZE ? j->out_len - at : BFS_PART_SIZE;
        const size_t in_len = j->start[k + 1] - j->start[k];
        size_t used_in = 0, used_out = 0;
        libdeflate_result r = LIBDEFLATE_BAD_DATA;
        if (d)
            r = libdeflate_deflate_decompress_ex(d, j->in + j->start[k], in_len, j->out + at, len, &used_in,
                                                 &used_out);
        const bool last = k + 1 == j->parts;
        j->whole[k] = d && (last ? r == LIBDEFLATE_SUCCESS && used_in == in_len && used_out == len
                                 : r != LIBDEFLATE_SUCCESS);
        j->sum[k] = (uint32_t)libdeflate_adler32(1, j->out + at, len);
        if (j->mask) bfs_xor_bytes(j->out + at, len, j->mask);
        /* Taken before it counts as finished, so that no other thread's
           hand_finished takes it first. */
        const bool alone = j->follow && j->follow->pieces && !j->together;
        if (alone) __atomic_store_n(&j->handed[k], 1, __ATOMIC_RELEASE);
        __atomic_store_n(&j->done[k], 1, __ATOMIC_RELEASE);
        /* Two threads that finish neighbouring parts at once each store
           their flag and then read the other's: without a full fence both
           reads may come before the other's store (a processor's stores
           wait in its buffer while its loads go on), and neither raises
           the count past both parts. */
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        if (j->follow) publish_ready(j);
        if (alone) {
            const bfs_piece mine = {at, j->out + at, len};
            j->follow->pieces(j->follow->ctx, &mine, 1);
        }
    }
    if (j->follow && j->follow->pieces) hand_finished(j);
}

/* Fills start[0, parts] with where each part's deflate data starts and
   where the stream's check starts: after the two-byte zlib header, after
   each flush, and four bytes before the end. 0 only when the stream has a
   plain zlib header (no preset dictionary) and exactly parts - 1 flush
   marks: a stream written in one piece has none, and any other count is
   not a parted stream of this size. */
int find_parts(const unsigned char *in, size_t in_len, size_t parts, size_t *start) {
    if (in_len < 2 + 4 * parts + 4) return 1;
    if ((in[0] & 0x0F) != 8 || (in[0] >> 4) > 7 || (in[1] & 0x20) || ((in[0] << 8) | in[1]) % 31 != 0) return 1;
    const unsigned char *p = in + 2, *end = in + in_len - 4;
    size_t found = 0;
    start[0] = 2;
    /* Each mark is 00 00 FF FF. Looking for its third byte with memchr
       and checking the others is three times as fast as memmem over
       compressed data, where FF is no more frequent than any byte; this
       scan comes before any part can start. */
    while (end - p >= 4) {
        const unsigned char *m = (const unsigned char *)memchr(p + 2, 0xFF, (size_t)(end - p - 3));
        if (!m) break;
        if (m[1] != 0xFF || m[-1] != 0x00 || m[-2] != 0x00) {
            p = m - 1;
            continue;
        }
        if (++found >= parts) return 1;
        start[found] = (size_t)(m + 2 - in);
        p = m + 2;
    }
    if (found != parts - 1) return 1;
    start[parts] = in_len - 4;
    return 0;
}

}  // namespace

int bfs_inflate_parted(const void *in_bytes, size_t in_len, void *out_bytes, size_t out_len, int threads,
                       unsigned char mask, bfs_follow *follow) {
    const unsigned char *in = (const unsigned char *)in_bytes;
    unsigned char *out = (unsigned char *)out_bytes;
    const size_t parts = bfs_part_count(out_len);
    if (parts < 2) return 1;
    const bool together = threads <= MOST_THREADS;
    if (threads > MOST_THREADS) threads = MOST_THREADS;
    size_t *start = (size_t *)malloc((parts + 1) * sizeof *start);
    uint32_t *sum = (uint32_t *)malloc(parts * sizeof *sum);
    unsigned char *whole = (unsigned char *)malloc(parts);
    unsigned char *done = (unsigned char *)calloc(parts, 1);
    unsigned char *handed = (unsigned char *)calloc(parts, 1);
    int rc = 1;
    if (start && sum && whole && done && handed && find_parts(in, in_len, parts, start) == 0) {
        parted_job job = {in, out, out_len, start, parts, mask, sum, whole, done, handed, follow, 0, together};
        /* The helpers' decoders are made here: a thread that allocates
           gets an allocator arena of its own, which costs more to make (and
           to give back at exit) than the decoder. */
        part_worker w[MOST_THREADS];
        plat_thread *helper[MOST_THREADS];
        int started = 0;
        w[0] = {&job, libdeflate_alloc_decompressor()};
        while (started + 1 < threads) {
            part_worker *mine = &w[started + 1];
            *mine = {&job, libdeflate_alloc_decompressor()};
            if (!mine->decoder || (helper[started] = plat_thread_start(inflate_parts, mine)) == nullptr) {
                if (mine->decoder) libdeflate_free_decompressor(mine->decoder);
                break;
            }
            ++started;
        }
        inflate_parts(&w[0]);
        for (int t = 0; t < started; ++t) {
            plat_thread_join(helper[t]);
            libdeflate_free_decompressor(w[t + 1].decoder);
        }
        /* Every part is finished and seen here: the count reaches the end
           before the caller hears the outcome, whatever the threads raised
           it to. */
        if (follow) publish_ready(&job);
        if (w[0].decoder) libdeflate_free_decompressor(w[0].decoder);
        uint32_t check = sum[0];
        int all_whole = whole[0];
        for (size_t k = 1; k < parts; ++k) {
            const size_t rest = out_len - k * BFS_PART_SIZE;
            const size_t len = rest < BFS_PART_SIZE ? rest : BFS_PART_SIZE;
            check = adler32_joined(check, sum[k], len);
            all_whole &= whole[k];
        }
        const unsigned char *c = in + in_len - 4;
        const uint32_t want = (uint32_t)c[0] << 24 | (uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | c[3];
        rc = all_whole && check == want ? 0 : 1;
    }
    free(start);
    free(sum);
    free(whole);
    free(done);
    free(handed);
    return rc;
}

int bfs_inflate(const void *in, size_t in_len, void *out, size_t out_len) {
    return inflate_whole(in, in_len, out, out_len);
}

int bfs_inflate_is_parted(size_t out_len) { return bfs_part_count(out_len) > 1; }
