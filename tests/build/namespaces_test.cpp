// Namespaces of -M and -X (Foo::*, Foo::**): what expand_namespace takes
// from @INC directories, and builds that bundle (or leave out) a namespace
// whose modules the program loads by computed names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "build/namespaces.h"
#include "build_test_util.h"
#include "limited_run.h"
#include "proc.h"

namespace {

// Two @INC directories: the first shadows a module of the second, and
// holds what is no module (a hidden directory, a name with a dash, a
// directory name that starts with a digit, a .pl file, a link to a
// directory).
struct inc_fixture {
    zt::TempDir tmp;
    std::vector<std::string> dirs;
    inc_fixture() {
        std::string a = tmp.file("a"), b = tmp.file("b");
        for (const std::string &d : {a, a + "/Ns", a + "/Ns/Sub", a + "/Ns/Sub/Deeper", a + "/Ns/.hidden",
                                     a + "/Ns/2go", b, b + "/Ns", b + "/Ns/Other", tmp.file("elsewhere")})
            mkdir(d.c_str(), 0755);
        for (const std::string &f : {a + "/Ns.pm", a + "/Ns/One.pm", a + "/Ns/Two.pm", a + "/Ns/Sub.pm",
                                     a + "/Ns/Sub/Three.pm", a + "/Ns/Sub/Deeper/Four.pm", a + "/Ns/.hidden/H.pm",
                                     a + "/Ns/2go/Bad.pm", a + "/Ns/not-a-module.pm", a + "/Ns/script.pl",
                                     a + "/Ns/notes.txt", b + "/Ns/One.pm", b + "/Ns/Five.pm",
                                     b + "/Ns/Other/Six.pm", tmp.file("elsewhere/Linked.pm")})
            zt::write_file(f, "1;\n");
        symlink(tmp.file("elsewhere").c_str(), (a + "/Ns/Link").c_str());
        dirs = {a + "/", b};
    }
};

struct expand_case {
    const char *name;
    const char *pattern;
    bool is_pattern;  // a namespace pattern (which may take nothing)
    std::vector<std::string> want;
};

void PrintTo(const expand_case &c, std::ostream *os) { *os << c.name; }

const expand_case expand_cases[] = {
    {"directly_below", "Ns::*", true, {"Ns/Five.pm", "Ns/One.pm", "Ns/Sub.pm", "Ns/Two.pm"}},
    {"all_below",
     "Ns::**",
     true,
     {"Ns/Five.pm", "Ns/One.pm", "Ns/Other/Six.pm", "Ns/Sub.pm", "Ns/Sub/Deeper/Four.pm", "Ns/Sub/Three.pm",
      "Ns/Two.pm"}},
    {"inner_namespace_directly", "Ns::Sub::*", true, {"Ns/Sub/Three.pm"}},
    {"inner_namespace_all", "Ns::Sub::**", true, {"Ns/Sub/Deeper/Four.pm", "Ns/Sub/Three.pm"}},
    {"in_the_second_directory_only", "Ns::Other::*", true, {"Ns/Other/Six.pm"}},
    {"no_such_namespace", "Nope::**", true, {}},
    {"a_module_name_is_no_pattern", "Ns::One", false, {}},
    {"bare_star", "*", false, {}},
    {"star_inside_a_word", "Ns::O*", false, {}},
    {"three_stars", "Ns::***", false, {}},
    {"not_a_module_word", "Ns-x::*", false, {}},
};

class ExpandNamespace : public ::testing::TestWithParam<expand_case> {};

TEST_P(ExpandNamespace, TakesTheModulesBelow) {
    const expand_case &c = GetParam();
    inc_fixture inc;
    EXPECT_EQ(expand_namespace(c.pattern, inc.dirs), c.want);
    EXPECT_EQ(is_namespace_pattern(c.pattern), c.is_pattern);
    // namespace_takes (for -X) agrees with the expansion on every module
    // file of the fixture.
    for (const std::string &rel : expand_namespace("Ns::**", inc.dirs)) {
        bool taken = std::find(c.want.begin(), c.want.end(), rel) != c.want.end();
        EXPECT_EQ(namespace_takes(c.pattern, rel), taken) << rel;
    }
}

INSTANTIATE_TEST_SUITE_P(Build, ExpandNamespace, ::testing::ValuesIn(expand_cases),
                         [](const ::testing::TestParamInfo<expand_case> &info) { return info.param.name; });

// namespace_plugins.pl loads Ns::One, Ns::Two, Ns::Deep::Three and
// Ns::Deep::Deeper::Four by computed names.
struct namespace_build {
    const char *name;
    std::vector<std::string> build_args;
    const char *out;
};

void PrintTo(const namespace_build &c, std::ostream *os) { *os << c.name; }

const namespace_build namespace_builds[] = {
    {"plain", {}, "One: missing\nTwo: missing\nDeep::Three: missing\nDeep::Deeper::Four: missing\n"},
    {"directly_below", {"-M", "Ns::*"}, "One: One\nTwo: Two\nDeep::Three: missing\nDeep::Deeper::Four: missing\n"},
    {"all_below",
     {"-M", "Ns::**"},
     "One: One\nTwo: Two\nDeep::Three: Deep::Three\nDeep::Deeper::Four: Deep::Deeper::Four\n"},
    {"all_below_less_a_namespace",
     {"-M", "Ns::**", "-X", "Ns::Deep::**"},
     "One: One\nTwo: Two\nDeep::Three: missing\nDeep::Deeper::Four: missing\n"},
    {"all_below_less_the_modules_directly_below",
     {"-M", "Ns::**", "-X", "Ns::Deep::*"},
     "One: One\nTwo: Two\nDeep::Three: missing\nDeep::Deeper::Four: Deep::Deeper::Four\n"},
};

class NamespaceBuild : public ::testing::TestWithParam<namespace_build> {};

TEST_P(NamespaceBuild, BundlesWhatTheNamespaceTakes) {
    const namespace_build &c = GetParam();
    zt::TempDir tmp;
    zt::RunOptions in_scripts;
    in_scripts.cwd = bt::scripts_dir();
    std::vector<std::string> args = {"build", "namespace_plugins.pl", "-I", "lib", "-o", tmp.file("exe")};
    args.insert(args.end(), c.build_args.begin(), c.build_args.end());
    zt::RunResult built = bt::zandrel(args, in_scripts);
    ASSERT_EQ(built.status, 0) << built.err;
    // Where the system's Perl is hidden (when a private mount namespace
    // can be made): the modules come from the archive or not at all.
    std::string reason;
    zt::RunResult got = bt::sandbox_available(&reason) ? bt::run_without_perl(tmp.file("exe"), {}, {}, tmp.file("tmp"))
                                                       : bt::run_exe(tmp.file("exe"), {}, tmp.file("tmp"));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Build, NamespaceBuild, ::testing::ValuesIn(namespace_builds),
                         [](const ::testing::TestParamInfo<namespace_build> &info) { return info.param.name; });

// What the tool refuses, and how it says so.
struct namespace_refusal {
    const char *name;
    std::vector<std::string> args;
    const char *says;
};

void PrintTo(const namespace_refusal &c, std::ostream *os) { *os << c.name; }

const namespace_refusal refusals[] = {
    {"module_namespace_takes_nothing",
     {"-M", "Ns::Nothing::*"},
     "-M Ns::Nothing::*: no module directly below Ns::Nothing:: in the @INC directories"},
    {"module_namespace_takes_nothing_at_any_depth",
     {"-M", "Nope::**"},
     "-M Nope::**: no module below Nope:: in the @INC directories"},
    {"exclude_namespace_the_program_does_not_need",
     {"-X", "Ns::Deep::**"},
     "-X Ns::Deep::**: the program needs no module below Ns::Deep::"},
    {"module_pattern_that_is_no_namespace",
     {"-M", "Ns*"},
     "-M 'Ns*' is neither a module name nor a namespace (Foo::* or Foo::**)"},
    {"exclude_pattern_that_is_no_namespace", {"-X", "Ns::***"}, "-X 'Ns::***' is not a module name"},
};

class NamespaceRefused : public ::testing::TestWithParam<namespace_refusal> {};

TEST_P(NamespaceRefused, FailsTheBuildWithAMessage) {
    const namespace_refusal &c = GetParam();
    zt::TempDir tmp;
    zt::RunOptions in_scripts;
    in_scripts.cwd = bt::scripts_dir();
    std::vector<std::string> args = {"build", "namespace_plugins.pl", "-I", "lib", "-o", tmp.file("exe")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    zt::RunResult built = bt::zandrel(args, in_scripts);
    EXPECT_EQ(built.status, 1);
    EXPECT_NE(built.err.find(c.says), std::string::npos) << built.err;
    EXPECT_FALSE(zt::exists(tmp.file("exe")));
}

INSTANTIATE_TEST_SUITE_P(Build, NamespaceRefused, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<namespace_refusal> &info) { return info.param.name; });

// A module of a namespace that cannot be loaded is left out with a note;
// the others go in.
TEST(NamespaceBuild, UnloadableModuleIsLeftOutWithANote) {
    zt::TempDir tmp;
    mkdir(tmp.file("lib").c_str(), 0755);
    mkdir(tmp.file("lib/Np").c_str(), 0755);
    zt::write_file(tmp.file("lib/Np/Good.pm"), "package Np::Good;\n1;\n");
    zt::write_file(tmp.file("lib/Np/Broken.pm"), "package Np::Broken;\nuse No::Such::Module::Here;\n1;\n");
    zt::write_file(tmp.file("app.pl"), "print qq(ok\\n);\n");
    zt::RunResult built =
        bt::zandrel({"build", tmp.file("app.pl"), "-I", tmp.file("lib"), "-M", "Np::*", "-o", tmp.file("app")});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.err.find("note: -M Np::*: Np::Broken cannot be loaded here"), std::string::npos) << built.err;
    std::vector<std::string> names = bt::entry_names(tmp.file("app"));
    EXPECT_NE(std::find(names.begin(), names.end(), "lib/Np/Good.pm"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "lib/Np/Broken.pm"), names.end());
}

// Plack::Builder's "enable" and Plack::Test load middleware and the test
// implementation by computed names: the namespaces bundle them, and the
// program runs where the system's Perl is hidden as under perl.
TEST(NamespaceBuild, PlackMiddlewareNamespaceRunsWithoutPerl) {
    std::string reason;
    if (!bt::sandbox_available(&reason))
        GTEST_SKIP() << reason;
    bt::perl_program p;
    p.script = bt::scripts_dir() + "/plack_middleware.pl";
    p.name = "plack_middleware";
    p.build_args = {"-M", "Plack::Middleware::**", "-M", "Plack::Test::*"};
    zt::TempDir tmp;
    chmod(tmp.path().c_str(), 0755);
    bt::perl_comparison r = bt::compare_with_perl(p, tmp.path());
    EXPECT_NE(r.perl.result.out.find("200 length 15 runtime set: middleware ran"), std::string::npos)
        << r.perl.result.out << r.perl.result.err;
    ASSERT_TRUE(r.built) << r.build_err;
    EXPECT_TRUE(r.differences.empty()) << ::testing::PrintToString(r.differences);
}

}  // namespace
