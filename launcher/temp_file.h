// Files written below the temporary root: whole or not at all, with the
// temporary files of writers that died removed by the next writer, and the
// XS loader's extraction of archive entries.
#pragma once

#include <stddef.h>

#include "platform.h"
#include "tempdir.h"

/* Puts size bytes at path (a path to open, as temp_open_path gives it)
   whole or not at all: they go to "<name>.<pid>-<16 hex digits>.tmp" in
   the same directory, created for this writer alone (mode 0600 whatever
   the umask) and locked while it is written, every write and the close
   checked, and only a complete file is renamed into place. First the
   temporary files of that name whose writers are gone are removed: those
   whose lock can be taken, and "<name>.<pid>.tmp" of a process that no
   longer exists (the form earlier versions wrote). 0, or -1 with errno. */
int whole_file_write(const char *path, const void *data, size_t size);

/* For a file found in place at path (a path to open): removes, as
   whole_file_write does first, the temporary files of that name whose
   writers are gone. A writer that died while another still held its
   temporary file's lock (its helper flushing, a concurrent first run) left
   one that the writer who then put the file in place could not remove:
   the runs that find the file in place remove it. */
void whole_file_sweep(const char *path);

/* whole_file_write with a last word: once the bytes are flushed and before
   the rename, keep(ctx) is asked (once a file; a later attempt at another
   name asks again); 0 there removes the temporary file and gives -1 with
   errno EINVAL, so that nothing is put at path. keep may be null. */
int whole_file_write_kept(const char *path, const void *data, size_t size, int (*keep)(void *ctx), void *ctx);

/* Bytes that another thread is still producing: the leading *ready bytes
   (read atomically) are there to be read, and *outcome (read atomically)
   says, once no longer 0, whether they all stand (1) or none does (-1).
   *news (read atomically; null: none) rises, with its waiters woken
   through plat_wake_all, whenever either changes, so that the writer
   sleeps between them instead of spinning. */
struct whole_file_source {
    const size_t *ready;
    const int *outcome;
    int *news;
};

/* whole_file_write_kept for bytes still being produced: each run of them
   is written as soon as it is counted ready, and handed to the system's
   writeback at once, so that little is left to flush at the end; the file
   is flushed and kept only once the outcome says that they stand. Gives -1
   with errno ECANCELED when it says that they do not. */
int whole_file_write_followed(const char *path, const void *data, size_t size, const whole_file_source *source,
                              int (*keep)(void *ctx), void *ctx);

/* whole_file_write_followed that may leave the flush and the rename to a
   helper process: with handed_fd not null, once every byte is written and
   keep has said yes, a helper process (started for the first such file,
   where one can be; up to 64 files a run) takes the temporary file, flushes
   it and renames it into place, whatever this process does meanwhile
   (exec, exit or crash included: a file that cannot be flushed is removed
   instead); *handed_fd is then the temporary file's descriptor, for the
   caller to read or load through, and the call gives 0. Else the file is
   put in place here as whole_file_write_followed does, and *handed_fd is
   -1. */
int whole_file_write_handed(const char *path, const void *data, size_t size, const whole_file_source *source,
                            int (*keep)(void *ctx), void *ctx, int *handed_fd);

/* Whether this process has a helper to hand files to: one that took the
   interpreter library of this run (only then do other writers ask for
   the hand-off, so that no helper is started in a process grown large). */
int whole_file_handing(void);

/* The path through which the loader opens the handed file *fd
   ("/proc/self/fd/N", see plat_memfile_path; *fd may move to another
   number) into buf (size bytes): true. false when it cannot be named so:
   the helper has then put every handed file in place (whole_file_handed_wait),
   and the caller loads from the file's own path and closes *fd. */
bool whole_file_handed_path(int *fd, char *buf, size_t size);

/* Tells the helper that no more files come and waits, in the process that
   handed files off, until it has put them in place (or given up), so that
   a run that ends leaves them where the next run looks; at once when
   nothing was handed off. No file is handed off after it. */
void whole_file_handed_wait(void);

/* What temp_file_provide hands back. */
struct temp_file_result {
    char open[PLAT_PATH_MAX];       /* the path to open (to load) */
    char text[PLAT_PATH_MAX + 160]; /* the path to show; after a failure the reason */
};

/* Makes sure that the directory subdir below the temporary directory of
   kind holds the file name with the bytes of the archive entry entry
   (entry_len bytes): a regular file there is used as it is, else the entry
   is written with whole_file_write. subdir and name are one component
   each. 1 with both paths in r; 0 with one of these in r->text: "Can't
   find temp directory", "Can't create directory D: reason", "Can't extract
   E from X", "Can't write P: reason". */
int temp_file_provide(const char *entry, size_t entry_len, const char *subdir, const char *name,
                      temp_dir_kind kind, temp_file_result *r);

/* The loader is done with path, a path temp_file_provide gave out: when
   that names a file by a descriptor kept open for the loader (a memory
   file, or a written file whose flush a helper took), that descriptor is
   closed, so that a run does not keep one for each object it loaded (the
   loaded file stays mapped, and later memory files are never named as a
   loaded one is). Any other path is left alone. */
void temp_file_loaded(const char *path);

/* The file that temp_file_provide gave at path did not load, for the
   loader's reason why: when the system refused to map it executable, the
   same entry in the other form (a memory file for a file below the root, a
   file below the root for a memory file; the run keeps to that form from
   now on), with temp_file_provide's result. -1 when the failure is of
   another kind (the caller reports it), else temp_file_provide's 1 or 0. */
int temp_file_again(const char *entry, size_t entry_len, const char *subdir, const char *name, temp_dir_kind kind,
                    const char *path, const char *why, temp_file_result *r);
