// Binding an x86-64 ELF shared library's references to its own symbols
// ahead of time, in its bytes. The interpreter library refers to its own
// functions and data through symbol relocations (about 2,400 in a Debian
// libperl): at every start the dynamic loader looks each one up by name
// through every object of the process, the one part of starting where an
// executable that loads the library lags behind perl, whose interpreter is
// in its own binary. An executable's library is its own copy, loaded by its
// launcher alone, and nothing in that process defines the library's names a
// second time; so each reference to a symbol the library defines is bound
// to that definition here, as perl's own binary binds them at link time:
//   - a word relocation (R_X86_64_64, R_X86_64_GLOB_DAT) becomes a relative
//     one with the symbol's address in its addend: filled in without a
//     lookup;
//   - a call slot (R_X86_64_JUMP_SLOT) gets the function's address in place
//     of the lazy stub's, to which the loader adds the load address as it
//     does to the stub's: the first call goes straight to the function.
// The relative relocations then go ahead of the others, where the loader
// fills them in its fastest loop.
// What the library takes from other objects (the C library) is looked up as
// before, and so is every reference when the loader binds all at once
// (LD_BIND_NOW): the call slots then get the same addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct elf_bind_counts {
    unsigned words = 0; /* word relocations made relative */
    unsigned slots = 0; /* call slots bound */
    unsigned left = 0;  /* symbol relocations left to the loader */
    unsigned relative_first = 0; /* relative relocations now counted ahead of the rest (DT_RELACOUNT); 0 if unchanged */
    std::vector<uint64_t> places; /* the addresses (from the load address) of the words and slots bound */
};

/* Binds the library in *bytes as above. false, with *bytes unchanged, when
   it is not a well-formed little-endian x86-64 ELF shared library whose
   relocations can be bound so (other machines, a prelinked or text-
   relocated library, tables outside the file); every offset is checked. */
bool elf_bind_own_symbols(std::string *bytes, elf_bind_counts *counts = nullptr);
