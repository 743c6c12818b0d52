// Binding the interpreter library's references to itself ahead: the real
// library, bound, loaded beside the unbound one that the system's loader
// binds all at once, must hold the same address in every word and slot
// that was bound; bytes that are no such library are left as they are.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "target/elf_bind.h"
#include "proc.h"
#include "zandrel_perl_build.h"

namespace {

uintptr_t load_address(void *handle) {
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return 0;
    return map->l_addr;
}

/* A library's word relocations (DT_RELA) and its DT_RELACOUNT, read from
   its bytes with the system's own ELF declarations. */
struct word_relocations {
    std::vector<Elf64_Rela> rela;
    uint64_t relacount = 0;
};

word_relocations read_word_relocations(const std::string &b) {
    word_relocations w;
    const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(b.data());
    const auto *ph = reinterpret_cast<const Elf64_Phdr *>(b.data() + eh->e_phoff);
    auto offset_of = [&](uint64_t vaddr) -> uint64_t {
        for (int i = 0; i < eh->e_phnum; ++i)
            if (ph[i].p_type == PT_LOAD && vaddr >= ph[i].p_vaddr && vaddr < ph[i].p_vaddr + ph[i].p_filesz)
                return ph[i].p_offset + (vaddr - ph[i].p_vaddr);
        ADD_FAILURE() << "no segment holds 0x" << std::hex << vaddr;
        return 0;
    };
    uint64_t rela = 0, relasz = 0;
    for (int i = 0; i < eh->e_phnum; ++i) {
        if (ph[i].p_type != PT_DYNAMIC) continue;
        for (const auto *d = reinterpret_cast<const Elf64_Dyn *>(b.data() + ph[i].p_offset); d->d_tag != DT_NULL; ++d) {
            if (d->d_tag == DT_RELA) rela = d->d_un.d_ptr;
            if (d->d_tag == DT_RELASZ) relasz = d->d_un.d_val;
            if (d->d_tag == DT_RELACOUNT) w.relacount = d->d_un.d_val;
        }
    }
    const auto *r = reinterpret_cast<const Elf64_Rela *>(b.data() + offset_of(rela));
    w.rela.assign(r, r + relasz / sizeof *r);
    return w;
}

TEST(ElfBind, TheBoundLibraryHoldsTheAddressesTheLoaderPicks) {
    const std::string original = zt::read_file(ZANDREL_LIBPERL_PATH);
    std::string bound = original;
    elf_bind_counts n;
    ASSERT_TRUE(elf_bind_own_symbols(&bound, &n));
    // A Debian libperl (5.32 to 5.40) refers to itself in some hundreds of
    // words and a thousand calls, and to the C library some hundreds of
    // times: both kinds must be there.
    EXPECT_GT(n.words, 100u);
    EXPECT_GT(n.slots, 500u);
    EXPECT_GT(n.left, 50u);
    EXPECT_EQ(n.places.size(), size_t(n.words) + n.slots);
    EXPECT_EQ(bound.size(), original.size());
    EXPECT_NE(bound, original);

    // Every relative relocation stands ahead of the others and is counted
    // so; the table holds the same places as before, each unchanged but
    // those bound.
    const word_relocations before = read_word_relocations(original), after = read_word_relocations(bound);
    ASSERT_EQ(after.rela.size(), before.rela.size());
    EXPECT_GT(before.relacount, 0u) << "a library without DT_RELACOUNT tests nothing here";
    EXPECT_EQ(after.relacount, n.relative_first);
    size_t relative = 0;
    for (size_t i = 0; i < after.rela.size(); ++i) {
        const bool is_relative = ELF64_R_TYPE(after.rela[i].r_info) == R_X86_64_RELATIVE;
        relative += is_relative;
        if (i < after.relacount) EXPECT_TRUE(is_relative) << "entry " << i << " within the count";
        else EXPECT_FALSE(is_relative) << "entry " << i << " after the count";
    }
    EXPECT_EQ(relative, after.relacount);
    EXPECT_GT(after.relacount, before.relacount);
    auto by_place = [](std::vector<Elf64_Rela> v) {
        std::sort(v.begin(), v.end(), [](const Elf64_Rela &a, const Elf64_Rela &b) { return a.r_offset < b.r_offset; });
        return v;
    };
    const std::vector<Elf64_Rela> was = by_place(before.rela), is = by_place(after.rela);
    const std::set<uint64_t> bound_places(n.places.begin(), n.places.end());
    unsigned changed = 0;
    for (size_t i = 0; i < was.size(); ++i) {
        ASSERT_EQ(is[i].r_offset, was[i].r_offset);
        if (bound_places.count(was[i].r_offset)) continue;
        if (std::tie(is[i].r_info, is[i].r_addend) != std::tie(was[i].r_info, was[i].r_addend) && changed++ < 5)
            ADD_FAILURE() << "the relocation at +0x" << std::hex << was[i].r_offset << " changed";
    }

    zt::TempDir dir;
    zt::write_file(dir.file("unbound.so"), original, 0755);
    zt::write_file(dir.file("bound.so"), bound, 0755);
    // The loader binds every reference of the unbound copy itself (now);
    // the bound copy is loaded lazily, as the launcher loads it, so its
    // slots hold only what the binding put there.
    void *u = dlopen(dir.file("unbound.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(u) << dlerror();
    void *b = dlopen(dir.file("bound.so").c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_TRUE(b) << dlerror();
    uintptr_t ub = load_address(u), bb = load_address(b);
    ASSERT_NE(ub, 0u);
    ASSERT_NE(bb, 0u);
    ASSERT_NE(ub, bb);
    unsigned differ = 0;
    for (uint64_t at : n.places) {
        uintptr_t uw, bw;
        memcpy(&uw, reinterpret_cast<const void *>(ub + at), sizeof uw);
        memcpy(&bw, reinterpret_cast<const void *>(bb + at), sizeof bw);
        if (uw - ub != bw - bb && differ++ < 5)
            ADD_FAILURE() << "at +0x" << std::hex << at << ": the loader put +0x" << (uw - ub)
                          << ", the binding +0x" << (bw - bb);
    }
    EXPECT_EQ(differ, 0u);
    // And a function reached through both is the library's own.
    void *fu = dlsym(u, "Perl_sv_2mortal"), *fb = dlsym(b, "Perl_sv_2mortal");
    ASSERT_TRUE(fu && fb);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fu) - ub, reinterpret_cast<uintptr_t>(fb) - bb);
    dlclose(b);
    dlclose(u);
}

TEST(ElfBind, WhatCannotBeBoundStaysAsItIs) {
    const std::string lib = zt::read_file(ZANDREL_LIBPERL_PATH);
    std::string scrambled_tables = lib;
    // The program headers' table pointing past the end.
    scrambled_tables[32] = char(0xf0);
    scrambled_tables[33] = char(0xff);
    scrambled_tables[34] = char(0xff);
    std::string executable = lib;
    executable[16] = 2;  // ET_EXEC: not a shared library
    std::string foreign = lib;
    foreign[18] = 183;   // another machine
    foreign[19] = 0;
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"a script", "#!/bin/sh\necho not an object\n"},
        {"the first page only", lib.substr(0, 4096)},
        {"headers past the end", scrambled_tables},
        {"an executable", executable},
        {"another machine", foreign},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.bytes;
        EXPECT_FALSE(elf_bind_own_symbols(&bytes));
        EXPECT_EQ(bytes, c.bytes);
    }
    // Every cut of the library either binds within its bytes or is left.
    for (size_t len : {lib.size() / 8, lib.size() / 2, lib.size() - 1}) {
        SCOPED_TRACE(len);
        std::string bytes = lib.substr(0, len);
        std::string before = bytes;
        if (!elf_bind_own_symbols(&bytes)) {
            EXPECT_EQ(bytes, before);
        }
        EXPECT_EQ(bytes.size(), len);
    }
}

}  // namespace
