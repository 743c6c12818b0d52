// The smallest program that shows each fault of issue 11 (A-G), built with
// `zandrel build -I lib` and run where the system's Perl is hidden, against
// `perl -I lib SCRIPT`: standard output, standard error and the exit status
// must be the same. A fixture whose fault is not fixed yet names it in
// `faults` and is skipped (ZT_CORPUS_ALL=1 runs it anyway).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "build_test_util.h"
#include "limited_run.h"
#include "proc.h"

namespace {

struct fault_fixture {
    const char *name;                     // test name
    const char *script;                   // under tests/build/scripts
    std::vector<std::string> build_args;  // besides -I lib
    const char *perl_shows;               // a text the reference run prints
    const char *faults;                   // known faults of issue 11 that break it today ("" = none)
};

void PrintTo(const fault_fixture &f, std::ostream *os) { *os << f.name; }

const fault_fixture fixtures[] = {
    {"A_dollar0_assigned", "fault_a_dollar0.pl", {}, "back: same", ""},
    {"B_inc_points_elsewhere", "fault_b_inc_elsewhere.pl", {}, "marked: Fault/Made.pm Fault/Made/Extra.pm", ""},
    // Fault::Plugin::Two is loaded by a computed name: -x bundles it.
    {"C_inc_directories_scanned", "fault_c_inc_scan.pl", {"-x"}, "plugins: 2", ""},
    {"D_module_data_section", "fault_d_module_data.pl", {}, "beta=2", ""},
    {"E_file_beside_module", "fault_e_beside_module.pl", {}, "hello from a file beside the module", ""},
    {"F_pod_usage_of_script", "fault_f_pod_usage.pl", {}, "Prints this text.", ""},
    {"F_pod_manual_page_of_script", "fault_f_pod_man.pl", {}, "Prints *all* of this text", ""},
    {"G_perl_started_as_dollar_x", "fault_g_dollar_x.pl", {}, "backticks: 2", ""},
    {"G_perl_command_lines", "fault_g_perl_command_lines.pl", {}, "restarted: with args", ""},
};

class FaultFixtures : public ::testing::TestWithParam<fault_fixture> {};

TEST_P(FaultFixtures, BehavesLikePerl) {
    const fault_fixture &f = GetParam();
    std::string reason;
    if (!bt::sandbox_available(&reason))
        GTEST_SKIP() << reason;
    if (*f.faults && !bt::run_known_faults())
        GTEST_SKIP() << "known fault " << f.faults << " of issue 11 (ZT_CORPUS_ALL=1 runs it)";

    std::string lib = bt::scripts_dir() + "/lib";
    bt::perl_program p;
    p.script = bt::scripts_dir() + "/" + f.script;
    p.name = std::string(f.script).substr(0, std::string(f.script).size() - 3);
    p.perl_args = {"-I", lib};
    p.build_args = {"-I", lib};
    p.build_args.insert(p.build_args.end(), f.build_args.begin(), f.build_args.end());

    zt::TempDir tmp;
    chmod(tmp.path().c_str(), 0755);  // the runs' user reaches its work directory
    bt::perl_comparison r = bt::compare_with_perl(p, tmp.path());
    std::vector<std::string> shown = {"-I", "lib"};
    shown.insert(shown.end(), f.build_args.begin(), f.build_args.end());
    bt::print_result_line(std::string("fixture-") + f.name, "-", shown, f.faults, r);

    std::string perl_said = r.perl.result.out + r.perl.result.err;
    EXPECT_NE(perl_said.find(f.perl_shows), std::string::npos)
        << "perl's output lacks \"" << f.perl_shows << "\":\n" << perl_said;
    ASSERT_TRUE(r.built) << r.build_err;
    EXPECT_EQ(r.exe.result.out, r.perl.result.out);
    EXPECT_EQ(r.exe.result.err, r.perl.result.err);
    EXPECT_EQ(r.exe.result.status, r.perl.result.status);
    EXPECT_EQ(r.exe.result.signal, r.perl.result.signal);
}

// A %INC entry that points at another file: the module that has a file of
// its own is bundled from that file, the class made at run time not at all.
TEST(IncPointsElsewhere, ModulesBundledFromTheirOwnFiles) {
    zt::TempDir tmp;
    std::string exe = tmp.file("fault_b");
    zt::RunOptions in_scripts;
    in_scripts.cwd = bt::scripts_dir();
    zt::RunResult built = bt::zandrel({"build", "fault_b_inc_elsewhere.pl", "-I", "lib", "-o", exe}, in_scripts);
    ASSERT_EQ(built.status, 0) << built.err;
    std::vector<std::string> names = bt::entry_names(exe);
    auto has = [&](const std::string &n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    EXPECT_TRUE(has("lib/Fault/Generator.pm")) << ::testing::PrintToString(names);
    EXPECT_FALSE(has("lib/Fault/Made/Extra.pm")) << ::testing::PrintToString(names);
    for (const char *module : {"Fault/Made.pm", "Fault/Generator.pm"}) {
        zt::RunResult x = bt::zandrel({"extract", exe, std::string("lib/") + module});
        ASSERT_EQ(x.status, 0) << module << ": " << x.err;
        EXPECT_EQ(x.out, zt::read_file(bt::scripts_dir() + "/lib/" + module)) << module;
    }
}

INSTANTIATE_TEST_SUITE_P(Issue11, FaultFixtures, ::testing::ValuesIn(fixtures),
                         [](const ::testing::TestParamInfo<fault_fixture> &info) { return info.param.name; });

}  // namespace
