// MD5 (RFC 1321), for the checksum texts that name the directories into
// which executables extract their libraries. Not used for security.
#pragma once

#include <string>
#include <string_view>

/* The MD5 digest of data as 32 lower-case hex digits. */
std::string md5_hex(std::string_view data);
