// Splitting and joining lines and fields of text.
#pragma once

#include <string>
#include <vector>

/* The pieces of text between the separators: "a\tb" gives "a" and "b",
   "" one empty piece, "a\n" "a" and an empty piece. */
std::vector<std::string> split_text(const std::string &text, char separator);

/* Each item followed by a newline: the form the tracer and Module::ScanDeps's
   run read lists in. */
std::string join_lines(const std::vector<std::string> &items);

/* s as a single-quoted Perl string literal: ' and \ escaped. */
std::string perl_quote(const std::string &s);
