// The module tree's table as the launcher reads it from an archive it does
// not trust: rows it takes, and every shape of text it refuses before a
// name can reach the file system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib_tree.h"

namespace {

const std::string kSum = "0123456789abcdef0123456789abcdef";
const std::string kMd5 = "fedcba9876543210fedcba9876543210";

// Joins the fields with tabs and checks nothing, so a test can write a malformed row as easily as
// a good one. The size is text for the same reason: it can be empty, "12x" or too large for 32
// bits.
std::string row(const std::string &name, const std::string &size = "5", const std::string &kind = "file") {
    return kind + "\t" + kMd5 + "\t" + size + "\t" + name + "\n";
}

// A row with its texts copied out of the parsed buffer.
struct row_copy {
    std::string md5;
    uint32_t size;
    bool script;
};

// Outcome of one parse. files and names run in parallel, index i in both being the same row; after
// a refusal only rc and why are filled in.
struct parsed {
    int rc;
    std::string why;
    std::vector<row_copy> files;
    std::string sum;
    std::vector<std::string> names;
};

parsed parse(std::string text) {
    std::vector<char> buf(text.begin(), text.end());
    // The terminator lies beyond the length handed to the parser, and it keeps the buffer from
    // being empty when the text is.
    buf.push_back('\0');
    lib_tree_table t;
    // Starts as an empty string, so copying it below is valid even if the parser writes no reason.
    char why[96] = "";
    parsed p;
    p.rc = lib_tree_parse(buf.data(), text.size(), &t, why, sizeof why);
    p.why = why;
    if (p.rc == 0) {
        // Everything is copied out before the table is freed and buf goes away, so the result
        // stays usable after the return. The table is freed only on the path where parsing
        // succeeded.
        p.sum = t.sum;
        for (size_t i = 0; i < t.count; ++i) {
            p.files.push_back({t.files[i].md5, t.files[i].size, t.files[i].script});
            p.names.push_back(t.files[i].name);
        }
        lib_tree_table_free(&t);
    }
    return p;
}

TEST(LibTreeTable, TakesTheChecksumReasonsAndRows) {
    // The "why" line between checksum and rows must be accepted without becoming a row: five lines
    // go in and three names come out. The sizes 0 and 4294967295 are the two ends of what uint32_t
    // holds.
    parsed p = parse(kSum + "\nwhy\tFoo.pm reads its __DATA__ section\n" + row("Foo.pm", "0") +
                     row("Foo/resources/a b.txt", "4294967295") + row("app.pl", "12", "script"));
    ASSERT_EQ(p.rc, 0) << p.why;
    EXPECT_EQ(p.sum, kSum);
    EXPECT_EQ(p.names, (std::vector<std::string>{"Foo.pm", "Foo/resources/a b.txt", "app.pl"}));
    EXPECT_EQ(p.files[0].size, 0u);
    EXPECT_EQ(p.files[1].size, 4294967295u);
    EXPECT_EQ(p.files[1].md5, kMd5);
    EXPECT_FALSE(p.files[1].script);
    EXPECT_TRUE(p.files[2].script);
}

TEST(LibTreeTable, ALastRowWithoutLineEndAndAnEmptyTreeAreWhole) {
    std::string last = row("Foo.pm");
    // Drops the final newline, so the text ends right after the name.
    last.pop_back();
    parsed p = parse(kSum + "\n" + last);
    ASSERT_EQ(p.rc, 0) << p.why;
    EXPECT_EQ(p.names, std::vector<std::string>{"Foo.pm"});
    // A checksum line with no rows is a valid, empty tree; a text of no bytes at all is refused,
    // as the table of refusals below shows.
    p = parse(kSum + "\n");
    ASSERT_EQ(p.rc, 0) << p.why;
    EXPECT_TRUE(p.names.empty());
}

struct refused_table {
    const char *what;
    std::string text;
    // A fragment to look for in the parser's message, not the whole message.
    const char *why;
};

TEST(LibTreeTable, RefusesWhatCouldLeadOutOfTheTreeOrIsDamaged) {
    const refused_table cases[] = {
        {"empty text", "", "empty"},
        {"refused by the build", "-\nwhy\tMojo/Util.pm has files beside it\n", "left the module tree out"},
        {"short checksum", kSum.substr(1) + "\n", "line 1"},
        {"upper-case checksum", "0123456789ABCDEF0123456789abcdef\n", "line 1"},
        {"parent component", kSum + "\n" + row("../escape.pm"), "line 2"},
        {"parent component inside", kSum + "\n" + row("Foo/../../x"), "line 2"},
        {"dot component", kSum + "\n" + row("./Foo.pm"), "line 2"},
        {"absolute name", kSum + "\n" + row("/etc/passwd"), "line 2"},
        {"empty component", kSum + "\n" + row("Foo//Bar.pm"), "line 2"},
        {"trailing separator", kSum + "\n" + row("Foo/"), "line 2"},
        {"backslash", kSum + "\n" + row("Foo\\..\\x"), "line 2"},
        {"empty name", kSum + "\n" + row(""), "line 2"},
        {"the tree itself", kSum + "\n" + row(".."), "line 2"},
        {"script in a directory", kSum + "\n" + row("bin/app.pl", "3", "script"), "line 2"},
        {"second script", kSum + "\n" + row("a.pl", "3", "script") + row("b.pl", "3", "script"), "line 3"},
        {"size too large", kSum + "\n" + row("Foo.pm", "4294967296"), "line 2"},
        {"size not a number", kSum + "\n" + row("Foo.pm", "12x"), "line 2"},
        {"empty size", kSum + "\n" + row("Foo.pm", ""), "line 2"},
        {"md5 not hex", kSum + "\nfile\t" + std::string(32, 'g') + "\t5\tFoo.pm\n", "line 2"},
        {"md5 short", kSum + "\nfile\t" + kMd5.substr(2) + "\t5\tFoo.pm\n", "line 2"},
        {"unknown row", kSum + "\nlink\t" + kMd5 + "\t5\tFoo.pm\n", "line 2"},
        {"cut row", kSum + "\nfile\t" + kMd5, "line 2"},
        {"NUL inside a name", kSum + "\n" + row(std::string("Foo\0/../x", 9)), "line 2"},
    };
    for (const refused_table &c : cases) {
        parsed p = parse(c.text);
        EXPECT_EQ(p.rc, -1) << c.what;
        // Checking the reason as well as the code shows that the text was refused at the intended
        // line, not for some other defect elsewhere.
        EXPECT_NE(p.why.find(c.why), std::string::npos) << c.what << ": " << p.why;
    }
}

}  // namespace
