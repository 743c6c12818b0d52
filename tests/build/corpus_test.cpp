// The examples/ corpus: each program runs under the system's perl and as an
// executable built by `zandrel build`, the executable inside a mount
// namespace where the system's Perl (modules, /etc/perl, libperl, perl
// itself) is hidden. Standard output, standard error and the exit status
// must be the same byte for byte.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>

#include "build_test_util.h"
#include "proc.h"

namespace {

struct corpus_case {
    const char *name;                     /* test name */
    const char *program;                  /* under examples/ */
    const char *exe;                      /* output's name */
    std::vector<std::string> build_args;  /* extra options for zandrel build */
    std::vector<std::string> run_args;    /* the program's arguments */
    std::vector<std::string> perl_args;   /* switches for the reference run */
    std::vector<std::string> hidden_libs; /* libraries hidden besides Perl */
    bool expect_clean = false;            /* the temporary root must end up empty */
};

void PrintTo(const corpus_case &c, std::ostream *os) { *os << c.name; }

const corpus_case corpus[] = {
    {"hello", "hello.pl", "hello", {}, {"corpus", "run"}, {}, {}},
    {"core_xs", "core_xs.pl", "core_xs", {}, {}, {}, {}},
    {"core_xs_without_scandeps", "core_xs.pl", "core_xs", {"--no-scandeps"}, {}, {}, {}},
    {"text", "text.pl", "text", {}, {}, {}, {}},
    {"files", "files.pl", "files", {"-a", "data/words.txt"}, {"--count", "2", "--name", "test", "extra"}, {}, {}},
    {"findbin", "findbin/app.pl", "app", {"-M", "Local::Late"}, {}, {}, {}},
    {"xml_without_libxml2", "xml.pl", "xml", {}, {}, {}, {"libxml2"}},
    {"taint", "taint.pl", "taint", {"--taint"}, {"out.txt"}, {"-T"}, {}},
    {"die", "die.pl", "die", {}, {"die"}, {}, {}},
    {"croak", "die.pl", "die", {}, {"croak"}, {}, {}},
    {"exit_status", "die.pl", "die", {}, {"exit"}, {}, {}},
    {"warn", "die.pl", "die", {}, {"warn"}, {}, {}},
    {"clean_mode", "clean.pl", "clean", {"--clean"}, {}, {}, {}, true},
};

class Corpus : public ::testing::TestWithParam<corpus_case> {};

TEST_P(Corpus, ExecutableBehavesLikePerl) {
    const corpus_case &c = GetParam();
    std::string reason;
    if (!bt::sandbox_available(&reason))
        GTEST_SKIP() << reason;

    std::string program = bt::examples_dir() + "/" + c.program;
    std::string dir = program.substr(0, program.rfind('/'));
    std::string base = program.substr(program.rfind('/') + 1);

    zt::RunOptions ref_opts;
    ref_opts.cwd = dir;
    std::vector<std::string> ref_args = c.perl_args;
    ref_args.push_back(base);
    ref_args.insert(ref_args.end(), c.run_args.begin(), c.run_args.end());
    zt::RunResult ref = zt::run("/usr/bin/perl", ref_args, ref_opts);
    ASSERT_EQ(ref.signal, 0) << ref.err;

    zt::TempDir tmp;
    std::string exe = tmp.file(c.exe);
    std::vector<std::string> build_args = {"build", base, "-o", exe};
    build_args.insert(build_args.end(), c.build_args.begin(), c.build_args.end());
    zt::RunOptions build_opts;
    build_opts.cwd = dir;
    zt::RunResult built = bt::zandrel(build_args, build_opts);
    ASSERT_EQ(built.status, 0) << built.err;

    std::string root = tmp.file("tmp");
    zt::RunResult got = bt::run_without_perl(exe, c.run_args, c.hidden_libs, root);
    EXPECT_EQ(got.out, ref.out);
    EXPECT_EQ(got.err, ref.err);
    EXPECT_EQ(got.status, ref.status);

    if (c.expect_clean) {
        std::vector<std::string> left = bt::list_dir(root + "/zdr-" + std::to_string(geteuid()));
        EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, Corpus, ::testing::ValuesIn(corpus),
                         [](const ::testing::TestParamInfo<corpus_case> &info) { return info.param.name; });

}  // namespace
