// A script's DATA handle in an executable of several programs: the
// executable carries the text after __END__/__DATA__ of one program only
// (its first one's, and only that program's setup ties DATA to it), so a
// script among several may have such a section only when nothing reads
// it: the usual layout of code, __END__ and the script's POD.
#pragma once

#include <cstddef>
#include <string>

/* "__END__" or "__DATA__": the token of the line that ends where the
   script's data begins (offset, as perl's DATA handle tells it). */
std::string data_section_token(const std::string &text, size_t offset);

/* Why the script (text, its data beginning at offset) cannot be one of
   several programs ("reads its __END__ section through DATA"), or empty
   when it can: what follows the token is only POD and blank lines, and the
   script's code does not name DATA. */
std::string data_section_refusal(const std::string &text, size_t offset);
