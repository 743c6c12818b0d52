// The archive at the end of a file (a built executable, or an archive
// alone), found by the launcher's own rule. A function that fails has
// written its error line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bfs.h"

/* An archive read from the end of a file. */
struct found_archive {
    bfs archive;           /* handle into the caller's bytes; null if none */
    size_t offset = 0;     /* file offset of the archive's first byte */
    size_t file_size = 0;  /* the whole file's length */
};

/* Where the archive lies in the file named by `path` (used only in the error
   line), from its length and its last 12 bytes, by the launcher's own rule
   (bfs_locate). false after an error line. */
bool find_archive(const unsigned char *trailer, uint64_t file_len, const std::string &path, bfs_tail *at);

/* Reads the archive at the end of the file at path ("-": standard input)
   into *bytes and opens it; the handle points into *bytes. Only a regular
   file is read, and only its archive (at most 4 GiB - 1 bytes, the largest
   the format's 32-bit sizes describe) and trailer, whatever its length.
   On failure: archive is null after an error line. */
found_archive load_archive(const char *path, std::string *bytes);
