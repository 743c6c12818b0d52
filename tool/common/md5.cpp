// The checksum text of a block of bytes, for the tool's std::string callers;
// the digest itself is the archive module's.
#include "common/md5.h"

#include <algorithm>
#include <cstring>

#include "bfs_md5.h"

std::string md5_hex(std::string_view data) {
    char text[BFS_MD5_HEX_LEN + 1];
    bfs_md5_hex(data.data(), data.size(), text);
    return text;
}

std::string md5_hex(std::initializer_list<std::string_view> pieces) {
    /* Whole blocks go straight from each piece; the few bytes that end one
       wait in carry for the next. */
    bfs_md5_state md5;
    bfs_md5_begin(&md5);
    char carry[BFS_MD5_BLOCK];
    size_t held = 0;
    for (std::string_view p : pieces) {
        if (held) {
            size_t take = std::min(p.size(), BFS_MD5_BLOCK - held);
            memcpy(carry + held, p.data(), take);
            held += take;
            p.remove_prefix(take);
            if (held < BFS_MD5_BLOCK) continue;
            bfs_md5_blocks(&md5, carry, BFS_MD5_BLOCK);
            held = 0;
        }
        size_t whole = p.size() / BFS_MD5_BLOCK * BFS_MD5_BLOCK;
        bfs_md5_blocks(&md5, p.data(), whole);
        memcpy(carry, p.data() + whole, p.size() - whole);
        held = p.size() - whole;
    }
    char text[BFS_MD5_HEX_LEN + 1];
    bfs_md5_end(&md5, carry, held, text);
    return text;
}
