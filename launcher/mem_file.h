// Memory files: the interpreter library and XS objects inflated straight
// into anonymous files in memory and loaded from there, in clean mode and
// wherever files below the temporary root cannot be mapped executable.
#pragma once

#include <stddef.h>

#include "bfs.h"

/* Whether what would be written below the temporary root goes to memory
   files first: in clean mode (clean set), and in either mode once a file
   below the root was refused execution; never once memory files were
   found not to serve here. */
bool mem_files_first(int clean);

/* A file below the temporary root could not be mapped executable: from
   now on the run loads from memory files (where they serve). */
void mem_files_note_root_refused(void);

/* Memory files do not serve here (why says how): from now on the run
   writes below the temporary root, as where there are none. */
void mem_files_note_refused(const char *why);

/* 1 when path is a memory file this process made. */
int mem_file_is_ours(const char *path);

/* The descriptor of the memory file at path (one this process made), or
   -1. */
int mem_file_descriptor(const char *path);

/* Puts the archive entry a into a new memory file named name: 0 with the
   path the loader opens in path (size bytes), or -1, after which memory
   files count as refused. The file stays open for the rest of the process
   (its path names it only while it is open). */
int mem_file_from_entry(const bfs_iter *a, const char *name, char *path, size_t size);

/* Starts making the memory file for the archive entry entry (len bytes,
   the file named name) ahead, on a helper thread, where the machine has a
   second processor: mem_file_take then finds it made. Nothing when the
   entry is not in the archive, was asked for already, or no helper can be
   had. */
void mem_file_ahead(bfs archive, const char *entry, size_t len, const char *name);

/* The run has ended: the helper ends once it has made the file it is
   making (without being waited for), so that the process, when it ends,
   has no other thread to stop; later objects are made when asked for. */
void mem_file_ahead_end(void);

/* The memory file made ahead for entry (mem_file_ahead), waiting while the
   helper is still making it: 0 with its path in path (size bytes), or -1
   when there is none (never asked for, not begun yet, failed, taken
   already: the caller makes it itself, and reports what fails). */
int mem_file_take(const char *entry, size_t len, char *path, size_t size);

/* Puts a copy of the file at file (bytes long: a cached library found
   whole) into a new memory file named name, as mem_file_from_entry does
   with an entry; -1 without a line when the file cannot be read whole
   (the caller then takes the archive's bytes), and after which memory
   files count as refused when no memory file can be made. */
int mem_file_from_file(const char *file, size_t bytes, const char *name, char *path, size_t size);

/* A line on standard error when $ZANDREL_DEBUG is set and not "0": how
   this run provides its files. Nothing otherwise. */
void mem_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
