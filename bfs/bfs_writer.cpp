// Lays archives out: header, directory sorted by bucket, hash table, data
// blocks, filler. The same input always gives the same bytes.
#include "bfs_writer.h"

#include <zlib.h>

#include <algorithm>
#include <set>

#include "bfs.h"
#include "bfs_inflate.h"
#include "bfs_md5.h"

namespace {

/* One entry as it will be stored. */
struct laid_entry {
    const bfs_write_entry *in; /* caller's entry; outlives the write */
    uint32_t bucket;           /* its bucket (0 without a hash table) */
    bfs_stored_form made;      /* its stored form, when the writer makes it */
    const bfs_stored_form *ahead; /* the caller's stored form, or null */
    uint32_t data_offset;      /* d_data_offset, set during layout */
    bool direct;               /* stored as it is (scrambled or not) straight into the archive: made holds
                                  only the flags, no copy of the bytes */

    const bfs_stored_form &form() const { return ahead ? *ahead : made; }
    size_t stored_size() const { return direct ? in->data.size() : form().bytes.size(); }
};

/* Scrambles n bytes at p in place, eight at a time (the reader's own). */
void scramble(char *p, size_t n) { bfs_xor_bytes((unsigned char *)p, n, BFS_SCRAMBLE_MASK); }

void scramble(std::string *s) { scramble(&(*s)[0], s->size()); }

/* One fixed level keeps output reproducible; zlib's default level gives the
   standard stream header 0x78 0x9C that readers of these archives expect. */
const int COMPRESSION_LEVEL = Z_DEFAULT_COMPRESSION;

/* One zlib stream in one call. */
bool deflate_whole(const std::string &in, std::string *out) {
    uLongf room = compressBound((uLong)in.size());
    out->assign(room, '\0');
    if (compress2((Bytef *)&(*out)[0], &room, (const Bytef *)in.data(), (uLong)in.size(), COMPRESSION_LEVEL) != Z_OK)
        return false;
    out->resize(room);
    out->shrink_to_fit(); /* room was the worst case: as large as the input */
    return true;
}

/* One zlib stream, the same header and level, with a full flush after every
   BFS_PART_SIZE bytes of input, so that a reader may inflate the parts
   side by side. */
bool deflate_parted(const std::string &in, std::string *out) {
    z_stream z{};
    if (deflateInit(&z, COMPRESSION_LEVEL) != Z_OK) return false;
    /* A full flush adds an empty stored block and at most a partial byte
       to what compressBound allows for the whole. */
    const size_t parts = bfs_part_count(in.size());
    out->assign(deflateBound(&z, (uLong)in.size()) + parts * 8 + 16, '\0');
    z.next_out = (Bytef *)&(*out)[0];
    bool ok = true;
    for (size_t at = 0; ok && at < in.size(); at += BFS_PART_SIZE) {
        const size_t n = in.size() - at < BFS_PART_SIZE ? in.size() - at : BFS_PART_SIZE;
        const bool last = at + n == in.size();
        z.next_in = (Bytef *)in.data() + at;
        z.avail_in = (uInt)n;
        z.avail_out = (uInt)(out->size() - z.total_out);
        int rc = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
        ok = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0);
    }
    out->resize(z.total_out);
    out->shrink_to_fit();
    return deflateEnd(&z) == Z_OK && ok;
}

// Both branches give a single zlib stream, so bfs_stored_form_holds can inflate either with one
// uncompress call.
bool deflate_entry(const std::string &in, std::string *out) {
    return bfs_part_count(in.size()) ? deflate_parted(in, out) : deflate_whole(in, out);
}

void pad_to(std::string *s, size_t align) {
    while (s->size() % align) s->push_back((char)BFS_FILLER);
}

}  // namespace

// On false, out holds the bytes uncompressed and must not be used as the finished form.
bool bfs_store_entry(const std::string &data, bfs_store store, bool scramble_it, bfs_stored_form *out) {
    out->bytes = data;
    out->flags = 0;
    if (scramble_it) {
        scramble(&out->bytes);
        out->flags |= F_SCRAMBLED;
    }
    if (store == bfs_store::stored) return true;
    std::string z;
    if (!deflate_entry(out->bytes, &z)) return false;
    // A tie stays uncompressed under automatic. An empty entry does too, since its zlib stream
    // would be 8 bytes against 0.
    if (store == bfs_store::compressed || z.size() < out->bytes.size()) {
        out->bytes.swap(z);
        out->flags |= F_COMPRESSED;
    }
    return true;
}

std::string bfs_part_states(const std::string &data) {
    std::string text;
    if (!bfs_part_count(data.size())) return text;
    bfs_md5_state md5;
    bfs_md5_begin(&md5);
    // One running MD5 covers the data from its start, so each line stands for everything up to
    // that point, not for a single part. The strict comparison leaves out the last part: 3P bytes
    // give two lines, 3P + 1 give three.
    for (size_t at = 0; at + BFS_PART_SIZE < data.size(); at += BFS_PART_SIZE) {
        bfs_md5_blocks(&md5, data.data() + at, BFS_PART_SIZE);
        char state[BFS_MD5_HEX_LEN + 1];
        bfs_md5_state_text(&md5, state);
        text += state;
        text += '\n';
    }
    return text;
}

std::string bfs_store_identity() {
    // zlibVersion reports the library in use at run time, the one that makes the bytes. The two
    // part constants belong here because they decide which entries are flushed, and where.
    return std::string("zlib ") + zlibVersion() + " level " + std::to_string(COMPRESSION_LEVEL) + " parts of " +
           std::to_string(BFS_PART_SIZE) + " from " + std::to_string(BFS_PARTED_MIN);
}

bool bfs_stored_form_holds(const bfs_stored_form &form, const std::string &data) {
    if ((form.flags & ~uint32_t(F_COMPRESSED | F_SCRAMBLED)) != 0) return false;
    std::string plain;
    if (form.flags & F_COMPRESSED) {
        if (data.empty() || data.size() > 0xFFFFFFFFu) return false;
        plain.assign(data.size(), '\0');
        uLongf got = (uLongf)plain.size();
        // The buffer is exactly as long as data: a longer stream does not end with Z_OK, and a
        // shorter one shows in got.
        if (uncompress((Bytef *)&plain[0], &got, (const Bytef *)form.bytes.data(), (uLong)form.bytes.size()) != Z_OK ||
            got != plain.size())
            return false;
    } else {
        plain = form.bytes;
    }
    // Undoing runs backwards: bfs_store_entry scrambles before it compresses, so unscrambling
    // comes after inflating.
    if (form.flags & F_SCRAMBLED) scramble(&plain);
    return plain == data;
}

bool bfs_write_archive(const std::vector<bfs_write_entry> &entries, const bfs_write_options &opts,
                       std::string *archive, std::string *error) {
    const uint32_t mask = opts.align_mask;
    if ((mask & (mask + 1u)) != 0) {
        *error = "alignment mask must be one less than a power of two";
        return false;
    }
    /* Data blocks start on 4-byte boundaries unless the archive asks for
       no alignment at all. */
    const size_t data_align = mask ? 4 : 1;

    uint32_t buckets = 1;
    while (buckets < entries.size() && buckets < 0x80000000u) buckets <<= 1;
    if (buckets < entries.size()) {
        *error = "too many entries";
        return false;
    }

    std::set<std::string> seen;
    std::vector<laid_entry> laid;
    laid.reserve(entries.size());
    for (const bfs_write_entry &e : entries) {
        if (e.name.size() > 0xFFFFu) {
            *error = "entry name longer than 65535 bytes";
            return false;
        }
        if (e.data.size() > 0xFFFFFFFFu) {
            *error = "entry '" + e.name + "' is 4 GiB or larger";
            return false;
        }
        if (!seen.insert(e.name).second) {
            *error = "duplicate entry name '" + e.name + "'";
            return false;
        }
        laid_entry le{&e, 0, {}, e.stored_form.get(), 0, false};
        if (opts.hashed) le.bucket = bfs_bucket_of(e.name.data(), e.name.size(), buckets - 1);
        laid.push_back(std::move(le));
    }
    /* The stored forms not made ahead, entry by entry, possibly at the same
       time. */
    std::vector<char> failed(laid.size(), 0);
    auto compress_one = [&](size_t k) {
        laid_entry &le = laid[k];
        if (le.ahead) return;
        if (le.in->store == bfs_store::stored) {
            /* Its bytes go into the archive as they are written out. */
            le.direct = true;
            le.made.flags = le.in->scramble ? F_SCRAMBLED : 0;
            return;
        }
        if (!bfs_store_entry(le.in->data, le.in->store, le.in->scramble, &le.made)) failed[k] = 1;
    };
    if (opts.for_each)
        opts.for_each(laid.size(), compress_one);
    else
        for (size_t k = 0; k < laid.size(); ++k) compress_one(k);
    for (size_t k = 0; k < laid.size(); ++k)
        if (failed[k]) {
            *error = "compression failed for '" + laid[k].in->name + "'";
            return false;
        }
    if (opts.hashed)
        std::stable_sort(laid.begin(), laid.end(),
                         [](const laid_entry &a, const laid_entry &b) { return a.bucket < b.bucket; });

    /* Sizes of the directory and hash table, then the data positions. */
    uint64_t dir_len = 0;
    for (const laid_entry &le : laid)
        dir_len += bfs_dirent_data_pos((uint32_t)le.in->name.size(), mask) + 4;
    const uint64_t hash_offset = BFS_HEADER_SIZE + dir_len;
    const uint64_t hash_len = opts.hashed ? (uint64_t)BFS_BUCKET_SIZE * buckets : 0;
    uint64_t pos = hash_offset + hash_len;
    for (laid_entry &le : laid) {
        pos = (pos + data_align - 1) / data_align * data_align;
        if (pos > 0xFFFFFFFFu) break;
        le.data_offset = (uint32_t)pos;
        pos += BFS_FILE_HEADER_SIZE + le.stored_size();
    }
    pos = (pos + data_align - 1) / data_align * data_align;
    if (pos > 0xFFFFFFFFu) {
        *error = "archive would be 4 GiB or larger";
        return false;
    }
    const uint32_t size = (uint32_t)pos;

    std::string &out = *archive;
    out.clear();
    out.reserve(size);
    out.resize(BFS_HEADER_SIZE, '\0');
    unsigned char *h = (unsigned char *)&out[0];
    h[0] = BFS_MAGIC0;
    h[1] = BFS_MAGIC1;
    h[2] = BFS_MAGIC2;
    h[3] = BFS_MAGIC3;
    bfs_put_u32(h + BFS_H_VERSION, BFS_VERSION);
    bfs_put_u32(h + BFS_H_SIZE, size);
    bfs_put_u32(h + BFS_H_COUNT, (uint32_t)laid.size());
    bfs_put_u32(h + BFS_H_FLAGS, (opts.scramble_names ? BFS_SCRAMBLED_NAMES : 0u) | (opts.hashed ? BFS_HASHED : 0u));
    bfs_put_u16(h + BFS_H_DIR_OFFSET, (uint16_t)BFS_HEADER_SIZE);
    bfs_put_u16(h + BFS_H_ALIGN_MASK, (uint16_t)mask);
    bfs_put_u32(h + BFS_H_HASH_OFFSET, opts.hashed ? (uint32_t)hash_offset : 0u);
    bfs_put_u32(h + BFS_H_HASH_MASK, opts.hashed ? buckets - 1 : 0u);

    std::vector<uint32_t> bucket_first(opts.hashed ? buckets : 0, 0), bucket_count(opts.hashed ? buckets : 0, 0);
    for (const laid_entry &le : laid) {
        const std::string &name = le.in->name;
        const uint32_t at = (uint32_t)out.size();
        if (opts.hashed) {
            if (bucket_count[le.bucket]++ == 0) bucket_first[le.bucket] = at;
        }
        unsigned char len16[2];
        bfs_put_u16(len16, (uint16_t)name.size());
        out.append((const char *)len16, 2);
        std::string stored_name = name;
        if (opts.scramble_names) scramble(&stored_name);
        out += stored_name;
        out.resize(at + bfs_dirent_data_pos((uint32_t)name.size(), mask), (char)BFS_FILLER);
        unsigned char off32[4];
        bfs_put_u32(off32, le.data_offset);
        out.append((const char *)off32, 4);
    }
    for (uint32_t b = 0; opts.hashed && b < buckets; ++b) {
        unsigned char rec[BFS_BUCKET_SIZE];
        bfs_put_u32(rec + BFS_B_DIR_OFFSET, bucket_first[b]);
        bfs_put_u32(rec + BFS_B_COUNT, bucket_count[b]);
        out.append((const char *)rec, sizeof rec);
    }
    for (const laid_entry &le : laid) {
        pad_to(&out, data_align);
        unsigned char fh[BFS_FILE_HEADER_SIZE];
        bfs_put_u32(fh + BFS_F_ENTITY_SIZE, (uint32_t)le.in->data.size());
        bfs_put_u32(fh + BFS_F_STORED_SIZE, (uint32_t)le.stored_size());
        bfs_put_u32(fh + BFS_F_FLAGS, le.form().flags);
        out.append((const char *)fh, sizeof fh);
        if (!le.direct) {
            out += le.form().bytes;
            continue;
        }
        const size_t at = out.size();
        out += le.in->data;
        if (le.made.flags & F_SCRAMBLED) scramble(&out[at], le.in->data.size());
    }
    pad_to(&out, data_align);
    return true;
}

// The trailer repeats the archive's first bytes, so it can only be taken from a finished archive.
std::string bfs_make_trailer(const std::string &archive) {
    return archive.substr(0, BFS_TRAILER_SIZE);
}
