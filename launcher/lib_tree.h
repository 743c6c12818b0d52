// The bundled modules as a real directory tree below the temporary root, for
// programs that need their files on disk (files beside a module, DATA
// sections, scans of the @INC directories). The archive's tree table names
// every file with its MD5 and size, and the tree by a checksum of the table,
// all computed by the build: nothing is hashed here, except a store file's
// clone before a tree takes it.
//
// The tree holds lib/ (the modules under their @INC-relative names) and,
// when the script has a DATA section, the script itself, whole, so that its
// DATA handle can be a real file as under perl. Shared mode:
// ROOT/tree-<tree checksum>/, made whole under a temporary name and renamed
// into place, with its stamp (.made: no file changed after it) and its use
// lock (.used: every run of the tree holds it shared). Each of its files is
// its own, so that a write through one tree reaches no other: where the
// file system makes copy-on-write clones, a clone of the store's copy
// ROOT/store/<MD5 of the content> (trees then share blocks until one is
// written), else a copy. A warm start looks at the stamp and the tree's
// directories, once a day at every file, and mends what changed. Clean
// mode: <per-process directory>tree/, written from the archive, removed
// with that directory.
#pragma once

#include <stddef.h>
#include <stdint.h>

/* One file of the tree table; the texts point into the table's text. */
struct lib_tree_file {
    const char *md5;  /* 32 lower-case hexadecimal digits */
    uint32_t size;    /* its size in bytes */
    const char *name; /* below "lib/": components joined by '/'; the script's: one component */
    bool script;      /* the script: entries NAME and "*DATA" one after the other, at the tree's top */
};

/* The tree table, parsed. */
struct lib_tree_table {
    char sum[33];           /* the tree's checksum, NUL-terminated */
    lib_tree_file *files;   /* count rows, in the table's order; freed by lib_tree_table_free */
    size_t count;
};

/* Parses the table text (len bytes; the buffer has one more byte, and is cut
   into the rows' texts in place). 0 with *out filled, or -1 with a short
   reason in why (size bytes): a checksum that is not 32 lower-case
   hexadecimal digits ("-" marks a tree that the build refused), a row
   that is not "file<TAB>MD5<TAB>SIZE<TAB>NAME" or "script<TAB>..." (at
   most one), or a name that is empty, absolute, has an empty, "." or ".."
   component or a backslash (a script's: any '/'). Lines beginning
   "why<TAB>" are the build's reasons and are skipped. */
int lib_tree_parse(char *text, size_t len, lib_tree_table *out, char *why, size_t size);

/* Frees the rows of a parsed table. */
void lib_tree_table_free(lib_tree_table *t);

/* The tree's directory (no trailing separator; the modules lie in its
   lib/), made when it is not there yet, mended when it was changed, its use
   lock held for the rest of the process (shared mode). A static buffer,
   the same on every call of the process; null after "Panic: " lines (the archive has no usable table, or a directory or file
   cannot be made, with the system's reason). */
const char *lib_tree(void);

/* The pruning of trees (see prune.h) below the temporary root root_path
   (ending in the separator): every shared tree last stamped before cutoff
   (nanoseconds since 1970; a tree in use is stamped again at least once a
   day) whose use lock can be taken goes, renamed out of the way first with
   the lock held, so that a run starting meanwhile makes it anew; store
   files written before cutoff go; so does what dead makers left. */
void lib_tree_prune(const char *root_path, int64_t cutoff);
