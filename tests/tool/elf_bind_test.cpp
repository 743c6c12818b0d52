// Binding the interpreter library's references to itself ahead: the real
// library, bound, loaded beside the unbound one that the system's loader
// binds all at once, must hold the same address in every word and slot
// that was bound; bytes that are no such library are left as they are.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>

#include "target/elf_bind.h"
#include "proc.h"
#include "zandrel_perl_build.h"

namespace {

uintptr_t load_address(void *handle) {
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return 0;
    return map->l_addr;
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
