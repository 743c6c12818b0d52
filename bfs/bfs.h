// Read-only access to the bound archive appended to the running executable,
// and the writer that lays archives out for the build tool.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstddef>

#include "bfs_format.h"

/* Archive handle: where an opened archive lies and how long it is. Only
   bfs_map_self and bfs_open_memory make one that holds an archive, and only
   after checking it, so every handle that is not null has been checked; a
   byte pointer does not convert to it. It reads as its first byte (the
   header), so callers test it and read its fields like a pointer. It owns
   nothing: copying is free and nothing is released (a memory archive stays
   the caller's bytes, a mapped one stays mapped for the process). */
class bfs {
public:
    /* No archive. */
    constexpr bfs() = default;
    constexpr bfs(std::nullptr_t) {}
    /* The archive's first byte (its header); null for no archive. */
    constexpr operator const unsigned char *() const { return base_; }
    /* The archive's length in bytes (b_size, trailer excluded); 0 for none. */
    constexpr size_t size() const { return size_; }

private:
    friend struct bfs_maker; /* the reader's opening step */
    constexpr bfs(const unsigned char *base, size_t size) : base_(base), size_(size) {}
    const unsigned char *base_ = nullptr;
    size_t size_ = 0;
};

/* Stands on one directory entry of a scan; callers keep it on their stack. */
typedef struct bfs_iter {
    ::bfs bfs;                 /* the archive being scanned */
    uint32_t index;            /* entries already passed in this scan */
    uint32_t offset;           /* archive offset of the current entry */
    uint32_t count;            /* entries the scan covers */
    uint32_t name_len;         /* d_name_len of the current entry; 0 if none */
    uint32_t entry_len;        /* length L of the current entry; 0 if none */
    const unsigned char *file; /* current entry's bfs_file; null if none */
} bfs_iter;

/* 1 when b holds an archive: not null, the magic and version 1. */
int bfs_ok(bfs b);

/* Where a file's archive lies, by the trailer rule that the launcher and the
   build tool share: the file's last BFS_TRAILER_SIZE bytes (`trailer`) carry
   the magic, version 1 and the archive's size, which must be smaller than
   the trailer's own offset (file_len - 12); the archive ends where the
   trailer begins. trailer is not read when file_len is shorter than it. */
enum bfs_tail_status {
    BFS_TAIL_FOUND,       /* *at is set */
    BFS_TAIL_SHORT,       /* the file is shorter than a trailer */
    BFS_TAIL_NO_TRAILER,  /* no magic and version 1 at the end */
    BFS_TAIL_SIZE_MISFIT, /* the trailer's size is not below its own offset */
};
struct bfs_tail {
    uint64_t offset; /* file offset of the archive's first byte */
    uint32_t size;   /* the archive's length, trailer excluded */
};
bfs_tail_status bfs_locate(const unsigned char *trailer, uint64_t file_len, bfs_tail *at);

/* The candidate itself when the platform calls it absolute, else the running
   module's file name in a static buffer that every such call rewrites. */
const char *exe_path(const char *candidate);

/* Finds (bfs_locate), maps and checks the archive at the end of the running
   file itself (plat_open_running_file); only where the platform cannot open
   that, of the file named by exe_path(argv0). Null when there is none or it
   is damaged beyond use. */
bfs bfs_map_self(const char *argv0);

/* The same for the file at path: the archive at its end, mapped and
   checked, or null. */
bfs bfs_map_file(const char *path);

/* Checks an archive held in memory (len bytes from p, trailer excluded) the
   way bfs_map_self checks a mapped one; returns the handle or null. The
   handle points into the caller's bytes, which must outlive it. */
bfs bfs_open_memory(const void *p, size_t len);

/* Bucket hash of a plain name (bytes read as signed chars), before masking. */
uint32_t bfs_hash(const void *name, size_t len);
/* The bucket of a plain name for a table of mask + 1 buckets. */
uint32_t bfs_bucket_of(const void *name, size_t len, uint32_t mask);

/* 1 when an entry of that name exists; with an iterator, it then stands on
   the entry. The iterator is untouched on 0. */
int bfs_find(bfs b, const void *name, size_t len, bfs_iter *out);

/* 1 when the current entry's declared sizes pass the plausibility rule
   (bfs_sizes_plausible in bfs_format.h) for where its data lies. */
int bfs_entry_plausible(const bfs_iter *i);

/* f_entity_size of the current entry: the bytes bfs_extract writes. 0 when
   there is no entry or its sizes are implausible, so a caller that
   allocates this much plus a terminator never allocates from an unchecked
   size; bfs_extract then refuses the entry. */
size_t bfs_entity_size(const bfs_iter *i);

/* Extracts the current entry into buf (at least bfs_entity_size bytes):
   inflated and unscrambled as its flags say. buf on success, null on
   failure (an implausible entry included). Writes no terminator. */
void *bfs_extract(const bfs_iter *i, void *buf);

/* For an entry stored without compression: hands its bytes, unscrambled,
   to write(ctx, bytes, len) run by run, in order (a caller that copies
   them somewhere, with no buffer of the entry's size). 1 when all went,
   -1 when write answered nonzero (the copy is then incomplete), 0 for a
   compressed or implausible entry (nothing written: bfs_extract's case). */
int bfs_write_stored(const bfs_iter *i, int (*write)(void *ctx, const void *bytes, size_t len), void *ctx);

/* One piece of an extraction's final bytes: len bytes at offset at. */
struct bfs_piece {
    size_t at;
    const void *bytes;
    size_t len;
};

/* Who follows an extraction as it goes (bfs_extract_followed). */
struct bfs_follow {
    /* The number of leading bytes of the buffer inflated and written for
       good so far, read and written atomically; starts at 0. */
    size_t ready;
    /* Optional: called with finished pieces' final bytes, count of them at
       once (the parts of a stream in parts, in any order, several together
       where they were finished together, on one of the inflating threads,
       before or after they count as ready; a stored entry of the size of
       a stream in parts in those parts, up to BFS_MOST_LANES at once, after
       it counts as ready; any other entry once, whole, at offset 0). Each
       piece comes once, and every one has come when bfs_extract_followed
       returns. */
    void (*pieces)(void *ctx, const bfs_piece *piece, int count);
    void *ctx;
    /* Raised (atomically) each time ready rises, and every thread waiting
       on it in plat_wait_while woken: a follower waits on it instead of
       spinning. Starts at 0. */
    int news;
};

/* For whoever sets a follower's last word beside ready (its own outcome):
   raises follow->news and wakes the threads that wait on it. */
void bfs_follow_tell(bfs_follow *follow);

/* As bfs_extract, for a caller that follows the bytes as they come (on
   other threads, through follow->ready, or piece by piece through
   follow->pieces). They stand only once it returns buf (the stream's check
   comes last); on failure they mean nothing. That includes a stream in
   parts whose parts do not add up, which bfs_extract would still try in
   one piece: the caller stops its readers, then calls bfs_extract. */
void *bfs_extract_followed(const bfs_iter *i, void *buf, bfs_follow *follow);

/* Iterator operations. */
void bfs_iter_init(bfs_iter *i, bfs b, uint32_t dir_offset, uint32_t count);
void bfs_iter_begin(bfs_iter *i, bfs b);
int bfs_iter_more(const bfs_iter *i);
void bfs_iter_next(bfs_iter *i);
int bfs_name_eq(const bfs_iter *i, const void *name, size_t len);

/* Plain name of the current entry, copied into out (room for name_len
   bytes), unscrambled when the archive scrambles names. For listing. */
void bfs_iter_name(const bfs_iter *i, void *out);
/* f_stored_size and f_flags of the current entry (0 when none). */
uint32_t bfs_stored_size(const bfs_iter *i);
uint32_t bfs_entry_flags(const bfs_iter *i);
