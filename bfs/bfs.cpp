// Read-only access to the bound archive: finding and mapping it, looking
// entries up, extracting them.
//
// The archive's bytes are untrusted. Opening (bfs_map_self, bfs_open_memory)
// checks once that the header agrees with the trailer and that the
// directory and hash table lie inside the archive, and only then makes a
// handle; everything reached later through a bucket or a data offset is
// checked where it is used, and an entry's sizes by the plausibility rule
// before they are reported or used. Damage shows as "no archive", "not
// found" or a failed extraction. The assertions below guard only against
// callers' mistakes.

/* The assertions are part of the module's contract, in every build. */
#undef NDEBUG
#include <assert.h>
#include <string.h>
#include "bfs_inflate.h"
#include "bfs_md5.h"

#include "bfs.h"
#include "platform.h"

/* The one place that makes handles: the reader's opening step. */
struct bfs_maker {
    static bfs make(const unsigned char *base, size_t size) { return bfs(base, size); }
};

namespace {

inline uint32_t hdr_u32(const unsigned char *b, unsigned field) { return bfs_get_u32(b + field); }
inline uint32_t hdr_align(const unsigned char *b) { return bfs_get_u16(b + BFS_H_ALIGN_MASK); }

inline int magic_ok(const unsigned char *p) {
    return p[0] == BFS_MAGIC0 && p[1] == BFS_MAGIC1 && p[2] == BFS_MAGIC2 && p[3] == BFS_MAGIC3 &&
           bfs_get_u32(p + BFS_H_VERSION) == BFS_VERSION;
}

/* Checks an archive of `size` bytes at p (all of them readable). */
int archive_valid(const unsigned char *p, uint64_t size) {
    if (size < BFS_HEADER_SIZE || !magic_ok(p)) return 0;
    if (hdr_u32(p, BFS_H_SIZE) != size) return 0;
    const uint32_t mask = hdr_align(p);
    uint64_t off = bfs_get_u16(p + BFS_H_DIR_OFFSET);
    for (uint32_t n = hdr_u32(p, BFS_H_COUNT); n; --n) {
        if (off + 2 > size) return 0;
        off += bfs_dirent_data_pos(bfs_get_u16(p + off), mask) + 4;
        if (off > size) return 0;
    }
    if (hdr_u32(p, BFS_H_FLAGS) & BFS_HASHED) {
        const uint64_t buckets = (uint64_t)hdr_u32(p, BFS_H_HASH_MASK) + 1;
        if (buckets & (buckets - 1)) return 0;
        if (hdr_u32(p, BFS_H_HASH_OFFSET) + BFS_BUCKET_SIZE * buckets > size) return 0;
    }
    return 1;
}

/* The handle for len bytes at p, or null when they are no archive. */
bfs open_checked(const unsigned char *p, size_t len) {
    return p && archive_valid(p, len) ? bfs_maker::make(p, len) : bfs();
}

/* Loads the entry at i->offset, or leaves the iterator on no entry. An entry
   that would reach past the archive ends the scan; one whose data header
   lies outside it keeps its name but gets no file. */
void iter_load(bfs_iter *i) {
    i->name_len = 0;
    i->entry_len = 0;
    i->file = nullptr;
    if (i->index >= i->count) return;
    const uint64_t size = i->bfs.size();
    const uint64_t off = i->offset;
    if (off + 2 > size) {
        i->index = i->count;
        return;
    }
    const uint32_t name_len = bfs_get_u16(i->bfs + off);
    const uint32_t n = bfs_dirent_data_pos(name_len, hdr_align(i->bfs));
    if (off + n + 4 > size) {
        i->index = i->count;
        return;
    }
    i->name_len = name_len;
    i->entry_len = n + 4;
    const uint64_t data = bfs_get_u32(i->bfs + off + n);
    if (data + BFS_FILE_HEADER_SIZE <= size) i->file = i->bfs + data;
}

/* The current entry's declared sizes and flags, and whether they pass the
   plausibility rule; 0 when there is no entry. */
struct entry_sizes {
    uint32_t entity, stored, flags;
};
int plausible_sizes(const bfs_iter *i, entry_sizes *out) {
    if (!i->file) return 0;
    out->entity = bfs_get_u32(i->file + BFS_F_ENTITY_SIZE);
    out->stored = bfs_get_u32(i->file + BFS_F_STORED_SIZE);
    out->flags = bfs_get_u32(i->file + BFS_F_FLAGS);
    /* iter_load placed the data header inside the archive */
    const size_t room = i->bfs.size() - (size_t)(i->file - i->bfs) - BFS_FILE_HEADER_SIZE;
    return bfs_sizes_plausible(out->entity, out->stored, out->flags, room, BFS_MAX_ENTITY_SIZE);
}

}  // namespace

int bfs_ok(bfs b) { return b && magic_ok(b); }

bfs_tail_status bfs_locate(const unsigned char *trailer, uint64_t file_len, bfs_tail *at) {
    if (file_len < BFS_TRAILER_SIZE) return BFS_TAIL_SHORT;
    if (!magic_ok(trailer)) return BFS_TAIL_NO_TRAILER;
    const uint64_t trailer_at = file_len - BFS_TRAILER_SIZE;
    const uint32_t size = bfs_get_u32(trailer + BFS_H_SIZE);
    if (!(trailer_at > size)) return BFS_TAIL_SIZE_MISFIT;
    at->offset = trailer_at - size;
    at->size = size;
    return BFS_TAIL_FOUND;
}

const char *exe_path(const char *candidate) {
    static char path[PLAT_PATH_MAX];
    if (plat_path_is_absolute(candidate)) return candidate;
    plat_module_file_name(path, sizeof path);
    return path;
}

namespace {

/* Finds, maps and checks the archive at the end of the open file fd, and
   closes fd. */
bfs map_descriptor(int fd) {
    bfs result;
    unsigned char trailer[BFS_TRAILER_SIZE];
    const int64_t t = plat_seek_end(fd, BFS_TRAILER_SIZE);
    bfs_tail at;
    if (t >= 0 && plat_read(fd, trailer, BFS_TRAILER_SIZE) == (int)BFS_TRAILER_SIZE &&
        bfs_locate(trailer, (uint64_t)t + BFS_TRAILER_SIZE, &at) == BFS_TAIL_FOUND) {
        /* The view starts on the granularity below the archive and ends with
           the trailer; its length must fit in size_t. */
        const uint64_t r = at.offset % plat_granularity();
        const uint64_t length = r + at.size + BFS_TRAILER_SIZE;
        plat_view view;
        if (length <= SIZE_MAX && plat_map_view(fd, at.offset - r, (size_t)length, &view) == 0) {
            result = open_checked(view.base + r, at.size);
            if (!result) plat_unmap_view(&view); /* else the view stays for the life of the process */
        }
    }
    plat_close(fd);
    return result;
}

}  // namespace

bfs bfs_map_file(const char *path) {
    if (!path) return nullptr;
    const int fd = plat_open_read(path);
    if (fd < 0) return nullptr;
    return map_descriptor(fd);
}

bfs bfs_map_self(const char *argv0) {
    /* The archive is the running file's own, whatever argv[0] names: a
       name chosen by the caller must not put another file's archive under
       this file's privileges. Where the platform cannot open the running
       file by itself, argv[0] names it as exe_path says. */
    const int fd = plat_open_running_file();
    if (fd < 0) return bfs_map_file(exe_path(argv0));
    return map_descriptor(fd);
}

bfs bfs_open_memory(const void *p, size_t len) { return open_checked((const unsigned char *)p, len); }

uint32_t bfs_hash(const void *name, size_t len) {
    const signed char *s = (const signed char *)name;
    uint32_t h = 0;
    for (size_t k = 0; k < len; ++k) h = h * 33u + (uint32_t)(int32_t)s[k];
    return h;
}

uint32_t bfs_bucket_of(const void *name, size_t len, uint32_t mask) {
    const uint32_t h = bfs_hash(name, len);
    return (h + (h >> 5)) & mask;
}

void bfs_iter_init(bfs_iter *i, bfs bfs, uint32_t dir_offset, uint32_t count) {
    assert(bfs_ok(bfs));
    i->bfs = bfs;
    i->index = 0;
    i->offset = dir_offset;
    i->count = count;
    iter_load(i);
}

void bfs_iter_begin(bfs_iter *i, bfs bfs) {
    assert(bfs_ok(bfs));
    bfs_iter_init(i, bfs, bfs_get_u16(bfs + BFS_H_DIR_OFFSET), hdr_u32(bfs, BFS_H_COUNT));
}

int bfs_iter_more(const bfs_iter *i) { return i->index < i->count; }

void bfs_iter_next(bfs_iter *i) {
    i->offset += i->entry_len;
    i->index += 1;
    iter_load(i);
}

int bfs_name_eq(const bfs_iter *i, const void *name, size_t len) {
    if (len != i->name_len || !bfs_iter_more(i)) return 0;
    const unsigned char *stored = i->bfs + i->offset + 2;
    const unsigned char *want = (const unsigned char *)name;
    const unsigned char x = (hdr_u32(i->bfs, BFS_H_FLAGS) & BFS_SCRAMBLED_NAMES) ? BFS_SCRAMBLE_MASK : 0;
    for (size_t k = 0; k < len; ++k)
        if ((unsigned char)(stored[k] ^ x) != want[k]) return 0;
    return 1;
}

int bfs_find(bfs bfs, const void *name, size_t len, bfs_iter *out) {
    assert(bfs_ok(bfs) && name);
    bfs_iter it;
    if (hdr_u32(bfs, BFS_H_FLAGS) & BFS_HASHED) {
        const uint32_t bucket = bfs_bucket_of(name, len, hdr_u32(bfs, BFS_H_HASH_MASK));
        const unsigned char *rec = bfs + hdr_u32(bfs, BFS_H_HASH_OFFSET) + (uint64_t)BFS_BUCKET_SIZE * bucket;
        const uint32_t first = bfs_get_u32(rec + BFS_B_DIR_OFFSET);
        const uint32_t count = bfs_get_u32(rec + BFS_B_COUNT);
        if (count == 0) return 0;
        /* A bucket with entries at offset 0, before the directory or counting
           more entries than the archive holds is damage: nothing is found. */
        if (first == 0 || first < bfs_get_u16(bfs + BFS_H_DIR_OFFSET) || first >= bfs.size() ||
            count > hdr_u32(bfs, BFS_H_COUNT))
            return 0;
        bfs_iter_init(&it, bfs, first, count);
    } else {
        bfs_iter_begin(&it, bfs);
    }
    for (; bfs_iter_more(&it); bfs_iter_next(&it)) {
        if (it.file && bfs_name_eq(&it, name, len)) {
            if (out) *out = it;
            return 1;
        }
    }
    return 0;
}

int bfs_entry_plausible(const bfs_iter *i) {
    entry_sizes e;
    return plausible_sizes(i, &e);
}

size_t bfs_entity_size(const bfs_iter *i) {
    entry_sizes e;
    return plausible_sizes(i, &e) ? e.entity : 0;
}

uint32_t bfs_stored_size(const bfs_iter *i) {
    return i->file ? bfs_get_u32(i->file + BFS_F_STORED_SIZE) : 0;
}

uint32_t bfs_entry_flags(const bfs_iter *i) {
    return i->file ? bfs_get_u32(i->file + BFS_F_FLAGS) : 0;
}

/* XORs mask into n bytes at p, eight at a time (a start unscrambles every
   module it loads through here). */
void bfs_xor_bytes(unsigned char *p, size_t n, unsigned char mask) {
    const uint64_t wide = 0x0101010101010101ull * mask;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t w;
        memcpy(&w, p + k, 8);
        w ^= wide;
        memcpy(p + k, &w, 8);
    }
    for (; k < n; ++k) p[k] ^= mask;
}

/* bfs_extract's work; with follow, bfs_extract_followed's. */
static void *extract(const bfs_iter *i, void *buf, bfs_follow *follow) {
    assert(i->file);
    entry_sizes e;
    if (!plausible_sizes(i, &e)) return nullptr;
    const unsigned char *data = i->file + BFS_FILE_HEADER_SIZE;
    unsigned char *out = (unsigned char *)buf;
    const unsigned char mask = (e.flags & F_SCRAMBLED) ? BFS_SCRAMBLE_MASK : 0;
    if ((e.flags & F_COMPRESSED) && bfs_inflate_is_parted(e.entity)) {
        /* Parts side by side where the machine has the processors (a few
           threads at most), each unscrambled by the thread that inflated
           it; one after the other for a follower on a single processor. */
        const int threads = plat_cpu_count();
        if ((threads > 1 || follow) && bfs_inflate_parted(data, e.stored, out, e.entity, threads, mask, follow) == 0)
            return buf;
        /* Parts that do not add up: a follower may have read bytes that
           the inflation in one piece would now rewrite under it. */
        if (follow) return nullptr;
    }
    if (e.flags & F_COMPRESSED) {
        if (bfs_inflate(data, e.stored, out, e.entity) != 0) return nullptr;
    } else if (e.entity) {
        memcpy(out, data, e.entity);
    }
    if (mask) bfs_xor_bytes(out, e.entity, mask);
    if (follow) {
        /* Ready first, so that the writer goes on while the pieces are
           looked at on this thread. A stored entry of a parted size comes
           in the parts a compressed one would: its follower can take them
           side by side as it would those. */
        __atomic_store_n(&follow->ready, e.entity, __ATOMIC_RELEASE);
        bfs_follow_tell(follow);
        const size_t parts = (e.flags & F_COMPRESSED) ? 0 : bfs_part_count(e.entity);
        if (follow->pieces && parts) {
            for (size_t k = 0; k < parts; k += BFS_MOST_LANES) {
                bfs_piece piece[BFS_MOST_LANES];
                int n = 0;
                for (size_t p = k; p < parts && n < BFS_MOST_LANES; ++p, ++n) {
                    const size_t at = p * BFS_PART_SIZE;
                    piece[n] = {at, out + at, p + 1 < parts ? BFS_PART_SIZE : e.entity - at};
                }
                follow->pieces(follow->ctx, piece, n);
            }
        } else if (follow->pieces) {
            const bfs_piece whole = {0, out, e.entity};
            follow->pieces(follow->ctx, &whole, 1);
        }
    }
    return buf;
}

void bfs_follow_tell(bfs_follow *follow) {
    __atomic_fetch_add(&follow->news, 1, __ATOMIC_RELEASE);
    plat_wake_all(&follow->news);
}

void *bfs_extract(const bfs_iter *i, void *buf) { return extract(i, buf, nullptr); }

int bfs_write_stored(const bfs_iter *i, int (*write)(void *ctx, const void *bytes, size_t len), void *ctx) {
    entry_sizes e;
    if (!plausible_sizes(i, &e) || (e.flags & F_COMPRESSED)) return 0;
    const unsigned char *data = i->file + BFS_FILE_HEADER_SIZE;
    if (!(e.flags & F_SCRAMBLED)) return e.entity == 0 || write(ctx, data, e.entity) == 0 ? 1 : -1;
    /* Unscrambled a run at a time into a buffer that stays in the cache. */
    unsigned char run[32 * 1024];
    for (size_t at = 0; at < e.entity; at += sizeof run) {
        const size_t n = e.entity - at < sizeof run ? e.entity - at : sizeof run;
        memcpy(run, data + at, n);
        bfs_xor_bytes(run, n, BFS_SCRAMBLE_MASK);
        if (write(ctx, run, n) != 0) return -1;
    }
    return 1;
}

void *bfs_extract_followed(const bfs_iter *i, void *buf, bfs_follow *follow) { return extract(i, buf, follow); }

void bfs_iter_name(const bfs_iter *i, void *out) {
    if (!bfs_iter_more(i)) return;
    const unsigned char *stored = i->bfs + i->offset + 2;
    const unsigned char x = (hdr_u32(i->bfs, BFS_H_FLAGS) & BFS_SCRAMBLED_NAMES) ? BFS_SCRAMBLE_MASK : 0;
    unsigned char *o = (unsigned char *)out;
    for (uint32_t k = 0; k < i->name_len; ++k) o[k] = stored[k] ^ x;
}
