// `zandrel build` and `zandrel info` as a user meets them: what the built
// executable does beyond the corpus, and how the tool reports bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "bfs_format.h"
#include "bfs_md5.h"
#include "common/md5.h"
#include "build_test_util.h"
#include "proc.h"
#include "bfs_names.h"
#include "zandrel_perl_build.h"

namespace {

// The program most tests here build. It greets its first argument, or "world" without one, and the
// expected outputs below depend on that.
std::string hello() { return bt::examples_dir() + "/hello.pl"; }

// Compares whole names, so a module must be given with its archive prefix and suffix, as in
// "lib/strict.pm".
bool has_entry(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Counts newlines, not pieces of text: "a\nb" counts as 1. A message expected to be one line must
// therefore also end its line.
size_t count_lines(const std::string &text) { return std::count(text.begin(), text.end(), '\n'); }

// Small programs whose executables must read and report exactly as perl
// does (run on this machine: they exercise the setup code, not bundling).
struct script_case {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    const char *script;                 /* under tests/build/scripts */
    // Added after the script and -o when the executable is built.
    std::vector<std::string> build_args;
    std::vector<std::string> perl_args; /* -I for the reference run */
};

// googletest finds this by argument type, so it has to stay in the namespace of script_case.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const script_case &c, std::ostream *os) { *os << c.name; }

const script_case scripts[] = {
    {"data_handle_reads", "data_modes.pl", {}, {}},
    {"utf8_data_section", "utf8_data.pl", {}, {}},
    {"shebang_warnings", "warn_switch.pl", {}, {}},
    // Modules are read from memory as files are: DATA, filters, line
    // directives, __FILE__, string evals.
    {"modules_read_as_files", "module_source.pl", {"-I", "lib"}, {"-Ilib"}},
};

// Carries no state of its own; it ties the table's rows to the test below.
class Scripts : public ::testing::TestWithParam<script_case> {};

// Runs the script under the system's perl first, then builds it and runs the executable. Output,
// errors and status of the first run are the expected values, so no expected text is kept here.
TEST_P(Scripts, ExecutableReadsLikePerl) {
    const script_case &c = GetParam();
    zt::RunOptions in_scripts;
    // Perl and the build tool both get the script by its bare name from the same directory. File
    // names in warnings then read alike on both sides, which the exact comparison of standard
    // error needs.
    in_scripts.cwd = bt::scripts_dir();
    std::vector<std::string> ref_args = c.perl_args;
    ref_args.push_back(c.script);
    zt::RunResult ref = zt::run("/usr/bin/perl", ref_args, in_scripts);

    zt::TempDir tmp;
    std::vector<std::string> args = {"build", c.script, "-o", tmp.file("exe")};
    args.insert(args.end(), c.build_args.begin(), c.build_args.end());
    zt::RunResult built = bt::zandrel(args, in_scripts);
    ASSERT_EQ(built.status, 0) << built.err;
    zt::RunResult got = bt::run_exe(tmp.file("exe"), {}, tmp.file("tmp"));
    EXPECT_EQ(got.out, ref.out);
    EXPECT_EQ(got.err, ref.err);
    EXPECT_EQ(got.status, ref.status);
}

// The lambda names each test after its row, giving
// Setup/Scripts.ExecutableReadsLikePerl/data_handle_reads instead of a bare index that would shift
// when rows are added.
INSTANTIATE_TEST_SUITE_P(Setup, Scripts, ::testing::ValuesIn(scripts),
                         [](const ::testing::TestParamInfo<script_case> &info) { return info.param.name; });

// Checks the file names a bundled module sees for itself, in %INC, __FILE__, caller and die
// messages, and that the script keeps its plain name.
TEST(Build, ModulesCarryStableNamesUnderTheExecutable) {
    zt::TempDir tmp;
    zt::RunOptions in_scripts;
    in_scripts.cwd = bt::scripts_dir();
    // "-I lib" is relative, so it is found through the working directory set above.
    ASSERT_EQ(bt::zandrel({"build", "names.pl", "-I", "lib", "-o", tmp.file("names")}, in_scripts).status, 0);
    zt::RunResult got = bt::run_exe(tmp.file("names"), {}, tmp.file("tmp"));
    EXPECT_EQ(got.status, 0) << got.err;
    // The numbers 7, 9 and 11 are line positions inside Where.pm and names.pl; adding a line to
    // either script can require a change here. EXE stands where the executable's path would be, so
    // the text does not vary with the temporary directory.
    EXPECT_EQ(got.out,
              "INC: EXE/lib/Where.pm\n"
              "__FILE__: EXE/lib/Where.pm\n"
              "caller: EXE/lib/Where.pm:7\n"
              "script: names.pl line 11\n"
              "die: failed at EXE/lib/Where.pm line 9.\n"
              "List::Util: EXE/lib/List/Util.pm\n");
}

// A module the archive does not hold: the @INC hook gives nothing with $!
// set as perl's own search leaves it, so the require fails as under perl,
// with its status, and %INC does not name the module.
TEST(Build, AModuleTheArchiveDoesNotHoldFailsAsUnderPerl) {
    zt::TempDir tmp;
    std::string script = tmp.file("lacks.pl");
    // The module's name is joined at run time, so no literal use or require announces it to the
    // build. The first require sits in an eval to show $! and %INC afterwards; the second is
    // unguarded and ends the program.
    zt::write_file(script,
                   "use strict;\n"
                   "my $file = join '/', 'Not', 'Bundled.pm';\n"
                   "print eval { require $file; 1 } ? \"loaded\\n\" : 'errno ' . ($! + 0) . \"\\n\";\n"
                   "print exists $INC{$file} ? \"in %INC\\n\" : \"not in %INC\\n\";\n"
                   "require $file;\n");
    ASSERT_EQ(bt::zandrel({"build", script, "-o", tmp.file("lacks")}).status, 0);
    zt::RunResult perl = zt::run(ZANDREL_PERL_EXE, {script});
    zt::RunResult got = bt::run_exe(tmp.file("lacks"), {}, tmp.file("tmp"));
    // 2 is ENOENT, "No such file or directory". Perl's die exits with the value of $! when it is
    // not zero, so the same 2 is expected as the exit status below.
    EXPECT_EQ(got.out, "errno 2\nnot in %INC\n");
    EXPECT_EQ(got.out, perl.out);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.status, perl.status);
    const std::string head = "Can't locate Not/Bundled.pm in @INC (you may need to install the Not::Bundled module)";
    // Just the start is compared, because the rest of perl's message lists the directories of
    // @INC. A shorter message gives a shorter substr and fails the comparison without an
    // exception.
    EXPECT_EQ(got.err.substr(0, head.size()), head) << got.err;
}

// A directory that `use lib` names beside the executable never shadows a
// module the executable carries.
TEST(Build, UseLibDirectoryBesideTheExecutableComesAfterTheArchive) {
    zt::TempDir tmp;
    std::string exe = tmp.file("app");
    ASSERT_EQ(bt::zandrel({"build", bt::examples_dir() + "/findbin/app.pl", "-o", exe, "-M", "Local::Late"}).status, 0);
    // This run happens while no lib directory stands beside the executable, and its output is the
    // reference for the second run.
    zt::RunResult before = bt::run_exe(exe, {}, tmp.file("tmp"));
    ASSERT_EQ(before.status, 0) << before.err;
    zt::RunResult mk = zt::run("/bin/mkdir", {"-p", tmp.file("lib/Local")});
    ASSERT_EQ(mk.status, 0);
    // The copy dies as soon as it is loaded, so picking it up would change the exit status and not
    // merely the text.
    zt::write_file(tmp.file("lib/Local/Greet.pm"), "package Local::Greet; die 'the copy beside the executable';\n1;\n");
    zt::RunResult after = bt::run_exe(exe, {}, tmp.file("tmp"));
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out, before.out);
}

// The build uses subs of Module::ScanDeps that it does not document only in
// the releases the tool knows; one of another version, one that lacks such
// a sub, or one that does not load, found first in @INC (through PERL5LIB
// or -I), is left out with one note, and the build goes on without it. The
// stand-ins exit at once if anything of theirs is called, which fails the
// build. The installed one (a known release) is used and gives no such note.
TEST(Build, AModuleScanDepsOfAnotherReleaseIsLeftOutWithOneNote) {
    struct row {
        const char *name;
        const char *version; /* nullptr: no stand-in, the installed one */
        const char *lacks;   /* the sub the stand-in does not have */
        bool by_perl5lib;    /* else by -I */
        const char *note;    /* how the note starts after "zandrel: note: " (it ends ": built without it") */
    } rows[] = {
        {"newer", "9.99", "", true, "Module::ScanDeps 9.99 is not one this zandrel knows (1.30-1.37)"},
        {"older", "1.29", "", false, "Module::ScanDeps 1.29 is not one this zandrel knows (1.30-1.37)"},
        {"no_version", "", "", true, "Module::ScanDeps (no version) is not one this zandrel knows (1.30-1.37)"},
        {"lacks_preload", "1.31", "_get_preload", false,
         "Module::ScanDeps 1.31 lacks _get_preload, which this zandrel uses"},
        {"lacks_scan_file", "1.37", "scan_file", true, "Module::ScanDeps 1.37 lacks scan_file, which this zandrel uses"},
        {"does_not_load", "die", "", false, "Module::ScanDeps does not load (stand-in broken "},
        {"installed", nullptr, "", false, nullptr},
    };
    zt::TempDir tmp;
    zt::RunResult mk = zt::run("/bin/mkdir", {"-p", tmp.file("lib/Fix")});
    ASSERT_EQ(mk.status, 0);
    zt::write_file(tmp.file("lib/Fix/Greet.pm"), "package Fix::Greet;\nsub hi { 'hello from Fix::Greet' }\n1;\n");
    zt::write_file(tmp.file("app.pl"), "use strict;\nuse Fix::Greet;\nprint Fix::Greet::hi(), \"\\n\";\n");
    const std::string mark = "zandrel: note: Module::ScanDeps";
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        zt::RunOptions opts;
        std::vector<std::string> args = {"build", tmp.file("app.pl"), "-o", tmp.file(std::string("app-") + r.name),
                                          "-I", tmp.file("lib")};
        if (r.version) {
            std::string fake = tmp.file(std::string("fake-") + r.name);
            ASSERT_EQ(zt::run("/bin/mkdir", {"-p", fake + "/Module"}).status, 0);
            std::string pm = "package Module::ScanDeps;\nuse strict;\n";
            if (std::string(r.version) == "die")
                pm += "die \"stand-in broken\\n\";\n";
            else if (*r.version)
                pm += std::string("our $VERSION = '") + r.version + "';\n";
            pm += "sub zd_stand_in_called { print STDERR \"stand-in called\\n\"; exit 9 }\n";
            for (const char *sub : {"scan_deps", "scan_line", "scan_chunk", "add_deps", "path_to_inc_name",
                                    "scan_file", "_add_info", "_find_in_inc", "_glob_in_inc", "_get_preload"})
                if (std::string(sub) != r.lacks)
                    pm += std::string("sub ") + sub + " { zd_stand_in_called() }\n";
            pm += "1;\n";
            zt::write_file(fake + "/Module/ScanDeps.pm", pm);
            if (r.by_perl5lib) {
                opts.set_env["PERL5LIB"] = fake;
            } else {
                args.push_back("-I");
                args.push_back(fake);
            }
        } else if (zt::run(ZANDREL_PERL_EXE, {"-MModule::ScanDeps", "-e", "1"}).status != 0) {
            continue;  // not installed here: nothing to tell
        }
        zt::RunResult built = bt::zandrel(args, opts);
        ASSERT_EQ(built.status, 0) << built.err;
        size_t notes = 0;
        for (size_t at = built.err.find(mark); at != std::string::npos; at = built.err.find(mark, at + 1))
            ++notes;
        if (r.note) {
            EXPECT_EQ(notes, 1u) << built.err;
            size_t at = built.err.find(mark);
            std::string line = at == std::string::npos ? "" : built.err.substr(at, built.err.find('\n', at) - at);
            const std::string start = std::string("zandrel: note: ") + r.note, end = ": built without it";
            EXPECT_EQ(line.substr(0, start.size()), start) << built.err;
            EXPECT_TRUE(line.size() >= start.size() + end.size() &&
                        line.compare(line.size() - end.size(), end.size(), end) == 0)
                << built.err;
        } else {
            EXPECT_EQ(notes, 0u) << built.err;
        }
        zt::RunResult got = bt::run_exe(tmp.file(std::string("app-") + r.name), {}, tmp.file("tmp"));
        EXPECT_EQ(got.out, "hello from Fix::Greet\n") << got.err;
        EXPECT_EQ(got.status, 0);
    }
}

TEST(Build, SameInputsGiveTheSameBytes) {
    // Different directories and different output names, so that a path or name of the output
    // written into the executable would also show as a difference.
    zt::TempDir a, b;
    std::string program = bt::examples_dir() + "/core_xs.pl";
    ASSERT_EQ(bt::zandrel({"build", program, "-o", a.file("one")}).status, 0);
    ASSERT_EQ(bt::zandrel({"build", program, "-o", b.file("two")}).status, 0);
    std::string one = zt::read_file(a.file("one")), two = zt::read_file(b.file("two"));
    // The size check keeps two empty or stunted files from passing as equal. The contents are
    // compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary data on
    // failure.
    EXPECT_GT(one.size(), 1000000u);
    EXPECT_TRUE(one == two) << "the two builds differ";
}

TEST(Build, ScriptThatDoesNotCompileFailsWithPerlsMessageAndNoOutput) {
    zt::TempDir tmp;
    zt::RunOptions in_scripts;
    in_scripts.cwd = bt::scripts_dir();
    // The bare script name matters: perl repeats the name it was given, and the messages below
    // expect "bad.pl" without a directory.
    zt::RunResult r = bt::zandrel({"build", "bad.pl", "-o", tmp.file("bad")}, in_scripts);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("syntax error at bad.pl line 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bad.pl had compilation errors."), std::string::npos) << r.err;
    // The whole directory is checked, not just the output name, so a partly written file under
    // another name fails the test as well.
    EXPECT_TRUE(bt::list_dir(tmp.path()).empty()) << ::testing::PrintToString(bt::list_dir(tmp.path()));
}

// Without the bundled interpreter the archive must lack both the library and its checksum, yet
// still carry the modules. The executable is run with the system's Perl in place, since it has to
// load its interpreter from there.
TEST(Build, ThinExecutableUsesTheSystemsInterpreter) {
    zt::TempDir tmp;
    std::string exe = tmp.file("thin");
    ASSERT_EQ(bt::zandrel({"build", hello(), "-o", exe, "--no-bundle-perl"}).status, 0);
    std::vector<std::string> names = bt::entry_names(exe);
    EXPECT_FALSE(has_entry(names, BFS_NAME_LIBRARY));
    EXPECT_FALSE(has_entry(names, BFS_NAME_LIBRARY_MD5));
    EXPECT_TRUE(has_entry(names, "lib/strict.pm"));
    zt::RunResult got = bt::run_exe(exe, {"thin"}, tmp.file("tmp"));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "Hello, thin!\n");
    EXPECT_NE(bt::zandrel({"info", exe}).out.find("interpreter:   not bundled"), std::string::npos);
}

TEST(Build, DefaultOutputIsTheScriptsNameInTheCurrentDirectory) {
    zt::TempDir tmp;
    // The scripts are copied because the default output lands in the working directory, which
    // should be the temporary one and not the examples.
    zt::write_file(tmp.file("tool.pl"), zt::read_file(hello()));
    zt::write_file(tmp.file("plain"), zt::read_file(hello()));
    zt::RunOptions here;
    here.cwd = tmp.path();
    ASSERT_EQ(bt::zandrel({"build", "tool.pl"}, here).status, 0);
    struct stat st;
    ASSERT_EQ(stat(tmp.file("tool").c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permissions together with the set-user-ID,
    // set-group-ID and sticky bits, so none of those three may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(bt::run_exe(tmp.file("tool"), {}, tmp.file("tmp")).out, "Hello, world!\n");

    // A script without an extension would be its own output.
    zt::RunResult r = bt::zandrel({"build", "plain"}, here);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("would overwrite the script"), std::string::npos) << r.err;
    // The refusal has to come before anything is written: the script must still hold its original
    // bytes.
    EXPECT_EQ(zt::read_file(tmp.file("plain")), zt::read_file(hello()));
}

TEST(Build, BadInputGivesOneLineAndStatusOne) {
    zt::TempDir tmp;
    std::string out = tmp.file("out");
    struct row {
        std::vector<std::string> args;
        const char *message;
    } rows[] = {
        {{"build"}, "build needs a SCRIPT"},
        {{"build", tmp.file("missing.pl")}, "cannot read"},
        {{"build", hello(), "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"build", hello(), "-o"}, "option '-o' needs a value"},
        {{"build", hello(), hello(), "-o", out}, "would both run as 'hello'"},
        {{"build", hello(), bt::scripts_dir() + "/bad.pl"}, "several programs needs -o OUT"},
        {{"build", hello(), "-o", out, "-I", tmp.file("nodir")}, "is not a directory"},
        {{"build", hello(), "-o", out, "-a", tmp.file("nofile")}, "cannot read"},
        {{"build", hello(), "-o", out, "-a", "*SETUP=" + hello()}, "is reserved"},
        {{"build", hello(), "-o", out, "-a", "=" + hello()}, "gives an empty entry name"},
        {{"build", hello(), "-o", out, "-X", "Not A::Module"}, "-X 'Not A::Module' is not a module name"},
        {{"build", hello(), "-o", out, "-X", ""}, "-X '' is not a module name"},
        // (A module hello needs through no release's core modules: on perl 5.32,
        // overload.pm loads Scalar::Util and with it List::Util.)
        {{"build", hello(), "-o", out, "--exclude=Getopt::Long"}, "-X Getopt/Long.pm: the program does not need"},
        {{"build", hello(), "-o", out, "--trace-run-may-fail"}, "--trace-run-may-fail is for the trace run"},
        {{"build", hello(), "-o", out, "--tmpdir", "relative/dir"}, "--tmpdir 'relative/dir' is not an absolute"},
        {{"build", hello(), "-o", out, "--tmpdir="}, "--tmpdir needs a directory"},
        {{"build", hello(), "-o", out, "--min-glibc", "2.x"}, "--min-glibc '2.x' is not a C library version such as 2.31"},
        {{"build", hello(), "-o", out, "--min-glibc=2."}, "--min-glibc '2.' is not a C library version such as 2.31"},
        {{"build", hello(), "-o", out, "--report"}, "option '--report' needs a value"},
        {{"build", hello(), "-o", out, "--report="}, "--report needs a file name"},
        {{"build", hello(), "-o", out, "--no-cache=1"}, "option '--no-cache' takes no value"},
        {{"build", hello(), "-o", out, "-x", "--trace-run-may-f", "-I"}, "option '-I' needs a value"},
        {{"build", bt::scripts_dir() + "/data_modes.pl", hello(), "-o", out}, "has text after __END__ that is not POD"},
        {{"build", hello(), "-o", out, "-M", "No::Such::Module"}, "cannot load module No::Such::Module"},
        {{"build", hello(), "-o", out, "--", "arg"}, "need -x"},
        {{"build", tmp.path()}, "is not a file"},
        {{"build", hello(), "-o", out, "--no"}, "option '--no' is ambiguous"},
        {{"build", hello(), "-o", out, "-vj"}, "unknown option '-j' in '-vj'"},
        {{"build", hello(), "--verbose=yes", "-o", out}, "option '--verbose' takes no value"},
        {{"build", hello(), "-vo"}, "option '-o' needs a value"},
        {{"build", hello(), "-o", out, "--"}, "need -x"},
    };
    for (const row &r : rows) {
        zt::RunResult got = bt::zandrel(r.args);
        EXPECT_EQ(got.status, 1) << r.message;
        EXPECT_EQ(count_lines(got.err), 1u) << got.err;
        EXPECT_EQ(got.err.compare(0, 9, "zandrel: "), 0) << got.err;
        EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
        EXPECT_FALSE(zt::exists(out)) << r.message;
    }
}

TEST(Build, VerboseListsEachEntryThenASummary) {
    zt::TempDir tmp;
    std::string exe = tmp.file("hello");
    zt::RunResult r = bt::zandrel({"build", hello(), "-o", exe, "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names = bt::entry_names(exe);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(count_lines(r.out), names.size() + 1);
    struct stat st;
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    std::string summary = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_NE(summary.find(std::to_string(names.size()) + " entries, "), std::string::npos) << summary;
    EXPECT_NE(summary.find(" bytes out"), std::string::npos) << summary;
    EXPECT_NE(summary.find(std::to_string(st.st_size) + " bytes out"), std::string::npos) << summary;
    // The oldest C library it runs on, as zandrel info says it.
    zt::RunResult info = bt::zandrel({"info", exe});
    size_t at = info.out.find("C library (glibc) ");
    ASSERT_NE(at, std::string::npos) << info.out;
    std::string glibc = info.out.substr(at + 18, info.out.find(' ', at + 18) - at - 18);
    EXPECT_NE(summary.find(", runs with glibc " + glibc + " or newer"), std::string::npos) << summary;
    EXPECT_NE(r.out.find(" " BFS_NAME_LIBRARY "  [the interpreter library "), std::string::npos) << r.out;
}

// -vv adds, after the summary, what a use or require names that no @INC
// directory has (with where) and the optional entries; -v alone does not.
TEST(Build, DoubleVerboseAddsWhatWasNotFoundAndWhatIsOptional) {
    zt::TempDir tmp;
    std::string script = tmp.file("probe.pl");
    zt::write_file(script, "use strict;\neval { require No::Such::Thing };\neval { require Text::Abbrev };\n"
                           "print \"ok\\n\";\n");
    zt::RunResult one = bt::zandrel({"build", script, "-o", tmp.file("one"), "-v"});
    zt::RunResult two = bt::zandrel({"build", script, "-o", tmp.file("two"), "-vv"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;
    const std::string missing = "\nnot found: No/Such/Thing.pm (" + script + " line 2 (in an eval))\n";
    const std::string optional = "\noptional: lib/Text/Abbrev.pm\n";
    EXPECT_EQ(one.out.find("\nnot found: "), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("\noptional: "), std::string::npos) << one.out;
    EXPECT_NE(two.out.find(missing), std::string::npos) << two.out;
    EXPECT_NE(two.out.find(optional), std::string::npos) << two.out;
    // The lines come after the summary, which ends what -v prints.
    EXPECT_LT(two.out.find(" entries, "), two.out.find("not found: ")) << two.out;
}

// The option forms as build meets them: switches combined with a value
// (-xvoOUT) and the trace run's arguments after "--", a long value after
// '=', and abbreviated long options.
TEST(Build, OptionsTakeCombinedLongAndAbbreviatedForms) {
    zt::TempDir tmp;
    std::string traced = tmp.file("traced");
    // In one word, x and v are switches and o takes all that follows as its value, so o has to
    // come last. Text::Abbrev goes to the traced program and not to the build.
    zt::RunResult r = bt::zandrel({"build", "-xvo" + traced, bt::scripts_dir() + "/runtime_load.pl", "--",
                                   "Text::Abbrev"});
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(r.out.rfind("loaded Text::Abbrev\n", 0), 0u) << r.out;  // the trace run's own output first
    EXPECT_NE(r.out.find(" lib/Text/Abbrev.pm  [loaded by the trace run (-x)]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(traced + ": "), std::string::npos) << r.out;
    EXPECT_TRUE(has_entry(bt::entry_names(traced), "lib/Text/Abbrev.pm"));

    std::string thin = tmp.file("thin");
    // --no-b, --tmp and --deb are read as --no-bundle-perl, --tmpdir and --debug. An abbreviation
    // works while it fits a single option, so adding an option that shares one of these beginnings
    // would break this line, just as plain --no is refused as ambiguous.
    r = bt::zandrel({"build", hello(), "--out=" + thin, "--no-b", "--tmp", "/var/tmp/x",
                     "--deb=NonStop=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without -v a successful build writes nothing to standard output.
    EXPECT_EQ(r.out, "");
    // The settings are read back from the executable, which shows that each short form reached the
    // option it was meant for.
    zt::RunResult info = bt::zandrel({"info", thin});
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char *want : {"interpreter:   not bundled", "tmpdir:        /var/tmp/x\n",
                             "debug:         yes (options \"NonStop=1\")\n"})
        EXPECT_NE(info.out.find(want), std::string::npos) << want << "\n" << info.out;
}

// The perl that compiles the script gets standard input from /dev/null,
// standard output to the tool's standard error and standard error into the
// tool's messages file, and beyond those only what perl run straight from
// here holds (what this process hands to every child, and perl's own):
// none of the descriptors that the tool opened for it.
TEST(Build, CompilingPerlHoldsOnlyTheDescriptorsGivenToIt) {
    const std::string script = bt::scripts_dir() + "/fds_at_compile.pl";
    // Picks the lines for descriptors 3 and up. The colon is part of the comparison, so "fd 1: x"
    // is dropped while "fd 10: x" is kept. Text after the last newline is not looked at.
    auto lines_from_3 = [](const std::string &text) {
        std::vector<std::string> out;
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            if (text.compare(at, 3, "fd ") == 0 && text.compare(at, 5, "fd 0:") != 0 &&
                text.compare(at, 5, "fd 1:") != 0 && text.compare(at, 5, "fd 2:") != 0)
                out.push_back(text.substr(at, nl - at));
        return out;
    };
    // With -c perl compiles the script and does not run it, so the descriptors are listed during
    // compilation, the same phase that the build goes through.
    zt::RunResult direct = zt::run("/usr/bin/perl", {"-c", script});
    ASSERT_EQ(direct.status, 0) << direct.err;

    zt::TempDir tmp;
    zt::RunResult r = bt::zandrel({"build", script, "-o", tmp.file("fds")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("fd 0: /dev/null\n"), std::string::npos) << r.err;
    size_t fd2 = r.err.find("fd 2: ");
    ASSERT_NE(fd2, std::string::npos) << r.err;
    // Cuts out the single line for descriptor 2, so that the two checks below cannot be met by
    // text elsewhere in the output.
    std::string fd2_line = r.err.substr(fd2, r.err.find('\n', fd2) - fd2);
    EXPECT_NE(fd2_line.find("/zandrel-build-"), std::string::npos) << fd2_line;
    EXPECT_EQ(fd2_line.substr(fd2_line.size() - 9), "/messages") << fd2_line;
    // The build's list arrives on standard error and the direct one on standard output. Equal
    // lists mean that the tool's perl holds the same descriptors with the same targets, with none
    // added and none lost.
    EXPECT_EQ(lines_from_3(r.err), lines_from_3(direct.out)) << r.err << "\ndirect:\n" << direct.out;
}

// A program the tool cannot start is named in one line.
TEST(Build, ChildProgramThatCannotStartGivesOneLine) {
    zt::TempDir tmp;
    zt::RunOptions no_path;
    // The directory does not exist, so a lookup through PATH finds nothing. The tool itself is
    // started by its full path and is not affected.
    no_path.set_env["PATH"] = tmp.file("nothing-here");
    zt::RunResult r = bt::zandrel({"build", hello(), "-o", tmp.file("out")}, no_path);
    EXPECT_EQ(r.status, 1);
    // The whole of standard error is compared, so a second line or a different first failure would
    // show.
    EXPECT_EQ(r.err, "zandrel: cannot run ldd: No such file or directory\n");
    EXPECT_FALSE(zt::exists(tmp.file("out")));
}

TEST(Info, ShowsSettingsScriptAndInterpreter) {
    zt::TempDir tmp;
    std::string exe = tmp.file("hello");
    ASSERT_EQ(bt::zandrel({"build", hello(), "-o", exe, "--clean", "--taint", "--tmpdir", "/var/tmp/x",
                           "--debug=NonStop=1"})
                  .status,
              0);
    zt::RunResult r = bt::zandrel({"info", exe});
    ASSERT_EQ(r.status, 0) << r.err;
    // The carried library: the system's, its references to itself bound.
    zt::RunResult lib = bt::zandrel({"extract", exe, BFS_NAME_LIBRARY});
    ASSERT_EQ(lib.status, 0) << lib.err;
    std::string libperl_md5 = md5_hex(lib.out);
    const std::vector<std::string> wanted = {std::string("script:        hello.pl ("),
                                    std::string("interpreter:   bundled (" BFS_NAME_LIBRARY ", "),
                                    "md5 " + libperl_md5 + ")",
                                    std::string("perl:          " ZANDREL_PERL_VERSION " " ZANDREL_PERL_ARCHNAME "\n"),
                                    std::string("clean:         yes\n"),
                                    std::string("taint:         yes\n"),
                                    std::string("tmpdir:        /var/tmp/x\n"),
                                    std::string("debug:         yes (options \"NonStop=1\")\n"),
                                    "entries:       " + std::to_string(bt::entry_names(exe).size()) + "\n"};
    for (const std::string &want : wanted)
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

// The highest GLIBC_ version that readelf lists among the version needs of
// the given files.
std::string highest_glibc_needed(const std::vector<std::string> &files) {
    // Stays empty when no file lists a numbered version, or when readelf gives no output.
    std::string best;
    for (const std::string &f : files) {
        zt::RunResult r = zt::run("/usr/bin/readelf", {"-V", "-W", f});
        for (size_t at = r.out.find("Name: GLIBC_"); at != std::string::npos; at = r.out.find("Name: GLIBC_", at + 1)) {
            // "Name: GLIBC_" is 12 characters, and the version runs from there to the next space
            // or newline: "Name: GLIBC_2.34  Flags" gives "2.34".
            std::string v = r.out.substr(at + 12, r.out.find_first_of(" \n", at + 12) - at - 12);
            // Turns a version into a list of numbers, because as text "2.9" would sort after
            // "2.34". As {2, 9} and {2, 34} they compare in the right order.
            auto key = [](const std::string &x) {
                std::vector<int> k;
                for (size_t i = 0; i < x.size();) {
                    size_t dot = x.find('.', i);
                    // After the last dot, find gives npos; npos - i is still larger than the
                    // remaining text, so substr takes all of it.
                    k.push_back(std::stoi(x.substr(i, dot - i)));
                    i = dot == std::string::npos ? x.size() : dot + 1;
                }
                return k;
            };
            // The test for digits and dots must come first: a name such as GLIBC_PRIVATE leaves
            // "PRIVATE", on which std::stoi would throw.
            if (v.find_first_not_of("0123456789.") == std::string::npos && (best.empty() || key(v) > key(best)))
                best = v;
        }
    }
    return best;
}

// The interpreter library is stored uncompressed (stored size equal to its
// size) with --store-interpreter and, unless --compress-interpreter says
// otherwise, with --clean, whose every start would inflate it; compressed
// otherwise. The executable runs either way.
TEST(Build, TheLibraryIsStoredForCleanModeOrWhenAsked) {
    zt::TempDir tmp;
    std::string size = std::to_string(zt::read_file(ZANDREL_LIBPERL_PATH).size());
    struct Case {
        const char *name;
        std::vector<std::string> options;
        bool stored;
    } cases[] = {
        {"default", {}, false},
        {"store", {"--store-interpreter"}, true},
        {"clean", {"--clean"}, true},
        {"clean-compressed", {"--clean", "--compress-interpreter"}, false},
        {"clean-store", {"--store-interpreter", "--clean"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string exe = tmp.file(c.name);
        std::vector<std::string> args = {"build", hello(), "-o", exe};
        args.insert(args.end(), c.options.begin(), c.options.end());
        zt::RunResult built = bt::zandrel(args);
        ASSERT_EQ(built.status, 0) << built.err;
        zt::RunResult list = bt::zandrel({"list", exe});
        ASSERT_EQ(list.status, 0) << list.err;
        size_t row = list.out.find(" " BFS_NAME_LIBRARY "\n");
        ASSERT_NE(row, std::string::npos) << list.out;
        std::string line = list.out.substr(list.out.rfind('\n', row) + 1, row - list.out.rfind('\n', row));
        EXPECT_EQ(line.find(size + "  " + size + "  no ") != std::string::npos, c.stored) << line;
        zt::RunResult r = bt::run_exe(exe, {c.name}, tmp.file("root"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("Hello, ") + c.name + "!\n");
    }
    zt::RunResult both =
        bt::zandrel({"build", hello(), "-o", tmp.file("both"), "--store-interpreter", "--compress-interpreter"});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err, "zandrel: --store-interpreter and --compress-interpreter cannot go together\n");
}

// The modules every start reads are stored uncompressed, unless
// --compress-modules asks for them compressed too; the program runs the
// same either way.
TEST(Build, CompressModulesCompressesWhatEveryStartReads) {
    zt::TempDir tmp;
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "--compress-modules" : "default");
        std::string exe = tmp.file(compress ? "compressed" : "plain");
        std::vector<std::string> args = {"build", hello(), "-o", exe};
        if (compress) args.push_back("--compress-modules");
        zt::RunResult built = bt::zandrel(args);
        ASSERT_EQ(built.status, 0) << built.err;
        zt::RunResult list = bt::zandrel({"list", exe});
        ASSERT_EQ(list.status, 0) << list.err;
        for (const char *module : {"lib/strict.pm", "lib/warnings.pm"}) {
            size_t row = list.out.find(std::string(" ") + module + "\n");
            ASSERT_NE(row, std::string::npos) << list.out;
            size_t start = list.out.rfind('\n', row) + 1;
            std::istringstream line(list.out.substr(start, row - start));
            std::string size, stored, compressed;
            line >> size >> stored >> compressed;
            EXPECT_EQ(compressed, compress ? "yes" : "no") << module;
        }
        zt::RunResult r = bt::run_exe(exe, {"modules"}, tmp.file("root"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Hello, modules!\n");
    }
}

// The build carries the interpreter library's MD5 part by part: the state
// after each part but the last, so that each line, hashing one more part
// from the line before, gives the next one, and the last part from the last
// line gives the library's MD5.
TEST(Build, CarriesTheLibrarysChecksumPartByPart) {
    zt::TempDir tmp;
    std::string exe = tmp.file("hello");
    ASSERT_EQ(bt::zandrel({"build", hello(), "-o", exe}).status, 0);
    zt::RunResult states = bt::zandrel({"extract", exe, BFS_NAME_LIBRARY_STATES});
    ASSERT_EQ(states.status, 0) << states.err;
    zt::RunResult carried = bt::zandrel({"extract", exe, BFS_NAME_LIBRARY});
    ASSERT_EQ(carried.status, 0) << carried.err;
    const std::string &lib = carried.out;
    EXPECT_EQ(lib.size(), zt::read_file(ZANDREL_LIBPERL_PATH).size());
    const size_t parts = (lib.size() + BFS_PART_SIZE - 1) / BFS_PART_SIZE;
    ASSERT_GE(lib.size(), size_t(BFS_PARTED_MIN));
    ASSERT_EQ(states.out.size(), (parts - 1) * (BFS_MD5_HEX_LEN + 1)) << states.out;
    bfs_md5_state md5;
    bfs_md5_begin(&md5);
    for (size_t k = 0; k + 1 < parts; ++k) {
        SCOPED_TRACE(k);
        bfs_md5_blocks(&md5, lib.data() + k * BFS_PART_SIZE, BFS_PART_SIZE);
        bfs_md5_state line;
        ASSERT_EQ(bfs_md5_state_read(&line, states.out.data() + k * (BFS_MD5_HEX_LEN + 1), 0), 0);
        EXPECT_EQ(memcmp(line.h, md5.h, sizeof md5.h), 0);
        EXPECT_EQ(states.out[(k + 1) * (BFS_MD5_HEX_LEN + 1) - 1], '\n');
    }
    char sum[BFS_MD5_HEX_LEN + 1];
    bfs_md5_end(&md5, lib.data() + (parts - 1) * BFS_PART_SIZE, lib.size() - (parts - 1) * BFS_PART_SIZE, sum);
    EXPECT_EQ(sum, md5_hex(lib));
    EXPECT_EQ(bt::zandrel({"extract", exe, BFS_NAME_LIBRARY_MD5}).out, md5_hex(lib));
}

// --min-glibc warns for each object that needs a newer C library than
// named, and for none when the version is new enough.
TEST(Build, MinGlibcWarnsForEachObjectThatNeedsANewerOne) {
    zt::TempDir tmp;
    std::string exe = tmp.file("hello");
    // Naming exactly this version must give no warning, since an object that needs just as much
    // does not need more.
    std::string glibc = highest_glibc_needed({zt::bin_dir() + "/zandrel-launcher", ZANDREL_LIBPERL_PATH});
    // No x86_64 C library is as old as 2.0, so the launcher and the interpreter library both have
    // to be reported. The build still succeeds, as these are warnings and not errors.
    zt::RunResult old = bt::zandrel({"build", hello(), "-o", exe, "--min-glibc", "2.0"});
    ASSERT_EQ(old.status, 0) << old.err;
    EXPECT_NE(old.err.find("zandrel: warning: the launcher needs the C library (glibc) "), std::string::npos) << old.err;
    EXPECT_NE(old.err.find("zandrel: warning: " BFS_NAME_LIBRARY " needs the C library (glibc) "), std::string::npos)
        << old.err;
    zt::RunResult same = bt::zandrel({"build", hello(), "-o", exe, "--min-glibc=" + glibc});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err.find("warning"), std::string::npos) << same.err;
}

// info says what the target needs: the architecture, the C library version
// that the launcher and the bundled objects need, and the libraries that
// are not in the archive.
TEST(Info, SaysWhatTheTargetNeeds) {
    zt::TempDir tmp;
    std::string exe = tmp.file("hello");
    ASSERT_EQ(bt::zandrel({"build", hello(), "-o", exe}).status, 0);
    zt::RunResult r = bt::zandrel({"info", exe});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string glibc = highest_glibc_needed({zt::bin_dir() + "/zandrel-launcher", ZANDREL_LIBPERL_PATH});
    // An empty version would mean that readelf told us nothing, and the text searched for below
    // would then be meaningless.
    ASSERT_FALSE(glibc.empty());
    EXPECT_NE(r.out.find("target:        x86_64, C library (glibc) " + glibc + " or newer\n"), std::string::npos)
        << r.out;
    size_t needs = r.out.find("needs:         ");
    ASSERT_NE(needs, std::string::npos) << r.out;
    // The checks look at this one line, because info may name the same library elsewhere, where it
    // would satisfy or upset them by accident.
    std::string line = r.out.substr(needs, r.out.find('\n', needs) - needs);
    EXPECT_NE(line.find("libc.so.6"), std::string::npos) << line;
    EXPECT_EQ(line.find(ZANDREL_LIBPERL_NAME), std::string::npos) << "the bundled library is not a need: " << line;
}

TEST(Build, DebugModeRunsUnderTheBundledDebugger) {
    std::string reason;
    // Asked first, so a machine without mount namespaces skips the test before spending time on a
    // build.
    if (!bt::sandbox_available(&reason))
        GTEST_SKIP() << reason;
    zt::TempDir tmp;
    std::string exe = tmp.file("hello");
    // NonStop=1 makes Perl's debugger run the program through instead of stopping for commands,
    // which a test could not type.
    ASSERT_EQ(bt::zandrel({"build", hello(), "-o", exe, "--debug=NonStop=1"}).status, 0);
    EXPECT_TRUE(has_entry(bt::entry_names(exe), "lib/perl5db.pl"));
    // With the system's Perl hidden, perl5db.pl can come from the archive alone.
    zt::RunResult got = bt::run_without_perl(exe, {"debugger"}, {}, tmp.file("tmp"));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "Hello, debugger!\n");
}

// A module named only at run time: missing from a plain build, found with
// --keep-system-inc on a machine that has it, bundled by a trace run.
TEST(Build, ModulesLoadedOnlyAtRunTime) {
    std::string reason;
    if (!bt::sandbox_available(&reason))
        GTEST_SKIP() << reason;
    zt::TempDir tmp;
    std::string script = bt::scripts_dir() + "/runtime_load.pl";
    const std::vector<std::string> arg = {"Text::Abbrev"};

    ASSERT_EQ(bt::zandrel({"build", script, "-o", tmp.file("plain")}).status, 0);
    // The system's Perl, which has the module, is still visible in this run. The failure shows
    // that by default the executable does not search the system's directories.
    zt::RunResult plain = bt::run_exe(tmp.file("plain"), arg, tmp.file("tmp"));
    EXPECT_EQ(plain.out, "cannot load Text::Abbrev\n");
    EXPECT_EQ(plain.status, 1);

    ASSERT_EQ(bt::zandrel({"build", script, "-o", tmp.file("keep"), "--keep-system-inc"}).status, 0);
    // This run needs the system's copy of the module, so it must not take place in the namespace
    // that hides Perl.
    zt::RunResult keep = bt::run_exe(tmp.file("keep"), arg, tmp.file("tmp"));
    EXPECT_EQ(keep.out, "loaded Text::Abbrev\n");
    EXPECT_EQ(keep.status, 0);

    zt::RunResult traced = bt::zandrel({"build", script, "-o", tmp.file("traced"), "-x", "--", "Text::Abbrev"});
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.out, "loaded Text::Abbrev\n");  // the trace run's own output
    // The trace run loaded the module at build time. Running where Perl is hidden shows that it
    // was put into the archive and is not picked up from the system.
    zt::RunResult ran = bt::run_without_perl(tmp.file("traced"), arg, {}, tmp.file("tmp"));
    EXPECT_EQ(ran.out, "loaded Text::Abbrev\n") << ran.err;
    EXPECT_EQ(ran.status, 0);
}

// Shared objects go to a directory named by the MD5 of their content, are
// written once, and reused by later runs.
TEST(Build, SharedObjectsAreExtractedOnceByContent) {
    zt::TempDir tmp;
    std::string exe = tmp.file("clean");
    ASSERT_EQ(bt::zandrel({"build", bt::examples_dir() + "/clean.pl", "-o", exe}).status, 0);
    // Both runs use this root; with a fresh one the second run would have nothing to reuse.
    std::string root = tmp.file("tmp");
    ASSERT_EQ(bt::run_exe(exe, {}, root).status, 0);

    std::string so = ZANDREL_PERL_ARCHLIB "/auto/Digest/MD5/MD5.so";
    // For user 1000 this is root/zdr-1000/xs-MD5/MD5.so, where the middle name ends in the
    // checksum of the installed object. It is computed here from the system's file, so the
    // extracted path has to follow from the content.
    std::string extracted = root + "/zdr-" + std::to_string(geteuid()) + "/xs-" + md5_hex(zt::read_file(so)) + "/MD5.so";
    ASSERT_TRUE(zt::exists(extracted)) << extracted;
    EXPECT_TRUE(zt::read_file(extracted) == zt::read_file(so));
    struct stat before, after;
    ASSERT_EQ(stat(extracted.c_str(), &before), 0);
    std::vector<std::string> dir_before = bt::list_dir(extracted.substr(0, extracted.rfind('/')));

    zt::RunResult again = bt::run_exe(exe, {}, root);
    EXPECT_EQ(again.status, 0) << again.err;
    ASSERT_EQ(stat(extracted.c_str(), &after), 0);
    // A file replaced by a rename would have another inode, and one rewritten in place would have
    // another modification time. The directory listing below adds that no extra file was left next
    // to it.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(bt::list_dir(extracted.substr(0, extracted.rfind('/'))), dir_before);
}

// A first run leaves the flush and the rename of what it writes to a
// helper process and loads the written files meanwhile: a first run that
// loads XS objects and then execs another program still leaves the
// library and the objects at their places (the helper outlives the exec),
// no temporary file anywhere below the root, and a next run that finds
// them all and writes nothing.
TEST(Build, AFirstRunThatExecsLeavesItsFilesInPlace) {
    zt::TempDir tmp;
    const std::string script = tmp.file("execs.pl");
    // One call into Digest::MD5 and one into Storable make the program load two XS objects before
    // exec replaces it. The die is reached just when exec fails.
    zt::write_file(script, "use Digest::MD5 qw(md5_hex); use Storable qw(dclone);\n"
                           "print md5_hex('a'), ' ', dclone([3])->[0], \"\\n\";\n"
                           "exec '/bin/echo', 'after'; die \"exec: $!\";\n");
    const std::string exe = tmp.file("execs");
    ASSERT_EQ(bt::zandrel({"build", script, "-o", exe}).status, 0);
    const std::string root = tmp.file("tmp");
    zt::RunResult first = bt::run_exe(exe, {}, root);
    EXPECT_EQ(first.status, 0) << first.err;
    // The first line is the MD5 of "a" and the cloned 3; "after" is printed by echo, which shows
    // that the exec took place.
    EXPECT_EQ(first.out, "0cc175b9c0f1b6a831c399e269772661 3\nafter\n");

    const std::string zdr = root + "/zdr-" + std::to_string(geteuid());
    const std::vector<std::string> objects = {ZANDREL_PERL_ARCHLIB "/auto/Digest/MD5/MD5.so",
                                              ZANDREL_PERL_ARCHLIB "/auto/Storable/Storable.so"};
    // Kept in the order of objects, as the comparison further down pairs them by index. The file
    // name is cut out with its slash, so "/MD5.so" can be appended directly.
    std::vector<std::string> placed;
    for (const std::string &so : objects)
        placed.push_back(zdr + "/xs-" + md5_hex(zt::read_file(so)) + so.substr(so.rfind('/')));
    // True once no temporary file is left and the expected files exist. If the directory is not
    // there yet, find fails and the answer is false, not an error.
    auto settled = [&] {
        zt::RunResult temps = zt::run("/usr/bin/find", {zdr, "-name", "*.tmp"});
        if (temps.status != 0 || !temps.out.empty()) return false;
        for (const std::string &p : placed)
            if (!zt::exists(p)) return false;
        // Two of the entries are the xs- directories; the third leaves room for the interpreter
        // library.
        return bt::list_dir(zdr).size() >= 3;
    };
    // The helper can still be at work when the first run has returned, so the state is polled: up
    // to 500 waits of 10 ms, about 5 seconds plus the time of the checks.
    for (int k = 0; k < 500 && !settled(); ++k) usleep(10000);
    // Checked once more because the loop also ends when its count runs out. On failure the message
    // lists what is really there.
    ASSERT_TRUE(settled()) << zt::run("/usr/bin/find", {zdr}).out;
    for (size_t i = 0; i < objects.size(); ++i) EXPECT_TRUE(zt::read_file(placed[i]) == zt::read_file(objects[i]));

    struct stat before, after;
    // Taken after the files have settled; earlier, the helper's own rename could still change what
    // stat sees.
    ASSERT_EQ(stat(placed[1].c_str(), &before), 0);
    zt::RunResult again = bt::run_exe(exe, {}, root);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, first.out);
    ASSERT_EQ(stat(placed[1].c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "written again";
    // Checked at once, without polling: a run that writes nothing leaves nothing to wait for.
    EXPECT_EQ(zt::run("/usr/bin/find", {zdr, "-name", "*.tmp"}).out, "");
}

}  // namespace

// The interpreter library goes in with its references to itself bound
// ahead; a loader told to bind everything at start (LD_BIND_NOW) binds the
// rest and the program runs the same.
TEST(Build, TheBoundLibraryRunsLazilyAndBoundAtOnce) {
    zt::TempDir tmp;
    std::string script = tmp.file("bare.pl");
    zt::write_file(script, "print qq(hello\\n);\n");
    ASSERT_EQ(bt::zandrel({"build", script, "-o", tmp.file("bare")}).status, 0);
    zt::RunResult lazy = bt::run_exe(tmp.file("bare"), {}, tmp.file("tmp"));
    EXPECT_EQ(lazy.out, "hello\n");
    EXPECT_EQ(lazy.status, 0) << lazy.err;
    zt::RunOptions now;
    now.set_env["LD_BIND_NOW"] = "1";
    now.set_env["TMPDIR"] = tmp.file("tmp");
    now.set_env["ASAN_OPTIONS"] = "detect_leaks=0";
    zt::RunResult at_once = zt::run(tmp.file("bare"), {}, now);
    EXPECT_EQ(at_once.out, "hello\n");
    EXPECT_EQ(at_once.status, 0) << at_once.err;
}
