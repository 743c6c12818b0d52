# Turns a text file into a C++ header holding its bytes:
#   cmake -DIN=file -DOUT=header -DNAME=symbol -P embed.cmake
# The header defines `static const unsigned char NAME[]` (NUL-terminated) and
# `NAME_len`, its length without the NUL. Each @BFS_NAME_<X>@ in the text
# becomes that archive name of bfs/bfs_names.h ("*CLEAN", "*SETUP-XS", ...),
# so that the Perl code spells no reserved name of its own.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/BfsNames.cmake)

file(READ "${IN}" text)
bfs_names_substitute(text)
# The substituted text goes through a file so that its bytes can be read
# back in hexadecimal.
file(WRITE "${OUT}.txt" "${text}")
file(READ "${OUT}.txt" hex HEX)
file(REMOVE "${OUT}.txt")
string(LENGTH "${hex}" hex_len)
math(EXPR len "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n#pragma once\n#include <cstddef>\n"
  "static const unsigned char ${NAME}[] = {\n${bytes}0x00};\n"
  "static const size_t ${NAME}_len = ${len};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
