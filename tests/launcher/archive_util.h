// Archives for the launcher's tests, made with the real writer, and the one
// kind of damage the tests need: an entry whose compressed stream no longer
// inflates.
#pragma once

#include <string>
#include <vector>

#include "bfs_writer.h"

namespace zt {

// Archive bytes (no trailer) holding the entries in the given order.
std::string make_archive(const std::vector<bfs_write_entry> &entries);

// Corrupts the zlib check value at the end of entry name's stored data, so
// that its extraction fails. base and size give the archive's bytes
// (anywhere: in memory or inside a packed executable's image); false when
// the entry is not there or is not stored compressed.
bool damage_entry(char *base, size_t size, const std::string &name);

}  // namespace zt
