// The build tool's helpers: MD5 against the system's md5sum around the
// block boundaries, #! switches, and the load order of libraries.
#include <gtest/gtest.h>
#include <algorithm>

#include "build_shared_libs.h"
#include "build_shebang.h"
#include "md5.h"
#include "proc.h"

namespace {

TEST(Md5, MatchesMd5sumAroundBlockBoundaries) {
    zt::TempDir tmp;
    // The padding needs a second block from 56 bytes on; 64 is one block.
    for (size_t len : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
        std::string data;
        for (size_t i = 0; i < len; ++i)
            data += char('a' + (i * 7) % 26);
        zt::write_file(tmp.file("in"), data);
        zt::RunResult r = zt::run("/usr/bin/md5sum", {tmp.file("in")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(md5_hex(data), r.out.substr(0, 32)) << "length " << len;
    }
}

TEST(Shebang, CarriesWarningsAndTaintAndNamesTheRest) {
    struct row {
        const char *script;
        bool warnings, taint;
        std::string ignored;
    } rows[] = {
        {"#!/usr/bin/perl\n", false, false, ""},
        {"#!/usr/bin/perl -w\nprint 1;\n", true, false, ""},
        {"#!/usr/bin/perl -wT\n", true, true, ""},
        {"#!/usr/bin/env perl -w -l\n", true, false, "l"},
        {"#!/usr/bin/perl -l012 -w\n", true, false, "l"},
        {"#!/bin/sh -w\n", false, false, ""},
        {"print 1; #!/usr/bin/perl -w\n", false, false, ""},
        {"#!perl -s\n", false, false, "s"},
    };
    for (const row &r : rows) {
        shebang_switches s = parse_shebang(r.script);
        EXPECT_EQ(s.warnings, r.warnings) << r.script;
        EXPECT_EQ(s.taint, r.taint) << r.script;
        EXPECT_EQ(std::string(s.ignored.begin(), s.ignored.end()), r.ignored) << r.script;
    }
}

TEST(LoadOrder, PutsEachLibraryAfterWhatItNeeds) {
    std::map<std::string, std::set<std::string>> deps = {
        {"libxml2.so.2", {"libicuuc.so.72", "libicudata.so.72", "liblzma.so.5", "libstdc++.so.6", "libgcc_s.so.1"}},
        {"libicuuc.so.72", {"libicudata.so.72", "libstdc++.so.6", "libgcc_s.so.1"}},
        {"libstdc++.so.6", {"libgcc_s.so.1"}},
    };
    std::set<std::string> libs = {"libxml2.so.2", "libicuuc.so.72", "libicudata.so.72", "liblzma.so.5",
                                  "libstdc++.so.6", "libgcc_s.so.1"};
    std::vector<std::string> order = load_order(libs, deps);
    ASSERT_EQ(order.size(), libs.size());
    for (auto &[lib, needs] : deps) {
        auto at = std::find(order.begin(), order.end(), lib);
        for (const std::string &n : needs)
            EXPECT_LT(std::find(order.begin(), order.end(), n), at) << n << " before " << lib;
    }
}

}  // namespace
