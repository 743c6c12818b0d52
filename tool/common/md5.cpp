// The checksum text of a block of bytes, for the tool's std::string callers;
// the digest itself is the archive module's.
#include "common/md5.h"

#include "bfs_md5.h"

std::string md5_hex(std::string_view data) {
    char text[BFS_MD5_HEX_LEN + 1];
    bfs_md5_hex(data.data(), data.size(), text);
    return text;
}
