// The checksum texts that name the directories into which executables
// extract their libraries (MD5, not used for security).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

/* The MD5 digest of data as 32 lower-case hex digits. */
std::string md5_hex(std::string_view data);

/* The same of the pieces one after the other, without joining them. */
std::string md5_hex(std::initializer_list<std::string_view> pieces);
