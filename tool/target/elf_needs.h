// What an ELF object needs from the machine it runs on: the C library's
// symbol versions, the libraries it links, and the architecture. Read from
// the bytes of the launcher and of the objects an executable carries, so
// that `zandrel info` and `zandrel build` can say what a target must have.
#pragma once

#include <set>
#include <string>
#include <string_view>

/* What one or more objects need; merged with add. */
struct elf_needs {
    std::string machine;              /* "x86_64", "i386", "aarch64", ... ; empty if none read */
    std::string glibc;                /* highest GLIBC_x.y[.z] version needed, "2.34"; empty if none */
    std::set<std::string> libraries;  /* DT_NEEDED names */
    int objects = 0;                  /* ELF objects read */
};

/* Adds what the ELF object in bytes needs to *needs. false (and nothing
   added) when bytes is not a well-formed 64- or 32-bit little-endian ELF
   object; every offset and size is checked against the bytes. */
bool elf_read_needs(std::string_view bytes, elf_needs *needs);

/* <0, 0, >0 as version a ("2.34") sorts before, with or after b. */
int glibc_version_compare(const std::string &a, const std::string &b);
