// The build tool's helpers: MD5 against the system's md5sum around the
// block boundaries, #! switches, the load order of libraries, and
// Module::ScanDeps's findings read by several processes and in pieces.
#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>

#include "build/scandeps.h"
#include "build/shared_libs.h"
#include "build/shebang.h"
#include "common/md5.h"
#include "proc.h"

namespace {

// Module::ScanDeps's findings are the same whether one process reads every
// file or several read them, large files in pieces: POD and what follows
// __END__ stay unread in every piece, a line naming Tk (after which
// "->Name" calls name Tk widgets) and a "use lib" line make the file be
// read whole. Each module below is found only if the lines around it are
// read as one process reads them.
TEST(ScanDeps, SeveralReadersAndPiecesFindWhatOneFinds) {
    zt::TempDir tmp;
    std::string lib = tmp.file("lib"), extra = tmp.file("extra");
    for (const std::string &d : {lib, lib + "/Fix", lib + "/Tk", extra, extra + "/Fix"})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    for (const char *m : {"Fix/A", "Fix/B", "Fix/C", "Fix/D", "Fix/E", "Fix/InPod", "Fix/AfterEnd", "Tk",
                          "Tk/Button", "Fix/Big", "Fix/Plain", "Fix/Widgets", "Fix/Libs"})
        zt::write_file(lib + "/" + m + ".pm", "1;\n");
    zt::write_file(extra + "/Fix/Extra.pm", "1;\n");
    // About 300 KB of lines that name nothing, cut at odd places by the
    // pieces.
    auto filler = [](int lines) {
        std::string t;
        for (int i = 0; i < lines; ++i)
            t += "my $v" + std::to_string(i) + " = '" + std::string(size_t(i % 53), 'x') + "';\n";
        return t;
    };
    zt::write_file(lib + "/Fix/Big.pm", "package Fix::Big;\nuse Fix::A;\n" + filler(4000) +
                                           "\n=head1 NAME\n\nuse Fix::InPod;\n\n=cut\n\nrequire Fix::B;\n" +
                                           filler(4000) + "package Fix::Big::Inner;\nuse Fix::C;\n__END__\nuse Fix::AfterEnd;\n" +
                                           filler(2000));
    zt::write_file(lib + "/Fix/Plain.pm", filler(3000) + "use Fix::D;\n" + filler(3000) + "use Fix::E;\n" + filler(3000));
    zt::write_file(lib + "/Fix/Widgets.pm", "use Tk;\n" + filler(6000) + "$top->Button(-text => 'x');\n" + filler(3000));
    zt::write_file(lib + "/Fix/Libs.pm", "use lib '" + extra + "';\n" + filler(6000) + "use Fix::Extra;\n" + filler(3000));
    zt::write_file(tmp.file("app.pl"), "use Fix::Big;\nuse Fix::Plain;\nuse Fix::Widgets;\nuse Fix::Libs;\n");

    auto scan = [&](int jobs) {
        scandeps_request r;
        r.script = tmp.file("app.pl");
        r.scratch = tmp.file("scratch-" + std::to_string(jobs));
        EXPECT_EQ(mkdir(r.scratch.c_str(), 0700), 0);
        r.lib_dirs = {lib};
        r.jobs = jobs;
        scandeps_report out;
        EXPECT_TRUE(run_scandeps(r, &out));
        std::vector<std::string> found;
        for (const traced_file &f : out.files)
            found.push_back(f.rel + " " + f.path);
        for (auto &[from, to] : out.uses)
            found.push_back(from + " uses " + to);
        std::sort(found.begin(), found.end());
        return std::make_pair(out.installed, found);
    };
    auto [installed, one] = scan(1);
    if (!installed)
        GTEST_SKIP() << "Module::ScanDeps is not installed";
    auto has = [&](const std::string &rel) {
        return std::any_of(one.begin(), one.end(), [&](const std::string &l) { return l.rfind(rel + " /", 0) == 0; });
    };
    for (const char *rel : {"Fix/A.pm", "Fix/B.pm", "Fix/C.pm", "Fix/D.pm", "Fix/E.pm", "Tk/Button.pm", "Fix/Extra.pm"})
        EXPECT_TRUE(has(rel)) << rel;
    for (const char *rel : {"Fix/InPod.pm", "Fix/AfterEnd.pm"})
        EXPECT_FALSE(has(rel)) << rel;
    EXPECT_EQ(scan(8).second, one);
}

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
