// The argument vector main hands to launch.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "child.h"
#include "startup.h"

namespace {

struct ArgvCase {
    std::vector<std::string> in;  // argv as the process received it
    std::vector<std::string> out; // the vector handed on, without its null
};

TEST(LaunchArgv, InsertsDashDashAfterProgramAndKeepsEveryArgument) {
    const ArgvCase cases[] = {
        {{"prog"}, {"prog", "--"}},
        {{"prog", "a"}, {"prog", "--", "a"}},
        {{"prog", "--", "-x", "-e", "-T", "a b", ""}, {"prog", "--", "--", "-x", "-e", "-T", "a b", ""}},
    };
    for (const ArgvCase &c : cases) {
        // Copied because argv needs writable characters. All strings are in place before their
        // addresses are taken, since growing the vector afterwards could move them.
        std::vector<std::string> store(c.in);
        std::vector<char *> argv;
        for (std::string &s : store) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        int newc = -1;
        char **v = make_launch_argv((int)c.in.size(), argv.data(), &newc);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(newc, (int)c.in.size() + 1);
        for (int i = 0; i < newc; ++i) EXPECT_EQ(v[i], c.out[(size_t)i]) << "slot " << i;
        EXPECT_EQ(v[newc], nullptr);
        // The user's arguments are handed on, not copied.
        EXPECT_EQ(v[0], argv[0]);
        // Compares pointers, not text: "--" takes slot 1, so argument i must sit in slot i + 1.
        // For {"prog", "a"}, newc is 3 and v[2] is argv[1].
        for (size_t i = 1; i < c.in.size(); ++i) EXPECT_EQ(v[i + 1], argv[i]);
        // Frees the vector alone; the strings belong to store.
        free(v);
    }
}

TEST(LaunchArgv, FailedAllocationWritesItsLineToStandardErrorOnly) {
    zt::ChildResult r = zt::in_child([] {
        // Set inside the child, so the variable is gone with it and cannot fail allocations in
        // later tests.
        setenv("ZANDREL_TEST_FAIL_ALLOC", "main argv", 1);
        char prog[] = "prog";
        char *argv[] = {prog, nullptr};
        int newc = -1;
        return std::string(make_launch_argv(1, argv, &newc) ? "vector" : "null");
    });
    EXPECT_EQ(r.transcript, "null");
    // An exact match: the message carries no line end, and nothing else may reach standard error.
    EXPECT_EQ(r.err, "Panic: Cannot reallocate argv");
}

}  // namespace
