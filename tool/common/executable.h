// What `zandrel pack` and `zandrel build` share in writing an executable:
// the launcher beside the tool, the name order (and the one check that no
// two entries share a name), and the file itself: the launcher's bytes, the
// archive, its trailer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bfs_writer.h"

/* The launcher that a built executable starts with, the file named
   file_name (zandrel-launcher): in the directory of the running zandrel,
   else (an installed tool, PREFIX/bin/zandrel) in PREFIX/lib/zandrel/.
   Empty after an error line. */
std::string default_launcher_path(const std::string &file_name);

/* Puts entries in name order, the order in which every archive is written,
   so that the same inputs give the same bytes whatever their order. When
   two entries share a name: false, entries as they were, and *first and
   *second (first < second) the places of the earliest such pair in the
   given order, for the caller's error line. */
bool sort_entries_by_name(std::vector<bfs_write_entry> *entries, size_t *first, size_t *second);

/* Writes path as launcher, then the archive of entries laid out with
   options, then its trailer, with mode 0755, through a temporary name (see
   replace_file). *size_out (when not null) gets the file's size. false
   after an error line. */
bool write_executable(const std::string &path, const std::string &launcher,
                      const std::vector<bfs_write_entry> &entries, const bfs_write_options &options,
                      size_t *size_out);
