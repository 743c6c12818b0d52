// Read-only access to the bound archive appended to the running executable,
// and the writer that lays archives out for the build tool.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bfs_format.h"

/* Archive handle: the first byte (the header) of a mapped archive. */
typedef const unsigned char *bfs;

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

/* 1 when b is not null, begins with the magic and has version 1. */
int bfs_ok(bfs b);

/* The candidate itself when the platform calls it absolute, else the running
   module's file name in a static buffer that every such call rewrites. */
const char *exe_path(const char *candidate);

/* Finds, checks and maps the archive at the end of the executable named by
   exe_path(argv0). Null when there is none or it is damaged beyond use. */
bfs bfs_map_self(const char *argv0);

/* Checks an archive held in memory (len bytes from p, trailer excluded) the
   way bfs_map_self checks a mapped one; returns the handle or null. */
bfs bfs_open_memory(const void *p, size_t len);

/* Bucket hash of a plain name (bytes read as signed chars), before masking. */
uint32_t bfs_hash(const void *name, size_t len);
/* The bucket of a plain name for a table of mask + 1 buckets. */
uint32_t bfs_bucket_of(const void *name, size_t len, uint32_t mask);

/* 1 when an entry of that name exists; with an iterator, it then stands on
   the entry. The iterator is untouched on 0. */
int bfs_find(bfs b, const void *name, size_t len, bfs_iter *out);

/* f_entity_size of the current entry; 0 when there is none. */
uint32_t bfs_entity_size(const bfs_iter *i);

/* Extracts the current entry into buf (at least bfs_entity_size bytes):
   inflated and unscrambled as its flags say. buf on success, null on
   failure. Writes no terminator. */
void *bfs_extract(const bfs_iter *i, void *buf);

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
