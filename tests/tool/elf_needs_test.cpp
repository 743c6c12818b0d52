// Reading what an ELF object needs, from untrusted bytes: the real launcher
// and interpreter library, every cut of a real object, and bytes that are no
// ELF object at all.
#include <gtest/gtest.h>

#include <string>

#include "target/elf_needs.h"
#include "proc.h"
#include "zandrel_perl_build.h"

namespace {

TEST(ElfNeeds, RealObjectsNameTheirCLibraryAndLibraries) {
    elf_needs n;
    ASSERT_TRUE(elf_read_needs(zt::read_file(ZANDREL_LIBPERL_PATH), &n));
    EXPECT_EQ(n.machine, "x86_64");
    EXPECT_FALSE(n.glibc.empty());
    EXPECT_EQ(n.libraries.count("libc.so.6"), 1u);
    EXPECT_EQ(n.objects, 1);
}

TEST(ElfNeeds, CutOrForeignBytesNeverReadOutsideThemselves) {
    const std::string lib = zt::read_file(zt::bin_dir() + "/zandrel-launcher");
    for (size_t len : {size_t(0), size_t(3), size_t(52), size_t(64), lib.size() / 2, lib.size() - 1}) {
        SCOPED_TRACE(len);
        elf_needs n;
        elf_read_needs(std::string_view(lib).substr(0, len), &n);  // must not crash; the sanitizers watch
    }
    std::string scrambled = lib;
    for (size_t i = 64; i < scrambled.size(); i += 97) scrambled[i] = char(0xff);
    elf_needs n;
    elf_read_needs(scrambled, &n);
    EXPECT_FALSE(elf_read_needs("#!/bin/sh\necho not an object\n", &n));
}

TEST(ElfNeeds, VersionsCompareNumerically) {
    EXPECT_LT(glibc_version_compare("2.9", "2.34"), 0);
    EXPECT_GT(glibc_version_compare("2.34", "2.3.4"), 0);
    EXPECT_EQ(glibc_version_compare("2.2.5", "2.2.5"), 0);
    EXPECT_LT(glibc_version_compare("2.2", "2.2.5"), 0);
}

}  // namespace
