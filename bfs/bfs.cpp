// Read-only access to the bound archive: finding and mapping it, looking
// entries up, extracting them.
//
// The archive's bytes are untrusted. Opening (bfs_map_self, bfs_open_memory)
// checks once that the header agrees with the trailer and that the
// directory and hash table lie inside the archive; everything reached later
// through a bucket or a data offset is checked where it is used. Damage
// shows as "no archive", "not found" or a failed extraction. The assertions
// below guard only against callers' mistakes.

/* The assertions are part of the module's contract, in every build. */
#undef NDEBUG
#include <assert.h>
#include <string.h>
#include <zlib.h>

#include "bfs.h"
#include "platform.h"

namespace {

inline uint32_t hdr_u32(bfs b, unsigned field) { return bfs_get_u32(b + field); }
inline uint32_t hdr_size(bfs b) { return hdr_u32(b, BFS_H_SIZE); }
inline uint32_t hdr_align(bfs b) { return bfs_get_u16(b + BFS_H_ALIGN_MASK); }

/* Checks an archive of `size` bytes at b (all of them readable). */
int archive_valid(bfs b, uint64_t size) {
    if (size < BFS_HEADER_SIZE || !bfs_ok(b)) return 0;
    if (hdr_size(b) != size) return 0;
    const uint32_t mask = hdr_align(b);
    uint64_t off = bfs_get_u16(b + BFS_H_DIR_OFFSET);
    for (uint32_t n = hdr_u32(b, BFS_H_COUNT); n; --n) {
        if (off + 2 > size) return 0;
        off += bfs_dirent_data_pos(bfs_get_u16(b + off), mask) + 4;
        if (off > size) return 0;
    }
    if (hdr_u32(b, BFS_H_FLAGS) & BFS_HASHED) {
        const uint64_t buckets = (uint64_t)hdr_u32(b, BFS_H_HASH_MASK) + 1;
        if (buckets & (buckets - 1)) return 0;
        if (hdr_u32(b, BFS_H_HASH_OFFSET) + BFS_BUCKET_SIZE * buckets > size) return 0;
    }
    return 1;
}

/* Loads the entry at i->offset, or leaves the iterator on no entry. An entry
   that would reach past the archive ends the scan; one whose data header
   lies outside it keeps its name but gets no file. */
void iter_load(bfs_iter *i) {
    i->name_len = 0;
    i->entry_len = 0;
    i->file = nullptr;
    if (i->index >= i->count) return;
    const uint64_t size = hdr_size(i->bfs);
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

}  // namespace

int bfs_ok(bfs b) {
    return b && b[0] == BFS_MAGIC0 && b[1] == BFS_MAGIC1 && b[2] == BFS_MAGIC2 && b[3] == BFS_MAGIC3 &&
           bfs_get_u32(b + BFS_H_VERSION) == BFS_VERSION;
}

const char *exe_path(const char *candidate) {
    static char path[PLAT_PATH_MAX];
    if (plat_path_is_absolute(candidate)) return candidate;
    plat_module_file_name(path, sizeof path);
    return path;
}

bfs bfs_map_self(const char *argv0) {
    const char *path = exe_path(argv0);
    if (!path) return nullptr;
    const int fd = plat_open_read(path);
    if (fd < 0) return nullptr;
    bfs result = nullptr;
    unsigned char trailer[BFS_TRAILER_SIZE];
    const int64_t t = plat_seek_end(fd, BFS_TRAILER_SIZE);
    if (t >= 0 && plat_read(fd, trailer, BFS_TRAILER_SIZE) == (int)BFS_TRAILER_SIZE && bfs_ok(trailer)) {
        const uint32_t s = bfs_get_u32(trailer + BFS_H_SIZE);
        if ((uint64_t)t > s) {
            const uint64_t a = (uint64_t)t - s;
            const uint64_t r = a % plat_granularity();
            plat_view view;
            if (plat_map_view(fd, a - r, (size_t)(s + r + BFS_TRAILER_SIZE), &view) == 0) {
                bfs b = view.base + r;
                if (archive_valid(b, s))
                    result = b; /* the view stays for the life of the process */
                else
                    plat_unmap_view(&view);
            }
        }
    }
    plat_close(fd);
    return result;
}

bfs bfs_open_memory(const void *p, size_t len) {
    bfs b = (bfs)p;
    return archive_valid(b, len) ? b : nullptr;
}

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
        if (first == 0 || first < bfs_get_u16(bfs + BFS_H_DIR_OFFSET) || first >= hdr_size(bfs) ||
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

uint32_t bfs_entity_size(const bfs_iter *i) {
    return i->file ? bfs_get_u32(i->file + BFS_F_ENTITY_SIZE) : 0;
}

uint32_t bfs_stored_size(const bfs_iter *i) {
    return i->file ? bfs_get_u32(i->file + BFS_F_STORED_SIZE) : 0;
}

uint32_t bfs_entry_flags(const bfs_iter *i) {
    return i->file ? bfs_get_u32(i->file + BFS_F_FLAGS) : 0;
}

void *bfs_extract(const bfs_iter *i, void *buf) {
    assert(i->file);
    const uint32_t entity = bfs_get_u32(i->file + BFS_F_ENTITY_SIZE);
    const uint32_t stored = bfs_get_u32(i->file + BFS_F_STORED_SIZE);
    const uint32_t flags = bfs_get_u32(i->file + BFS_F_FLAGS);
    const uint64_t data_end = (uint64_t)(i->file - i->bfs) + BFS_FILE_HEADER_SIZE + stored;
    if (data_end > hdr_size(i->bfs)) return nullptr;
    const unsigned char *data = i->file + BFS_FILE_HEADER_SIZE;
    unsigned char *out = (unsigned char *)buf;
    if (flags & F_COMPRESSED) {
        uLongf produced = entity;
        if (uncompress(out, &produced, data, stored) != Z_OK || produced != entity) return nullptr;
    } else {
        /* A stored entry whose sizes differ
           (i->file->f_entity_size == i->file->f_stored_size fails) is damage. */
        if (entity != stored) return nullptr;
        if (entity) memcpy(out, data, entity);
    }
    if (flags & F_SCRAMBLED)
        for (uint32_t k = 0; k < entity; ++k) out[k] ^= BFS_SCRAMBLE_MASK;
    return buf;
}

void bfs_iter_name(const bfs_iter *i, void *out) {
    if (!bfs_iter_more(i)) return;
    const unsigned char *stored = i->bfs + i->offset + 2;
    const unsigned char x = (hdr_u32(i->bfs, BFS_H_FLAGS) & BFS_SCRAMBLED_NAMES) ? BFS_SCRAMBLE_MASK : 0;
    unsigned char *o = (unsigned char *)out;
    for (uint32_t k = 0; k < i->name_len; ++k) o[k] = stored[k] ^ x;
}
