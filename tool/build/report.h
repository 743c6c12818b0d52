// The build report of `zandrel build`: every entry with its size and why it
// is in, what was looked for and not found, and the build's inputs, as JSON
// (--report FILE, and the archive's own "*REPORT" entry that `zandrel info
// --json` reads back). The same inputs give the same text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bfs_writer.h"
#include "build/command_line.h"
#include "build/gather.h"

/* A JSON value whose objects keep their members in the order they were
   added, which is the order they are written in. */
using json_value = nlohmann::ordered_json;

/* The report as JSON text, one entry a line, the entries in name order.
   reasons holds every entry's reason (and that of the report itself, which
   has no entry yet and is listed without sizes); stored, when given, each
   entry's stored size. */
std::string report_json(const build_request &req, const build_inputs &in, const std::vector<bfs_write_entry> &entries,
                        const std::map<std::string, std::string> &reasons,
                        const std::map<std::string, size_t> *stored);

/* The object doc as the text of a report: its members one a line; a member
   that is a non-empty array of objects has one element a line, one that is
   a non-empty object one member a line, both indented by two; everything
   else on one line, with ", " and ": " between. A member named in verbatim
   is written as the text given there (JSON already checked, such as a
   carried report). Strings are bytes: those that are not UTF-8 are written
   as the Latin-1 characters of the same value (\u00XX), so that any name
   can be shown. */
std::string json_text(const json_value &doc, const std::map<std::string, std::string> &verbatim = {});

/* text with each byte that is not ASCII or UTF-8 (and DEL) as \u00XX: a
   report written before its strings were checked as UTF-8 by the rules of
   the JSON library (overlong forms and surrogates passed through then)
   becomes the JSON that such a build writes now. Inside JSON such bytes
   stand only in strings, where the escape means the same character. */
std::string with_stray_bytes_escaped(const std::string &text);
