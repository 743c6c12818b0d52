// The build report of `zandrel build`: every entry with its size and why it
// is in, what was looked for and not found, and the build's inputs, as JSON
// (--report FILE, and the archive's own "*REPORT" entry that `zandrel info
// --json` reads back). The same inputs give the same text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bfs_writer.h"
#include "build/command_line.h"
#include "build/gather.h"

/* The report as JSON text, one entry a line, the entries in name order.
   reasons holds every entry's reason (and that of the report itself, which
   has no entry yet and is listed without sizes); stored, when given, each
   entry's stored size. */
std::string report_json(const build_request &req, const build_inputs &in, const std::vector<bfs_write_entry> &entries,
                        const std::map<std::string, std::string> &reasons,
                        const std::map<std::string, size_t> *stored);

/* s as a JSON string, quotes included; bytes that are not UTF-8 as the
   Latin-1 characters of the same value, so that any name can be shown. */
std::string json_string(const std::string &s);
