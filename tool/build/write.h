// Writing, the last step of `zandrel build`: the executable (launcher,
// archive, trailer), with the archive taken from the build cache when the
// same entries were laid out before; then the report: with -v each entry
// with its size, stored size and why it is in, and a summary of entries,
// bytes in, bytes out and time taken; with --report the JSON report.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "bfs_writer.h"
#include "build/command_line.h"
#include "build/gather.h"

/* Writes the executable at in.output from in.launcher and the entries (in
   name order), then the reports that req asks for, timed from started.
   false after an error line. */
bool write_build(const build_request &req, const build_inputs &in, std::vector<bfs_write_entry> &entries,
                 const std::map<std::string, std::string> &reasons, std::chrono::steady_clock::time_point started);
