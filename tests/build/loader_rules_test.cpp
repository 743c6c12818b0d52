// The rules for run-time loaders (tool/rules/loaders/, --rules DIR): each
// family's smallest program built plain and run where the machine's Perl is
// hidden prints what perl prints; a rule with a literal fires only when the
// code names one; a user's rules directory is read as the tool's own are.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

#include "build_test_util.h"
#include "proc.h"

namespace {

std::string loaders_dir() { return bt::scripts_dir() + "/loaders"; }

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Whether what a case needs is here: a program (by its path) or a module
// that the machine's perl loads.
bool installed(const std::string &what) {
    if (what.empty())
        return true;
    if (what[0] == '/')
        return exists(what);
    return zt::run("/usr/bin/perl", {"-M" + what, "-e", "1"}).status == 0;
}

bool has_entry(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// One family's program: a fixture of scripts/loaders (or a Debian program,
// by its path), its arguments ("@DIR@" the scratch directory that it runs
// in), a file to write there first, a file of the package it needs, and
// a shell command that prepares the directory.
struct family_case {
    const char *name;
    std::string script;
    std::vector<std::string> args;
    std::string input_name;
    std::string input;
    std::string needs; /* a module, or a program by its path */
    std::string setup = ""; /* a shell command run in the scratch directory first */
};

void PrintTo(const family_case &c, std::ostream *os) { *os << c.name; }

const std::string sjis("\x82\xa0\x82\xa2 abc\n");

const family_case families[] = {
    {"mojolicious_get", "mojolicious.pl", {"get", "/"}, "", "", "Mojolicious"},
    {"mojolicious_command_list", "mojolicious.pl", {}, "", "", "Mojolicious"},
    {"mojo_generate_lite_app", "/usr/bin/mojo", {"generate", "lite-app", "myapp.pl"}, "", "",
     "/usr/bin/mojo"},
    {"plack", "plack.pl", {}, "", "", "Plack"},
    {"dancer2", "dancer2.pl", {}, "", "", "Dancer2"},
    {"tap_harness", "tap.pl", {"@DIR@"}, "", "", "TAP::Harness"},
    {"prove", "/usr/bin/prove", {"--source", "File", "--ext", ".tap", "@DIR@/a.tap"}, "a.tap", "1..1\nok 1\n",
     "/usr/bin/prove"},
    {"encode", "encode.pl", {}, "", "", ""},
    {"piconv", "/usr/bin/piconv", {"-f", "shiftjis", "-t", "utf-8", "@DIR@/sjis.txt"}, "sjis.txt", sjis,
     "/usr/bin/piconv"},
    {"piconv_list", "/usr/bin/piconv", {"-l"}, "", "", "/usr/bin/piconv"},
    {"encguess", "/usr/bin/encguess", {"-s", "euc-jp,shiftjis,7bit-jis", "@DIR@/sjis.txt"}, "sjis.txt", sjis,
     "/usr/bin/encguess"},
    {"unicode_collate_locale", "unicode_collate.pl", {}, "", "", ""},
    {"text_unidecode", "text_unidecode.pl", {}, "", "", "Text::Unidecode"},
    {"module_pluggable", "module_pluggable.pl", {}, "", "", "Module::Pluggable"},
    {"dbi", "dbi.pl", {}, "", "", "DBD::SQLite"},
    {"log4perl", "log4perl.pl", {}, "", "", "Log::Log4perl"},
    {"type_tiny", "type_tiny.pl", {}, "", "", "Types::Standard"},
    {"datetime", "datetime.pl", {}, "", "", "DateTime"},
    {"dpkg", "dpkg.pl", {"@DIR@"}, "", "", "Dpkg::Vendor"},
    {"dpkg_vendor", "/usr/bin/dpkg-vendor", {"--query", "Vendor"}, "", "", "/usr/bin/dpkg-vendor"},
    {"dpkg_parsechangelog", "/usr/bin/dpkg-parsechangelog", {"-l", "@DIR@/changelog"}, "changelog",
     "hello (1.0-1) unstable; urgency=medium\n\n  * First.\n\n -- A B <a@example.org>  Mon, 01 Jan 2024 "
     "00:00:00 +0000\n",
     "/usr/bin/dpkg-parsechangelog"},
    {"dpkg_source_help", "/usr/bin/dpkg-source", {"--help"}, "", "", "/usr/bin/dpkg-source"},
    {"dpkg_source_build", "/usr/bin/dpkg-source", {"-b", "hello-1.0"}, "changelog",
     "hello (1.0) unstable; urgency=medium\n\n  * First.\n\n -- A B <a@example.org>  Mon, 01 Jan 2024 "
     "00:00:00 +0000\n",
     "/usr/bin/dpkg-source",
     "mkdir -p hello-1.0/debian/source && mv changelog hello-1.0/debian/ && echo '3.0 (native)' > "
     "hello-1.0/debian/source/format && printf 'Source: hello\\nMaintainer: A B <a@example.org>\\n\\n"
     "Package: hello\\nArchitecture: all\\nDescription: x\\n y\\n' > hello-1.0/debian/control"},
    {"email_mime", "email_mime.pl", {}, "", "", "Email::MIME"},
    {"crypt_cbc", "crypt_cbc.pl", {}, "", "", "Crypt::Blowfish"},
    {"excel_writer_xlsx", "excel_writer_xlsx.pl", {"@DIR@"}, "", "", "Excel::Writer::XLSX"},
    {"data_printer", "data_printer.pl", {}, "", "", "Data::Printer"},
};

// What a run printed, with its scratch directory shown as "@DIR@" and the
// harness's timing line left out.
std::string shown(std::string text, const std::string &dir) {
    for (size_t at; (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "@DIR@");
    std::string out;
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from + 1);
        if (line.find(" wallclock secs ") == std::string::npos)
            out += line;
        from = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

std::vector<std::string> with_dir(const std::vector<std::string> &args, const std::string &dir) {
    std::vector<std::string> out;
    for (std::string a : args) {
        size_t at = a.find("@DIR@");
        if (at != std::string::npos)
            a.replace(at, 5, dir);
        out.push_back(a);
    }
    return out;
}

// A scratch directory for one run, holding the case's input file.
std::string run_dir(const zt::TempDir &tmp, const std::string &name, const family_case &c) {
    std::string dir = tmp.file(name);
    mkdir(dir.c_str(), 0755);
    if (!c.input_name.empty())
        std::ofstream(dir + "/" + c.input_name, std::ios::binary) << c.input;
    if (!c.setup.empty()) {
        zt::RunOptions in_dir;
        in_dir.cwd = dir;
        zt::RunResult r = zt::run("/bin/sh", {"-c", c.setup}, in_dir);
        EXPECT_EQ(r.status, 0) << c.setup << ": " << r.err;
    }
    return dir;
}

class LoaderFamilies : public ::testing::TestWithParam<family_case> {};

// Built plain (no -x, no -M), the program prints what perl prints: with
// Module::ScanDeps's preload rules beside ours, and with ours alone
// (--no-scandeps), which must suffice.
TEST_P(LoaderFamilies, PlainBuildRunsAsUnderPerl) {
    const family_case &c = GetParam();
    std::string reason;
    if (!bt::sandbox_available(&reason))
        GTEST_SKIP() << reason;
    if (!installed(c.needs))
        GTEST_SKIP() << c.needs << " is not installed (scripts/deps.sh)";
    zt::TempDir tmp;
    zt::RunOptions in_loaders;
    in_loaders.cwd = loaders_dir();
    std::string script = c.script[0] == '/' ? c.script : loaders_dir() + "/" + c.script;

    std::string ref_dir = run_dir(tmp, "ref", c);
    std::vector<std::string> ref_args = {script};
    for (const std::string &a : with_dir(c.args, ref_dir))
        ref_args.push_back(a);
    zt::RunOptions in_ref;
    in_ref.cwd = ref_dir;
    zt::RunResult ref = zt::run("/usr/bin/perl", ref_args, in_ref);
    // Each case is a program doing its work, not failing alike both ways.
    ASSERT_EQ(ref.status, 0) << ref.err;
    ASSERT_NE(ref.out, "");

    std::string command = script.substr(script.rfind('/') + 1);
    if (command.size() > 3 && command.compare(command.size() - 3, 3, ".pl") == 0)
        command.erase(command.size() - 3);
    for (const char *how : {"plain", "no-scandeps"}) {
        SCOPED_TRACE(how);
        std::string exe = tmp.file(std::string(how) + "/" + command);
        mkdir(tmp.file(how).c_str(), 0755);
        std::vector<std::string> build = {"build", script, "-o", exe};
        if (std::string(how) == "no-scandeps")
            build.push_back("--no-scandeps");
        zt::RunResult built = bt::zandrel(build, in_loaders);
        ASSERT_EQ(built.status, 0) << built.err;
        std::string dir = run_dir(tmp, std::string("run-") + how, c);
        // In its scratch directory, as perl ran.
        std::vector<std::string> in_dir = {"-c", "cd \"$0\" && exec \"$@\"", dir, exe};
        for (const std::string &a : with_dir(c.args, dir))
            in_dir.push_back(a);
        zt::RunResult got = bt::run_without_perl("/bin/sh", in_dir, {}, tmp.file("root"));
        EXPECT_EQ(shown(got.out, dir), shown(ref.out, ref_dir)) << got.err;
        EXPECT_EQ(shown(got.err, dir), shown(ref.err, ref_dir));
        EXPECT_EQ(got.status, ref.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Loaders, LoaderFamilies, ::testing::ValuesIn(families),
                         [](const ::testing::TestParamInfo<family_case> &info) { return info.param.name; });

// A rule whose modules come by a literal name takes nothing when the code
// names none: Encode's Japanese module is in the executable of a program
// that names shiftjis, and not in one that asks for UTF-8 only (and lists
// others in the prose of a help text). (Without Module::ScanDeps, whose
// preload rules are not at issue here.)
TEST(LoaderRules, ALiteralRuleFiresOnlyWhenTheCodeNamesOne) {
    zt::TempDir tmp;
    zt::RunOptions in_loaders;
    in_loaders.cwd = loaders_dir();
    zt::RunResult named = bt::zandrel({"build", "encode.pl", "-o", tmp.file("named"), "--no-scandeps", "-v"},
                                      in_loaders);
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("lib/Encode/JP.pm  [rule encode: a Japanese encoding named in the code (named at "
                             "encode.pl line 3)]"),
              std::string::npos)
        << named.out;
    ASSERT_EQ(bt::zandrel({"build", "encode_plain.pl", "-o", tmp.file("plain"), "--no-scandeps"}, in_loaders).status,
              0);
    std::vector<std::string> plain = bt::entry_names(tmp.file("plain"));
    EXPECT_TRUE(has_entry(plain, "lib/Encode.pm"));
    EXPECT_FALSE(has_entry(plain, "lib/Encode/JP.pm"));
    EXPECT_FALSE(has_entry(plain, "lib/Encode/KR.pm"));
    EXPECT_TRUE(has_entry(bt::entry_names(tmp.file("named")), "lib/Encode/JP.pm"));
}

// A name that a rule's pattern finds and no @INC directory holds is told
// at build time, with where the program names it.
TEST(LoaderRules, ANamedModuleThatIsNowhereIsToldAtBuildTime) {
    if (!installed("Mojolicious"))
        GTEST_SKIP() << "Mojolicious is not installed (scripts/deps.sh)";
    zt::TempDir tmp;
    zt::RunOptions in_loaders;
    in_loaders.cwd = loaders_dir();
    zt::RunResult built = bt::zandrel({"build", "mojolicious_missing_plugin.pl", "-o", tmp.file("app")}, in_loaders);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.err.find("zandrel: note: rule mojolicious: Mojolicious::Plugin::NoSuchPluginHere, named at "
                             "mojolicious_missing_plugin.pl line 3, is in no @INC directory"),
              std::string::npos)
        << built.err;
}

// A loader whose rules look for names the code does not give (a data
// source from the environment) is told at build time, once; a literal name
// silences it, and so does -x, whose run loads what it needs.
TEST(LoaderRules, ALoaderWhoseNamesTheCodeDoesNotGiveIsToldAtBuildTime) {
    if (!installed("DBI"))
        GTEST_SKIP() << "DBI is not installed (scripts/deps.sh)";
    zt::TempDir tmp;
    zt::RunOptions in_loaders;
    in_loaders.cwd = loaders_dir();
    const std::string note = "zandrel: note: rule dbi: DBI loads the driver that a data source names, and the code "
                             "names no data source (\"dbi:DRIVER:...\")";
    zt::RunResult unnamed = bt::zandrel({"build", "dbi_unnamed.pl", "-o", tmp.file("a")}, in_loaders);
    ASSERT_EQ(unnamed.status, 0) << unnamed.err;
    size_t at = unnamed.err.find(note);
    EXPECT_NE(at, std::string::npos) << unnamed.err;
    EXPECT_EQ(unnamed.err.find(note, at + 1), std::string::npos) << unnamed.err;
    zt::RunResult named = bt::zandrel({"build", "dbi.pl", "-o", tmp.file("b")}, in_loaders);
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err.find("rule dbi:"), std::string::npos) << named.err;
    zt::RunResult ran = bt::zandrel({"build", "-x", "dbi_unnamed.pl", "-o", tmp.file("c")}, in_loaders);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err.find("rule dbi:"), std::string::npos) << ran.err;
}

// The reasons of the report name the rule.
TEST(LoaderRules, TheReportGivesTheRuleAsTheReason) {
    if (!installed("Mojolicious"))
        GTEST_SKIP() << "Mojolicious is not installed (scripts/deps.sh)";
    zt::TempDir tmp;
    zt::RunOptions in_loaders;
    in_loaders.cwd = loaders_dir();
    zt::RunResult built = bt::zandrel(
        {"build", "mojolicious.pl", "-o", tmp.file("app"), "--report", tmp.file("report.json")}, in_loaders);
    ASSERT_EQ(built.status, 0) << built.err;
    std::ifstream in(tmp.file("report.json"));
    std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(report.find("\"lib/Mojolicious/Command/daemon.pm\""), std::string::npos);
    EXPECT_NE(report.find("\"reason\": \"rule mojolicious: Mojolicious::Commands finds its commands by name\""),
              std::string::npos);
    EXPECT_NE(report.find("\"reason\": \"rule mojolicious: a plugin named in the code (named at mojolicious.pl "
                          "line 4)\""),
              std::string::npos);
}

// --rules DIR: a user's rule for a loader of the program's own takes what
// it names, and without it the executable lacks the modules.
TEST(UserRules, ARulesDirectoryTakesWhatItsLoaderNeeds) {
    std::string reason;
    if (!bt::sandbox_available(&reason))
        GTEST_SKIP() << reason;
    zt::TempDir tmp;
    zt::RunOptions in_loaders;
    in_loaders.cwd = loaders_dir();
    zt::RunResult without = bt::zandrel({"build", "user_loader.pl", "-I", "lib", "-o", tmp.file("without")},
                                        in_loaders);
    ASSERT_EQ(without.status, 0) << without.err;
    zt::RunResult failed = bt::run_without_perl(tmp.file("without"), {}, {}, tmp.file("root"));
    EXPECT_NE(failed.status, 0);
    EXPECT_NE(failed.err.find("Can't locate Plug/Impl/One.pm"), std::string::npos) << failed.err;

    zt::RunResult with = bt::zandrel(
        {"build", "user_loader.pl", "-I", "lib", "--rules", "user_rules", "-o", tmp.file("with"), "-v"}, in_loaders);
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_NE(with.out.find("lib/Plug/Impl/One.pm  [rule plug: an implementation named in the code (named at "
                            "user_loader.pl line 4)]"),
              std::string::npos)
        << with.out;
    EXPECT_NE(with.out.find("lib/Plug/Impl/Two.pm  [rule plug: the default implementation]"), std::string::npos);
    zt::RunResult ran = bt::run_without_perl(tmp.file("with"), {}, {}, tmp.file("root"));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "one two\n");
}

// A rules file with a line that is no rule, or a pattern perl refuses,
// fails the build with the file and line; so does a DIR that is none.
TEST(UserRules, ABadRuleFailsTheBuildWithFileAndLine) {
    zt::TempDir tmp;
    zt::RunOptions in_loaders;
    in_loaders.cwd = loaders_dir();
    struct {
        const char *dir;
        std::string error;
    } cases[] = {
        {"bad_rules", "zandrel: bad_rules/a.rules:3: 'Plug::Impl::$1' uses a capture, and the rule has no 'named' "
                      "pattern: Plug::Loader | Plug::Impl::$1 | a capture without a pattern\n"},
        {"bad_pattern", "zandrel: bad_pattern/b.rules:1: not a Perl regular expression: "},
        {"no_such_dir", "zandrel: --rules 'no_such_dir' is not a directory\n"},
    };
    for (auto &c : cases) {
        zt::RunResult r = bt::zandrel(
            {"build", "user_loader.pl", "-I", "lib", "--rules", c.dir, "-o", tmp.file("exe")}, in_loaders);
        EXPECT_EQ(r.status, 1) << c.dir;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_FALSE(exists(tmp.file("exe"))) << c.dir;
    }
}

}  // namespace
