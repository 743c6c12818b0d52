// MD5 of a block of bytes as the archive's checksum text: 32 lower-case
// hexadecimal digits.
#pragma once

#include <stddef.h>

#define BFS_MD5_HEX_LEN 32

/* Writes the MD5 of the n bytes at data into out as 32 lower-case
   hexadecimal digits and a terminator. */
void bfs_md5_hex(const void *data, size_t n, char out[BFS_MD5_HEX_LEN + 1]);
