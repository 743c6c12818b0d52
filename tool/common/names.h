// The printable form of archive entry names, and back.
#pragma once

#include <string>
#include <string_view>

/* The printable form of an entry name: bytes below 0x20, 0x7F and above,
   and the backslash are written as \xNN (two lower-case hex digits); a space
   at the start or the end of the name as well, so that none is invisible.
   Every other byte stands for itself. */
std::string escape_name(std::string_view name);

/* The reverse of escape_name: \xNN (either case) becomes that byte; every
   other byte but the backslash stands for itself. false when a backslash is
   not followed by 'x' and two hex digits. */
bool unescape_name(std::string_view text, std::string *out);
