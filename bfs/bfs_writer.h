// Writes archives in the canonical layout (and, for tests, a few
// non-canonical variants). Used by the build tool, the tests and the fuzzer's
// seed corpus; the launcher never links it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class bfs_store {
    automatic,  /* compressed (zlib's default level) when that is smaller, else stored */
    stored,     /* never compressed */
    compressed, /* always compressed */
};

/* An entry's data block as the writer stores it: the bytes after the data
   header and the block's flags (F_COMPRESSED, F_SCRAMBLED). */
struct bfs_stored_form {
    std::string bytes;
    uint32_t flags = 0;
};

struct bfs_write_entry {
    std::string name; /* plain name bytes */
    std::string data; /* plain contents */
    bfs_store store = bfs_store::automatic;
    bool scramble = true; /* F_SCRAMBLED */
    /* Optional: the stored form of this data, store and scramble, made
       ahead by bfs_store_entry (so that the writer need not compress it
       again); null, the writer makes it. */
    std::shared_ptr<const bfs_stored_form> stored_form = nullptr;
};

/* The stored form of data under store and scramble: scrambled first, then
   compressed as store says; exactly what bfs_write_archive writes for such
   an entry. false when zlib fails. */
bool bfs_store_entry(const std::string &data, bfs_store store, bool scramble, bfs_stored_form *out);

/* What bfs_store_entry's bytes depend on beside its arguments (the deflate
   implementation and level), as text: a stored form kept from an earlier
   run fits only where this is the same. */
std::string bfs_store_identity();

/* Whether form is a stored form of data: its flags known and its bytes,
   inflated and unscrambled as the flags say, data exactly. */
bool bfs_stored_form_holds(const bfs_stored_form &form, const std::string &data);

struct bfs_write_options {
    bool hashed = true;         /* BFS_HASHED with a hash table */
    bool scramble_names = true; /* BFS_SCRAMBLED_NAMES */
    uint16_t align_mask = 3;    /* 0 for no alignment */
    /* Runs job(i) for every i below n, in any order and at the same time if
       it likes, and returns when all are done; the entries are compressed
       through it. Null: one after the other. Each job touches its own entry
       only, so the archive's bytes do not depend on the order. */
    void (*for_each)(size_t n, const std::function<void(size_t)> &job) = nullptr;
};

/* The archive bytes (header through final filler, no trailer). Entries keep
   their relative order inside a bucket; callers sort for reproducibility.
   Returns false with *error set when the input cannot be laid out
   (duplicate name, name over 65,535 bytes, archive over 4 GiB). */
bool bfs_write_archive(const std::vector<bfs_write_entry> &entries, const bfs_write_options &opts,
                       std::string *archive, std::string *error);

/* The MD5 state of data after each BFS_PART_SIZE part but the last, one
   line of 32 hexadecimal digits each: what the BFS_NAME_LIBRARY_STATES
   entry holds for the interpreter library. Empty for data of fewer than
   BFS_PARTED_MIN bytes, which is not parted. */
std::string bfs_part_states(const std::string &data);

/* The 12-byte trailer for an archive made by bfs_write_archive. */
std::string bfs_make_trailer(const std::string &archive);
