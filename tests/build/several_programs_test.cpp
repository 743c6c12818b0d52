// Several programs in one executable whose scripts have the usual layout
// (code, __END__, POD that --help prints), the scripts whose DATA handle
// such an executable cannot carry, and where -o puts the executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "build_test_util.h"
#include "proc.h"

namespace {

std::string script(const std::string &name) { return bt::scripts_dir() + "/" + name; }

size_t count_lines(const std::string &text) { return std::count(text.begin(), text.end(), '\n'); }

// Each program of an executable of usage_one.pl and usage_two.pl (in
// either order) prints what perl prints: its own POD for --help, and its
// output otherwise; here and where Perl is hidden.
struct usage_case {
    const char *name;
    std::vector<std::string> scripts;  // in the order given to the build
    const char *program;               // the script run (its command is the first argument)
    std::vector<std::string> args;
};

void PrintTo(const usage_case &c, std::ostream *os) { *os << c.name; }

const usage_case usage_cases[] = {
    {"first_program_help", {"usage_one.pl", "usage_two.pl"}, "usage_one.pl", {"--help"}},
    {"second_program_help", {"usage_one.pl", "usage_two.pl"}, "usage_two.pl", {"--help"}},
    {"second_program_runs", {"usage_one.pl", "usage_two.pl"}, "usage_two.pl", {"a", "b"}},
    {"first_program_second_given_help", {"usage_two.pl", "usage_one.pl"}, "usage_two.pl", {"--help"}},
    {"second_program_second_given_help", {"usage_two.pl", "usage_one.pl"}, "usage_one.pl", {"--help"}},
    {"bad_option_usage", {"usage_one.pl", "usage_two.pl"}, "usage_two.pl", {"--frob"}},
};

class PodAfterEnd : public ::testing::TestWithParam<usage_case> {};

TEST_P(PodAfterEnd, EachProgramPrintsItsOwnPod) {
    const usage_case &c = GetParam();
    zt::TempDir tmp;
    std::vector<std::string> args = {"build"};
    for (const std::string &s : c.scripts)
        args.push_back(script(s));
    args.insert(args.end(), {"-o", tmp.file("tools")});
    zt::RunResult built = bt::zandrel(args);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, "");

    std::vector<std::string> perl_args = {script(c.program)};
    perl_args.insert(perl_args.end(), c.args.begin(), c.args.end());
    zt::RunResult want = zt::run("/usr/bin/perl", perl_args);
    ASSERT_FALSE(want.out.empty() && want.err.empty());

    std::string command = std::string(c.program).substr(0, std::string(c.program).size() - 3);
    std::vector<std::string> run_args = {command};
    run_args.insert(run_args.end(), c.args.begin(), c.args.end());
    std::string reason;
    bool sandbox = bt::sandbox_available(&reason);
    for (bool without_perl : {false, true}) {
        if (without_perl && !sandbox)
            continue;
        zt::RunResult got = without_perl ? bt::run_without_perl(tmp.file("tools"), run_args, {}, tmp.file("tmp"))
                                         : bt::run_exe(tmp.file("tools"), run_args, tmp.file("tmp"));
        EXPECT_EQ(got.out, want.out) << (without_perl ? "without perl" : "here");
        EXPECT_EQ(got.err, want.err) << (without_perl ? "without perl" : "here");
        EXPECT_EQ(got.status, want.status) << (without_perl ? "without perl" : "here");
    }
}

INSTANTIATE_TEST_SUITE_P(SeveralPrograms, PodAfterEnd, ::testing::ValuesIn(usage_cases),
                         [](const ::testing::TestParamInfo<usage_case> &info) { return info.param.name; });

// A script whose DATA handle reads something cannot be one of several:
// the message names the section it has and why it counts.
TEST(SeveralPrograms, ScriptThatReadsItsDataSectionIsRefusedByItsSection) {
    zt::TempDir tmp;
    struct row {
        const char *script;
        std::string message;
    } rows[] = {
        {"data_modes.pl", "'" + script("data_modes.pl") + "' has text after __END__ that is not POD (what its DATA "
                          "handle reads), which an executable of several programs cannot carry; build it alone"},
        {"data_after_data.pl", "'" + script("data_after_data.pl") + "' has text after __DATA__ that is not POD"},
        {"pod_read_through_data.pl",
         "'" + script("pod_read_through_data.pl") + "' reads its __END__ section (its code names the DATA handle)"},
    };
    for (const row &r : rows) {
        for (bool first : {true, false}) {
            std::vector<std::string> args = {"build"};
            if (!first)
                args.push_back(script("usage_one.pl"));
            args.push_back(script(r.script));
            if (first)
                args.push_back(script("usage_one.pl"));
            args.insert(args.end(), {"-o", tmp.file("tools")});
            zt::RunResult got = bt::zandrel(args);
            EXPECT_EQ(got.status, 1) << r.script;
            EXPECT_EQ(count_lines(got.err), 1u) << got.err;
            EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
            EXPECT_FALSE(zt::exists(tmp.file("tools")));
        }
        // Alone, each builds and reads its section as under perl.
        zt::RunResult alone = bt::zandrel({"build", script(r.script), "-o", tmp.file("alone")});
        ASSERT_EQ(alone.status, 0) << alone.err;
        zt::RunResult want = zt::run("/usr/bin/perl", {script(r.script)});
        EXPECT_EQ(bt::run_exe(tmp.file("alone"), {}, tmp.file("tmp")).out, want.out) << r.script;
    }
}

// -o DIR/ and -o naming a directory write DIR/NAME (NAME: the first
// script's less its extension); -o that names a script, another Perl
// script or a directory that is not there fails with what is wrong.
TEST(Output, DirectoryAndScriptOutputs) {
    zt::TempDir tmp;
    mkdir(tmp.file("bin").c_str(), 0755);
    zt::write_file(tmp.file("other.pl"), "#!/usr/bin/perl\nprint 1;\n");
    zt::write_file(tmp.file("tool"), "#!/usr/bin/perl\nprint 1;\n");
    zt::write_file(tmp.file("hello.pl"), zt::read_file(bt::examples_dir() + "/hello.pl"));
    zt::RunOptions here;
    here.cwd = tmp.path();
    struct ok_row {
        std::vector<std::string> args;
        const char *written;
    } oks[] = {
        {{"build", "hello.pl", "-o", "bin/"}, "bin/hello"},
        {{"build", "hello.pl", "-o", "bin"}, "bin/hello"},
        {{"build", "hello.pl", "-o", tmp.file("bin") + "//"}, "bin/hello"},
        {{"build", script("usage_two.pl"), script("usage_one.pl"), "-o", "bin/"}, "bin/usage_two"},
    };
    for (const ok_row &r : oks) {
        unlink(tmp.file(r.written).c_str());
        zt::RunResult got = bt::zandrel(r.args, here);
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_TRUE(zt::exists(tmp.file(r.written))) << r.written;
        zt::RunResult ran = bt::run_exe(tmp.file(r.written), {}, tmp.file("tmp"));
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_NE(ran.out, "");
    }
    EXPECT_EQ(bt::list_dir(tmp.file("bin")), (std::vector<std::string>{"hello", "usage_two"}));

    struct bad_row {
        std::vector<std::string> args;
        const char *message;
        const char *untouched;  // a file that must keep its text ("" = none)
    } bads[] = {
        {{"build", "hello.pl", "-o", "nodir/"}, "-o 'nodir/': no such directory", ""},
        {{"build", "hello.pl", "-o", "hello.pl"},
         "-o 'hello.pl' names the script 'hello.pl' itself: the executable would overwrite the script; give -o "
         "another name (-o hello)",
         "hello.pl"},
        {{"build", "hello.pl", "other.pl", "-o", "other.pl"}, "-o 'other.pl' names the script 'other.pl' itself",
         "other.pl"},
        {{"build", "hello.pl", "-o", "other.pl"},
         "-o 'other.pl' is a Perl script, not an executable: the build would overwrite it", "other.pl"},
        {{"build", "hello.pl", "-o", "tool"}, "-o 'tool' is a Perl script, not an executable", "tool"},
        {{"build", "tool"}, "the output 'tool' would overwrite the script 'tool' (a script without an extension "
                            "needs -o OUT)", "tool"},
    };
    for (const bad_row &r : bads) {
        std::string before = *r.untouched ? zt::read_file(tmp.file(r.untouched)) : "";
        zt::RunResult got = bt::zandrel(r.args, here);
        EXPECT_EQ(got.status, 1) << r.message;
        EXPECT_EQ(count_lines(got.err), 1u) << got.err;
        EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
        if (*r.untouched) {
            EXPECT_EQ(zt::read_file(tmp.file(r.untouched)), before) << r.untouched;
        }
    }
    EXPECT_FALSE(zt::exists(tmp.file("nodir")));
}

}  // namespace
