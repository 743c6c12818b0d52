// Writing, the last step of `zandrel build`: the executable (launcher,
// archive, trailer) and, with -v, the report: each entry with its size,
// then a summary of entries, bytes in, bytes out and time taken.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "bfs_writer.h"

/* Writes the executable at output from launcher and the entries (in name
   order); with verbose, lists the entries before and the summary after,
   timed from started. false after an error line. */
bool write_build(const std::string &output, const std::string &launcher, const std::vector<bfs_write_entry> &entries,
                 bool verbose, std::chrono::steady_clock::time_point started);
