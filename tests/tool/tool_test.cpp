// Whole-process tests of `zandrel pack`, `list` and `extract`: the real tool
// writes real files, which the real archive reader reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bfs.h"
#include "proc.h"
#include "bfs_names.h"

namespace {

std::string tool() { return zt::bin_dir() + "/zandrel"; }

zt::RunResult zandrel(const std::vector<std::string> &args, const zt::RunOptions &opts = zt::RunOptions()) {
    return zt::run(tool(), args, opts);
}

// Any non-empty file serves as the launcher that pack copies; this one is a
// stand-in that is never run.
const std::string kLauncherStandIn = std::string("\x7f" "ELF launcher stand-in\0\xff\xfe\n", 27);

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) c = (char)(gen() & 0xFF);
    return s;
}

// One row of `zandrel list`, split by the header's column positions.
struct Row {
    std::string size, stored, compressed, scrambled, name;
};

// Parses list output: entry rows, then the total row. Fails the test when
// the output does not have the header and total lines.
void parse_list(const std::string &out, std::vector<Row> *rows, Row *total) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    ASSERT_EQ(start, out.size()) << "output does not end in a line break";
    ASSERT_GE(lines.size(), 2u);
    const std::string &header = lines.front();
    size_t name_at = header.rfind("name");
    ASSERT_NE(name_at, std::string::npos);
    ASSERT_EQ(name_at + 4, header.size());
    auto split = [&](const std::string &line) {
        Row r;
        EXPECT_GE(line.size(), name_at) << line;
        std::string cols = line.substr(0, name_at);
        r.name = line.size() > name_at ? line.substr(name_at) : "";
        std::string *fields[] = {&r.size, &r.stored, &r.compressed, &r.scrambled};
        size_t k = 0, p = 0;
        while (k < 4) {
            p = cols.find_first_not_of(' ', p);
            if (p == std::string::npos) break;
            size_t e = cols.find(' ', p);
            *fields[k++] = cols.substr(p, e - p);
            p = e;
        }
        return r;
    };
    Row h = split(header);
    EXPECT_EQ(h.size + h.stored + h.compressed + h.scrambled, "sizestoredcompressedscrambled");
    for (size_t i = 1; i + 1 < lines.size(); ++i) rows->push_back(split(lines[i]));
    *total = split(lines.back());
}

// A failing run: status 1, nothing on standard output, exactly one line on
// standard error, starting "zandrel: " and holding `what`.
void expect_one_error(const zt::RunResult &r, const std::string &what) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.rfind("zandrel: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(what), std::string::npos) << "wanted '" << what << "' in: " << r.err;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override { zt::write_file(launcher(), kLauncherStandIn); }
    std::string launcher() const { return dir.file("launcher-stand-in"); }
    // Writes data as an input file and gives the NAME=FILE argument.
    std::string input(const std::string &name, const std::string &file, const std::string &data) {
        zt::write_file(dir.file(file), data);
        return name + "=" + dir.file(file);
    }
    zt::TempDir dir;
};

struct Entry {
    std::string name;  // plain bytes
    std::string data;
    bool compresses;   // expected in the compressed column
};

TEST_F(ToolTest, PackedEntriesListExtractAndReadBackIdentically) {
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes += (char)i;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + " of a compressible text\n";
    const std::vector<Entry> entries = {
        {"binary", all_bytes + std::string("\0\0\xff\x80", 4), false},
        {"empty", "", false},
        {"big text", text, true},
        {"random", random_bytes(200000, 7), false},
        {"", "the empty name", false},
        {"\xe9t\xe9/caf\xc3\xa9", "high bytes in the name", false},
        {" lead and trail ", "spaces", false},
        {"back\\slash\ttab", "escapes", false},
    };
    std::vector<std::string> args = {"pack", "-o", dir.file("out"), "--launcher", launcher()};
    for (size_t i = 0; i < entries.size(); ++i)
        args.push_back(input(entries[i].name, "in" + std::to_string(i), entries[i].data));
    // Two further ways in: a literal text, and standard input.
    args.insert(args.end(), {"--text", BFS_NAME_SCRIPTNAME "=hello.pl", "stdin=-"});
    std::vector<Entry> all = entries;
    all.push_back({BFS_NAME_SCRIPTNAME, "hello.pl", false});
    all.push_back({"stdin", "read from standard input\n", false});
    zt::RunOptions in;
    in.stdin_data = all.back().data;
    zt::RunResult r = zandrel(args, in);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");

    const std::string out = zt::read_file(dir.file("out"));
    EXPECT_EQ(out.compare(0, kLauncherStandIn.size(), kLauncherStandIn), 0) << "output starts with the launcher";
    struct stat st;
    ASSERT_EQ(stat(dir.file("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // The real reader, mapping the file as the launcher maps itself.
    bfs b = bfs_map_file(dir.file("out").c_str());
    ASSERT_TRUE(b != nullptr);
    EXPECT_EQ(out.size(), kLauncherStandIn.size() + bfs_get_u32(b + BFS_H_SIZE) + BFS_TRAILER_SIZE);
    EXPECT_EQ(bfs_get_u32(b + BFS_H_COUNT), all.size());
    for (const Entry &e : all) {
        bfs_iter it;
        ASSERT_TRUE(bfs_find(b, e.name.data(), e.name.size(), &it)) << e.name;
        std::string got(bfs_entity_size(&it) + 1, '\0');
        ASSERT_TRUE(bfs_extract(&it, &got[0]) != nullptr) << e.name;
        got.pop_back();
        EXPECT_EQ(got, e.data) << e.name;
    }

    // list: one row per entry, each name extractable in the form list shows.
    r = zandrel({"list", dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Row> rows;
    Row total;
    parse_list(r.out, &rows, &total);
    ASSERT_EQ(rows.size(), all.size()) << r.out;
    unsigned long long sum = 0, stored_sum = 0;
    std::set<std::string> extracted;
    for (const Row &row : rows) {
        zt::RunResult x = zandrel({"extract", dir.file("out"), row.name});
        ASSERT_EQ(x.status, 0) << row.name << ": " << x.err;
        auto e = std::find_if(all.begin(), all.end(), [&](const Entry &c) { return c.data == x.out; });
        ASSERT_NE(e, all.end()) << "extract of '" << row.name << "' gave unknown contents";
        extracted.insert(e->name);
        EXPECT_EQ(row.size, std::to_string(e->data.size())) << row.name;
        EXPECT_EQ(row.compressed, e->compresses ? "yes" : "no") << row.name;
        EXPECT_EQ(row.scrambled, "yes") << row.name;
        if (e->compresses) EXPECT_LT(std::stoull(row.stored), e->data.size() / 10) << row.name;
        else EXPECT_EQ(row.stored, row.size) << row.name;
        sum += std::stoull(row.size);
        stored_sum += std::stoull(row.stored);
    }
    EXPECT_EQ(extracted.size(), all.size()) << "every entry came out once";
    EXPECT_EQ(total.size, std::to_string(sum));
    EXPECT_EQ(total.stored, std::to_string(stored_sum));
    EXPECT_EQ(total.name, "(total: " + std::to_string(all.size()) + " entries)");

    // The escaped forms list shows for the awkward names.
    std::set<std::string> shown;
    for (const Row &row : rows) shown.insert(row.name);
    for (const char *want : {"", "\\xe9t\\xe9/caf\\xc3\\xa9", "\\x20lead and trail\\x20", "back\\x5cslash\\x09tab"})
        EXPECT_EQ(shown.count(want), 1u) << want;

    // Hex digits of either case are accepted.
    zt::RunResult upper = zandrel({"extract", dir.file("out"), "\\xE9t\\xE9/caf\\xC3\\xA9"});
    EXPECT_EQ(upper.status, 0) << upper.err;
    EXPECT_EQ(upper.out, "high bytes in the name");

    // extract -o writes a file with the same bytes, here the big entries.
    for (const char *name : {"big text", "random"}) {
        zt::RunResult x = zandrel({"extract", "-o", dir.file("got"), dir.file("out"), name});
        ASSERT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(x.out + x.err, "");
        auto e = std::find_if(all.begin(), all.end(), [&](const Entry &c) { return c.name == name; });
        EXPECT_TRUE(zt::read_file(dir.file("got")) == e->data) << name;
    }
}

TEST_F(ToolTest, PackIsReproducibleWhateverTheArgumentOrder) {
    std::vector<std::string> inputs = {input("a", "a", "alpha"), input("lib/B.pm", "b", std::string(5000, 'b')),
                                       input("\xe9", "c", "high"), "--text", BFS_NAME_SCRIPTNAME "=a"};
    std::vector<std::string> first = {"pack", "-o", dir.file("one"), "--launcher", launcher()};
    first.insert(first.end(), inputs.begin(), inputs.end());
    std::vector<std::string> second = {"pack", "--launcher", launcher(), "--text", BFS_NAME_SCRIPTNAME "=a"};
    second.insert(second.end(), {inputs[2], inputs[0], inputs[1], "-o", dir.file("two")});
    ASSERT_EQ(zandrel(first).status, 0);
    ASSERT_EQ(zandrel(second).status, 0);
    std::string one = zt::read_file(dir.file("one"));
    EXPECT_GT(one.size(), kLauncherStandIn.size() + 100);
    EXPECT_TRUE(one == zt::read_file(dir.file("two")));
}

// The options for non-standard archives reach the writer: the header and the
// list show them, and the reader still finds every entry.
TEST_F(ToolTest, ReaderTestOptionsMakeNonCanonicalArchives) {
    std::string big(10000, 'z');
    zt::RunResult r = zandrel({"pack", "-o", dir.file("out"), "--launcher", launcher(), "--no-hash", "--align0",
                               "--plain-names", "--plain-contents", "--store=big", "--compress", "tiny",
                               input("big", "big", big), input("tiny", "tiny", "t"), input("abc", "abc", "abc")});
    ASSERT_EQ(r.status, 0) << r.err;
    bfs b = bfs_map_file(dir.file("out").c_str());
    ASSERT_TRUE(b != nullptr);
    EXPECT_EQ(bfs_get_u32(b + BFS_H_FLAGS), 0u);
    EXPECT_EQ(bfs_get_u16(b + BFS_H_ALIGN_MASK), 0u);
    for (const auto &[name, data] : std::vector<std::pair<std::string, std::string>>{
             {"big", big}, {"tiny", "t"}, {"abc", "abc"}}) {
        bfs_iter it;
        ASSERT_TRUE(bfs_find(b, name.data(), name.size(), &it)) << name;
        std::string got(bfs_entity_size(&it) + 1, '\0');
        ASSERT_TRUE(bfs_extract(&it, &got[0]) != nullptr) << name;
        got.pop_back();
        EXPECT_EQ(got, data) << name;
    }
    r = zandrel({"list", dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Row> rows;
    Row total;
    parse_list(r.out, &rows, &total);
    ASSERT_EQ(rows.size(), 3u);
    for (const Row &row : rows) {
        EXPECT_EQ(row.scrambled, "no") << row.name;
        EXPECT_EQ(row.compressed, row.name == "tiny" ? "yes" : "no") << row.name;
    }
}

TEST_F(ToolTest, DefaultLauncherIsTheOneBesideTheTool) {
    // A copy of the real tool in a directory of its own, first without a
    // launcher beside it, then with one.
    std::string own = dir.file("bin");
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    zt::write_file(own + "/zandrel", zt::read_file(tool()), 0755);
    std::string in = input("x", "x", "x");
    zt::RunResult r = zt::run(own + "/zandrel", {"pack", "-o", dir.file("out"), in});
    expect_one_error(r, own + "/zandrel-launcher");
    EXPECT_FALSE(zt::exists(dir.file("out")));

    zt::write_file(own + "/zandrel-launcher", "beside the tool");
    r = zt::run(own + "/zandrel", {"pack", "-o", dir.file("out"), in});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zt::read_file(dir.file("out")).rfind("beside the tool", 0), 0u);
}

// info --json: every entry by its name's bytes (a byte outside UTF-8 as
// \u00XX), and the carried report as it is when it is JSON; one written
// with a byte outside UTF-8 in a string gets it as \u00XX, anything else is
// null with a note.
TEST_F(ToolTest, InfoJsonCarriesTheReportOnlyAsJson) {
    struct Case {
        const char *what;
        const char *report;  // the *REPORT entry, or none
        std::string tail;    // the output's end
        const char *note;    // on standard error, or "" for nothing
    } cases[] = {
        {"JSON", "{\n\"a\": [1, \"\xC3\xA9\"]\n}\n", "\"report\": {\n\"a\": [1, \"\xC3\xA9\"]\n}\n}\n", ""},
        {"bytes outside UTF-8", "{\n\"n\": \"a\xED\xA0\x80\"\n}\n", "\"report\": {\n\"n\": \"a\\u00ed\\u00a0\\u0080\"\n}\n}\n", ""},
        {"not JSON", "{\"n\": ", "\"report\": null\n}\n", "the build report in '"},
        {"none", nullptr, "\"report\": null\n}\n", ""},
    };
    for (const Case &c : cases) {
        std::string out = dir.file(std::string("info-") + c.what);
        std::vector<std::string> args = {"pack", "-o", out, "--launcher", launcher(), "--text", "x\xE9\x7F=y"};
        if (c.report) args.insert(args.end(), {"--text", std::string(BFS_NAME_REPORT) + "=" + c.report});
        ASSERT_EQ(zandrel(args).status, 0) << c.what;
        zt::RunResult r = zandrel({"info", "--json", out});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_NE(r.out.find("  {\"name\": \"x\\u00e9\\u007f\", \"size\": 1, \"stored\": 1}"), std::string::npos)
            << c.what << ": " << r.out;
        ASSERT_GE(r.out.size(), c.tail.size()) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << c.what << ": " << r.out;
        if (*c.note)
            EXPECT_NE(r.err.find(c.note), std::string::npos) << c.what << ": " << r.err;
        else
            EXPECT_EQ(r.err, "") << c.what;
    }
}

TEST_F(ToolTest, NameLengthLimit) {
    for (size_t len : {65535u, 65536u}) {
        std::string out = dir.file("out" + std::to_string(len));
        zt::RunResult r = zandrel({"pack", "-o", out, "--launcher", launcher(), "--text", std::string(len, 'n') + "=v"});
        if (len <= 65535) {
            EXPECT_EQ(r.status, 0) << r.err;
            bfs b = bfs_map_file(out.c_str());
            ASSERT_TRUE(b != nullptr);
            EXPECT_TRUE(bfs_find(b, std::string(len, 'n').data(), len, nullptr));
        } else {
            expect_one_error(r, "cannot lay out the archive");
            EXPECT_FALSE(zt::exists(out));
        }
    }
}

// Each failure: one line, status 1, and a failed pack leaves nothing at OUT
// and no temporary file beside it.
TEST_F(ToolTest, FailuresGiveOneLineAndStatusOne) {
    const std::string out = dir.file("out");
    const std::string ok = input("ok", "ok", "fine");
    zt::write_file(dir.file("plain"), "no archive in here, just some bytes");
    zt::write_file(dir.file("short"), "tiny");
    zt::write_file(dir.file("empty-launcher"), "");
    ASSERT_EQ(mkdir(dir.file("a-directory").c_str(), 0755), 0);
    // 5 GiB without a block on disk: more than an archive entry holds.
    zt::write_file(dir.file("huge"), "");
    ASSERT_EQ(truncate(dir.file("huge").c_str(), 5LL << 30), 0);
    ASSERT_EQ(zandrel({"pack", "-o", dir.file("packed"), "--launcher", launcher(), ok}).status, 0);
    const std::string packed = dir.file("packed");
    const std::string L = launcher();

    struct Case {
        std::vector<std::string> args;
        std::string what;  // a part of the expected line
    };
    const std::vector<Case> cases = {
        {{"pack", "-o", out, "--launcher", L, "x=" + dir.file("missing")}, "cannot read '" + dir.file("missing")},
        {{"pack", "-o", out, "--launcher", L, "x=" + dir.file("a-directory")}, "Is a directory"},
        {{"pack", "-o", out, "--launcher", dir.file("missing"), ok}, "cannot read"},
        {{"pack", "-o", out, "--launcher", L, "x=" + dir.file("huge")}, "larger than the 4 GiB an archive entry holds"},
        {{"pack", "-o", out, "--launcher", dir.file("empty-launcher"), ok}, "is empty"},
        {{"pack", "-o", out, "--launcher", L, ok, "--text", "ok=again"}, "duplicate entry name 'ok'"},
        {{"pack", "-o", out, "--launcher", L, dir.file("ok")}, "is not NAME=FILE"},
        {{"pack", "-o", out, "--launcher", L, "name="}, "no file given"},
        {{"pack", "-o", out, "--launcher", L, "--store", "nope", ok}, "--store 'nope' names no entry"},
        {{"pack", "-o", out, "--launcher", L, "--store", "ok", "--compress", "ok", ok}, "both"},
        {{"pack", "-o", out, "--launcher", L, "--bogus", ok}, "unknown option '--bogus'"},
        {{"pack", "--launcher", L, ok}, "needs -o OUT"},
        {{"pack", ok, "-o"}, "needs a value"},
        {{"pack", "-o", dir.file("a-directory"), "--launcher", L, ok}, "not a regular file"},
        {{"pack", "-o", dir.file("no-such-dir") + "/out", "--launcher", L, ok}, "temporary file"},
        {{"list", dir.file("missing")}, "cannot read"},
        {{"list", dir.file("plain")}, "holds no archive"},
        {{"list", dir.file("short")}, "holds no archive"},
        {{"list"}, "needs a FILE"},
        {{"list", packed, packed}, "one FILE"},
        {{"extract", dir.file("plain"), "ok"}, "holds no archive"},
        {{"extract", packed, "missing"}, "has no entry 'missing'"},
        {{"extract", packed, "Ok"}, "has no entry 'Ok'"},
        {{"extract", packed, "o\\k"}, "bad escape"},
        {{"extract", packed, "ok\\x6"}, "bad escape"},
        {{"extract", packed, "\\xg1"}, "bad escape"},
        {{"extract", packed}, "needs FILE and NAME"},
        {{"extract", packed, "ok", "-o", dir.file("a-directory")}, "not a regular file"},
        {{"pack", "-o", out, "--launcher", L, "--plain", ok}, "option '--plain' is ambiguous"},
        {{"pack", "-o", out, "--launcher", L, "--no-hash=1", ok}, "option '--no-hash' takes no value"},
        {{"extract", packed, "ok", "--output"}, "option '--output' needs a value"},
        {{"list", "-x", packed}, "unknown option '-x'"},
        {{"info", packed, "--bogus"}, "unknown option '--bogus'"},
        {{"info", packed, packed}, "info takes one FILE"},
        {{"nosuchcommand"}, "unknown command 'nosuchcommand'"},
        {{}, ""},
    };
    const std::vector<std::string> before = zt::dir_names(dir.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        zt::RunResult r = zandrel(c.args);
        if (c.args.empty()) {
            // Without a command: the usage text, status 1.
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("usage: zandrel"), std::string::npos);
            continue;
        }
        expect_one_error(r, c.what);
        EXPECT_EQ(zt::dir_names(dir.path()), before) << "a failed command left a file behind";
    }
}

TEST_F(ToolTest, UnreadableInputFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files of any mode; the directory case covers read failures";
    std::string in = input("x", "x", "x");
    ASSERT_EQ(chmod(dir.file("x").c_str(), 0), 0);
    zt::RunResult r = zandrel({"pack", "-o", dir.file("out"), "--launcher", launcher(), in});
    expect_one_error(r, "Permission denied");
    EXPECT_FALSE(zt::exists(dir.file("out")));
}

// An entry whose zlib stream is damaged is listed but not extracted.
TEST_F(ToolTest, DamagedEntryFailsToExtract) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "compressible " + std::to_string(i % 13);
    ASSERT_EQ(zandrel({"pack", "-o", dir.file("out"), "--launcher", launcher(), input("t", "t", text)}).status, 0);
    std::string bytes = zt::read_file(dir.file("out"));
    bfs b = bfs_map_file(dir.file("out").c_str());
    ASSERT_TRUE(b != nullptr);
    bfs_iter it;
    ASSERT_TRUE(bfs_find(b, "t", 1, &it));
    ASSERT_TRUE(bfs_entry_flags(&it) & F_COMPRESSED);
    size_t stream_at = kLauncherStandIn.size() + (size_t)(it.file - b) + BFS_FILE_HEADER_SIZE;
    for (size_t k = 10; k < 40; ++k) bytes[stream_at + k] ^= 0x55;
    zt::write_file(dir.file("damaged"), bytes);

    zt::RunResult r = zandrel({"list", dir.file("damaged")});
    EXPECT_EQ(r.status, 0) << r.err;
    r = zandrel({"extract", dir.file("damaged"), "t", "-o", dir.file("got")});
    expect_one_error(r, "cannot extract entry 't'");
    EXPECT_FALSE(zt::exists(dir.file("got")));
}

// The forms that every command's options take: a long option's value after
// '=' or separate, abbreviated long options, a short option's value
// attached, and "--" before an argument that begins with '-'.
TEST_F(ToolTest, CommandsTakeTheLongAbbreviatedAndAttachedForms) {
    const std::string in = input("-dash", "x", "dashed");
    zt::RunResult r =
        zandrel({"pack", "--output=" + dir.file("short"), "--la", launcher(), "--te=t=tee", "--", in});
    ASSERT_EQ(r.status, 0) << r.err;
    r = zandrel({"pack", "-o", dir.file("long"), "--launcher", launcher(), "--text", "t=tee", "--", in});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(zt::read_file(dir.file("short")) == zt::read_file(dir.file("long")));

    const std::string exe = dir.file("short");
    struct Case {
        std::vector<std::string> args;
        std::string written;  // where the contents go; "" for standard output
    };
    const std::vector<Case> cases = {
        {{"extract", exe, "t", "-o" + dir.file("got1")}, dir.file("got1")},
        {{"extract", "--out", dir.file("got2"), exe, "t"}, dir.file("got2")},
        {{"extract", exe, "--output=" + dir.file("got3"), "t"}, dir.file("got3")},
        {{"extract", exe, "--", "t"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        r = zandrel(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(c.written.empty() ? r.out : zt::read_file(c.written), "tee");
    }
    r = zandrel({"extract", exe, "--", "-dash"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "dashed");

    // "--" before FILE for list and info, here a file named like an option.
    zt::write_file(dir.file("-v"), zt::read_file(exe));
    zt::RunOptions here;
    here.cwd = dir.path();
    r = zandrel({"list", "--", "-v"}, here);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  -dash\n"), std::string::npos) << r.out;
    r = zandrel({"info", "--", "-v"}, here);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("file:          -v ("), std::string::npos) << r.out;
}

// Runs zandrel with its address space limited to 512 MiB, so that reading
// a file or an entry without bound fails the run instead of taking the
// machine's memory. The sanitizer build reserves terabytes of address space
// for its shadow memory and runs without the limit.
zt::RunResult zandrel_bounded(const std::vector<std::string> &args, const zt::RunOptions &opts = zt::RunOptions()) {
#ifdef __SANITIZE_ADDRESS__
    return zandrel(args, opts);
#else
    std::vector<std::string> sh = {"-c", "ulimit -v 524288 && exec \"$0\" \"$@\"", tool()};
    sh.insert(sh.end(), args.begin(), args.end());
    return zt::run("/bin/sh", sh, opts);
#endif
}

// Entries whose declared size cannot be right: info describes the archive
// without allocating the claim (an entry that said 0xFFFFFFF0 bytes made
// it take 4.2 GB), list shows no size for them, extract names the fault.
TEST_F(ToolTest, ImplausibleEntrySizesAreNeverAllocated) {
    struct Case {
        const char *what;
        const char *entry;                      /* the entry whose size is set */
        std::function<uint32_t(uint32_t)> size; /* its f_entity_size from its f_stored_size */
        std::string listed;                     /* its size column in list */
        std::string extract_error;              /* extract's line */
        std::string info_script;                /* info's script line */
    } cases[] = {
        {"stored settings entry claiming 0xFFFFFFF0 bytes", BFS_NAME_SCRIPTNAME, [](uint32_t) { return 0xFFFFFFF0u; },
         "-", "its sizes are damaged", "script:        none (no " BFS_NAME_SCRIPTNAME ")\n"},
        {"compressed script claiming one byte over 1032 times its stored size", "app.pl",
         [](uint32_t stored) { return stored * 1032 + 1; }, "-", "its sizes are damaged",
         "script:        app.pl (missing)\n"},
        {"compressed script claiming exactly 1032 times its stored size", "app.pl",
         [](uint32_t stored) { return stored * 1032; }, "", "its stored data is damaged",
         "script:        app.pl (missing)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file("out"), crafted = dir.file("crafted");
        ASSERT_EQ(zandrel({"pack", "-o", out, "--launcher", launcher(), "--compress", "app.pl", "--text",
                           BFS_NAME_SCRIPTNAME "=app.pl", "--text", "app.pl=print 1;"})
                      .status,
                  0);
        std::string bytes = zt::read_file(out);
        bfs b = bfs_map_file(out.c_str());
        ASSERT_TRUE(b != nullptr);
        bfs_iter it;
        ASSERT_TRUE(bfs_find(b, c.entry, strlen(c.entry), &it));
        const uint32_t stored = bfs_stored_size(&it), claim = c.size(stored);
        const size_t header_at = kLauncherStandIn.size() + (size_t)(it.file - b);
        for (int k = 0; k < 4; ++k) bytes[header_at + BFS_F_ENTITY_SIZE + k] = (char)(claim >> (8 * k));
        zt::write_file(crafted, bytes);

        zt::RunResult r = zandrel_bounded({"info", crafted});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(c.info_script), std::string::npos) << r.out;

        r = zandrel_bounded({"list", crafted});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<Row> rows;
        Row total;
        parse_list(r.out, &rows, &total);
        const std::string listed = c.listed.empty() ? std::to_string(claim) : c.listed;
        int seen = 0;
        for (const Row &row : rows)
            if (row.name == c.entry) {
                ++seen;
                EXPECT_EQ(row.size, listed);
                EXPECT_EQ(row.stored, std::to_string(stored));
            }
        EXPECT_EQ(seen, 1);

        r = zandrel_bounded({"extract", crafted, c.entry, "-o", dir.file("got")});
        expect_one_error(r, "cannot extract entry '" + std::string(c.entry) + "' from '" + crafted + "': " +
                                c.extract_error);
        EXPECT_FALSE(zt::exists(dir.file("got")));
    }
}

// What list, info and extract read is bounded: only a regular file, and of
// it only the trailer and the archive it names (at most 4 GiB - 1 bytes).
// /dev/zero was read until memory ran out; a FIFO held the tool forever.
TEST_F(ToolTest, OnlyARegularFilesArchiveIsRead) {
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("a-directory").c_str(), 0700), 0);
    zt::RunOptions piped;
    piped.stdin_data = std::string(100000, '\0');
    piped.timeout_seconds = 20;
    zt::RunOptions quick;
    quick.timeout_seconds = 20;
    const struct {
        std::string file;
        const zt::RunOptions &opts;
    } inputs[] = {
        {"/dev/zero", quick},
        {dir.file("fifo"), quick},
        {dir.file("a-directory"), quick},
        {"-", piped}, /* standard input, a pipe here */
    };
    const std::vector<std::vector<std::string>> commands = {{"list"}, {"info"}, {"extract", "NAME"}};
    for (const auto &in : inputs)
        for (const std::vector<std::string> &command : commands) {
            std::vector<std::string> args = {command[0], in.file};
            args.insert(args.end(), command.begin() + 1, command.end());
            SCOPED_TRACE(::testing::PrintToString(args));
            zt::RunResult r = zandrel_bounded(args, in.opts);
            expect_one_error(r, "cannot read '" + in.file + "': not a regular file");
        }
}

// A file far larger than its archive (here a 6 GiB sparse file whose
// launcher part is a hole): the tool reads its archive, not the file.
TEST_F(ToolTest, AHugeFileIsReadOnlyFromItsArchive) {
    ASSERT_EQ(zandrel({"pack", "-o", dir.file("out"), "--launcher", launcher(), "--text", "a=contents"}).status, 0);
    const std::string packed = zt::read_file(dir.file("out"));
    const std::string tail = packed.substr(kLauncherStandIn.size());
    const std::string huge = dir.file("huge");
    zt::write_file(huge, "");
    const off_t length = (off_t)6 << 30;
    ASSERT_EQ(truncate(huge.c_str(), length - (off_t)tail.size()), 0);
    FILE *f = fopen(huge.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(tail.data(), 1, tail.size(), f), tail.size());
    ASSERT_EQ(fclose(f), 0);

    zt::RunResult r = zandrel_bounded({"extract", huge, "a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "contents");
    r = zandrel_bounded({"info", huge});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string sizes = "(" + std::to_string(length) + " bytes; launcher " +
                              std::to_string(length - (off_t)tail.size()) + ", archive " +
                              std::to_string(tail.size() - BFS_TRAILER_SIZE) + ")";
    EXPECT_NE(r.out.find(sizes), std::string::npos) << r.out;
    /* standard input redirected from the file is a regular file too */
    r = zt::run("/bin/sh", {"-c", "exec \"$0\" extract - a < \"$1\"", tool(), huge});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "contents");
}

TEST(ToolHelp, EveryCommandExplainsItsOptions) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> mentions;
    };
    const std::vector<Case> cases = {
        {{"--help"}, {"pack", "list", "extract", "status 1"}},
        {{"help"}, {"pack", "list", "extract"}},
        {{"pack", "--help"},
         {"-o OUT", "--launcher", "--text", "NAME=FILE", "first '='", "--no-hash", "--align0", "--plain-names",
          "--plain-contents", "--store", "--compress", "testing archive readers"}},
        {{"help", "pack"}, {"--launcher"}},
        {{"list", "--help"}, {"usage: zandrel list FILE", "\\xNN", "stored"}},
        {{"extract", "--help"}, {"usage: zandrel extract FILE NAME", "-o PATH", "\\xNN", "\\x5c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        zt::RunResult r = zandrel(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const std::string &m : c.mentions) EXPECT_NE(r.out.find(m), std::string::npos) << m;
    }
}

}  // namespace
