// Data files beside the script: the build's note for each file that the
// script names relative to its own directory and no -a adds, and the
// README's way of reading an added file, under perl and built.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "build/beside_script.h"
#include "build_test_util.h"
#include "proc.h"

namespace {

// A script's directory with a file, a directory of data, a directory of
// modules and a file below a subdirectory.
struct script_dir {
    zt::TempDir tmp;
    // Parents come before children in the list, since mkdir makes one level at a time: lib has to
    // exist before lib/App.
    script_dir() {
        for (const char *d : {"data", "tpl", "lib", "lib/App"})
            mkdir(tmp.file(d).c_str(), 0755);
        // The text in these files plays no part in the checks; what counts is that the paths
        // exist, so that a case such as data/none.txt differs from data/x.txt by existence alone.
        for (const char *f : {"data/x.txt", "tpl/a.html", "lib/App/M.pm", "conf.ini"})
            zt::write_file(tmp.file(f), "1\n");
        // The one entry written as an executable script, and the one for which the test expects
        // the program flag.
        zt::write_file(tmp.file("helper"), "#!/bin/sh\n", 0755);
    }
};

struct beside_case {
    // Also becomes the last part of the gtest test name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char *name;
    const char *code;
    // Compared as a whole vector, so order and repeats count; an empty list means that nothing may
    // be reported.
    std::vector<std::string> want;  // rel, a trailing '/' for a directory
};

// gtest finds this by argument-dependent lookup and shows the case's name in its messages; without
// it the parameter would be printed as raw bytes.
void PrintTo(const beside_case &c, std::ostream *os) { *os << c.name; }

// One name can yield more than one result: in through_a_variable_with_a_part the assignment names
// the directory (tpl/) and the later use names the file in it (tpl/a.html), so both are wanted, in
// that order.
const beside_case beside_cases[] = {
    {"findbin_in_a_string", "open my $f, '<', \"$FindBin::Bin/data/x.txt\" or die;\n", {"data/x.txt"}},
    {"realbin_braced", "my $f = \"${FindBin::RealBin}/conf.ini\";\n", {"conf.ini"}},
    {"exported_bin_catfile", "my $f = File::Spec->catfile($Bin, 'data', 'x.txt');\n", {"data/x.txt"}},
    {"dirname_file_joined", "my $f = dirname(__FILE__) . '/conf.ini';\n", {"conf.ini"}},
    {"dirname_dollar0_catfile", "my $f = catfile(dirname($0), 'tpl', 'a.html');\n", {"tpl/a.html"}},
    {"through_a_variable", "my $dir = dirname(__FILE__);\nmy $f = \"$dir/data/x.txt\";\n", {"data/x.txt"}},
    {"through_a_variable_with_a_part", "my $tpl = \"$Bin/tpl\";\nmy $f = \"$tpl/a.html\";\n",
     {"tpl/", "tpl/a.html"}},
    {"a_data_directory", "opendir my $d, \"$Bin/tpl\" or die;\n", {"tpl/"}},
    {"line_of_the_name", "use strict;\n\n\nmy $f =\n  \"$Bin/conf.ini\";\n", {"conf.ini"}},
    {"a_program_beside", "system(\"$FindBin::Bin/helper\", '-v');\n", {"helper"}},
    {"each_once", "my $a = \"$Bin/conf.ini\";\nmy $b = \"$Bin/conf.ini\";\n", {"conf.ini"}},
    // What names no data file here.
    {"use_lib", "use lib \"$FindBin::Bin/lib\";\n", {}},
    {"inc_changed", "unshift @INC, \"$Bin/lib\";\n", {}},
    {"directory_of_modules", "my $d = \"$Bin/lib\";\n", {}},
    {"require_beside", "require \"$Bin/lib/App/M.pm\";\n", {}},
    {"missing_file", "my $f = \"$Bin/data/none.txt\";\n", {}},
    {"outside_the_directory", "my $f = \"$Bin/../etc/x.conf\";\n", {}},
    {"computed_name", "my $f = \"$Bin/data/$name\";\n", {}},
    {"dollar0_without_dirname", "my $f = \"$0.conf\";\n", {}},
    {"in_a_comment", "# open \"$Bin/conf.ini\"\nprint 1;\n", {}},
    {"in_pod", "=head1 FILES\n\n\"$Bin/conf.ini\"\n\n=cut\nprint 1;\n", {}},
    {"after_end", "print 1;\n__END__\n\"$Bin/conf.ini\"\n", {}},
    {"another_variable_named_alike", "my $Binary = \"conf.ini\";\n", {}},
};

class FilesBesideScript : public ::testing::TestWithParam<beside_case> {};

TEST_P(FilesBesideScript, NamesWhatExistsBelowTheScriptsDirectory) {
    const beside_case &c = GetParam();
    script_dir dir;
    std::vector<std::string> got;
    // app.pl is never written: the path only tells where the script would stand, and the text to
    // scan is passed in.
    for (const beside_file &f : files_beside_script(dir.tmp.file("app.pl"), c.code)) {
        // The slash is added here to tell a directory from a file in one string; rel itself
        // carries none, which is why the path check below can join it as it is.
        got.push_back(f.rel + (f.directory ? "/" : ""));
        EXPECT_EQ(f.path, dir.tmp.file(f.rel));
    }
    EXPECT_EQ(got, c.want);
    for (const beside_file &f : files_beside_script(dir.tmp.file("app.pl"), c.code))
        EXPECT_EQ(f.program, f.rel == "helper") << f.rel;
    if (std::string(c.name) == "line_of_the_name") {
        std::vector<beside_file> f = files_beside_script(dir.tmp.file("app.pl"), c.code);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].line, 5);
    }
}

// The prefix makes the suite Build/FilesBesideScript, which keeps these cases apart from the plain
// TESTs below that use the bare suite name.
INSTANTIATE_TEST_SUITE_P(Build, FilesBesideScript, ::testing::ValuesIn(beside_cases),
                         [](const ::testing::TestParamInfo<beside_case> &info) { return info.param.name; });

// Picks the notes out of everything the build wrote to stderr, in the order written. The phrase
// searched for must stay part of what note() builds, or the notes would be dropped here and the
// comparison would fail with missing lines.
std::vector<std::string> note_lines(const std::string &err) {
    std::vector<std::string> out;
    for (size_t at = 0; at < err.size();) {
        size_t nl = err.find('\n', at);
        std::string line = err.substr(at, nl - at);
        if (line.find(" beside the script, which the executable lacks") != std::string::npos)
            out.push_back(line);
        // A last line without a newline is still taken: substr cuts the oversized length at the
        // end of the text, and at then moves to the end and stops the loop.
        at = nl == std::string::npos ? err.size() : nl + 1;
    }
    return out;
}

// The whole expected line, so a change to the build's wording has to be made here too. rel is the
// name relative to the script's directory; add is the value for -a, which takes the form rel=path
// when the build runs from elsewhere, as in data/unused.txt=beside/data/unused.txt.
std::string note(const std::string &script, int line, const std::string &rel, const std::string &add) {
    return "zandrel: note: " + script + " line " + std::to_string(line) + " names " + rel +
           " beside the script, which the executable lacks (built, it looks beside the executable): -a " + add +
           " adds it (README: \"Data files beside the script\")";
}

// The build names each file that no -a adds, with the -a that adds it,
// from the script's directory and from its parent.
TEST(FilesBesideScript, BuildNotesWhatNoAddTakes) {
    zt::TempDir tmp;
    struct row {
        const char *cwd;  // under tests/build/scripts
        std::string script;
        // Passed on as they stand, so each -a and its value are separate elements.
        std::vector<std::string> adds;
        std::vector<std::string> notes;
    } rows[] = {
        {"beside",
         "names_beside.pl",
         {},
         {note("names_beside.pl", 9, "data/greeting.txt", "data/greeting.txt"),
          note("names_beside.pl", 10, "templates/page.html", "templates/page.html"),
          note("names_beside.pl", 12, "lib/beside/table.csv", "lib/beside/table.csv"),
          note("names_beside.pl", 13, "templates/", "templates"),
          note("names_beside.pl", 17, "data/unused.txt", "data/unused.txt")}},
        {"",
         "beside/names_beside.pl",
         {"-a", "data/greeting.txt=beside/data/greeting.txt", "-a", "templates=beside/templates"},
         {note("beside/names_beside.pl", 12, "lib/beside/table.csv", "lib/beside/table.csv=beside/lib/beside/table.csv"),
          note("beside/names_beside.pl", 17, "data/unused.txt", "data/unused.txt=beside/data/unused.txt")}},
    };
    for (const row &r : rows) {
        zt::RunOptions o;
        o.cwd = bt::scripts_dir() + (*r.cwd ? "/" : "") + r.cwd;
        std::vector<std::string> args = {"build", r.script, "-o", tmp.file("exe")};
        args.insert(args.end(), r.adds.begin(), r.adds.end());
        zt::RunResult built = bt::zandrel(args, o);
        // The files left out are only noted: the build must still succeed.
        ASSERT_EQ(built.status, 0) << built.err;
        EXPECT_EQ(note_lines(built.err), r.notes) << built.err;
    }
}

// The README's way: data_file() reads an -a file's text, lib_file() finds
// an -a lib/NAME file's path through @INC; the same output under perl and
// built, where the system's Perl is hidden.
TEST(FilesBesideScript, AddedFilesReadTheReadmeWayUnderPerlAndBuilt) {
    zt::TempDir tmp;
    std::string dir = bt::scripts_dir() + "/beside";
    zt::RunResult want = zt::run("/usr/bin/perl", {dir + "/data_beside.pl"});
    ASSERT_EQ(want.status, 0) << want.err;
    // Checked against literal text first, so that perl and the executable cannot agree on the same
    // wrong output.
    EXPECT_EQ(want.out, "Hello from a file beside the script.\ntable: one,1 two,2\n");
    zt::RunOptions o;
    // The build runs in the script's directory so that each -a value serves both as the path to
    // read and as the name relative to the script.
    o.cwd = dir;
    zt::RunResult built = bt::zandrel(
        {"build", "data_beside.pl", "-a", "data/greeting.txt", "-a", "lib/beside/table.csv", "-o", tmp.file("exe")},
        o);
    ASSERT_EQ(built.status, 0) << built.err;
    std::string reason;
    // Where no sandbox can be had, the executable runs directly and the same output is still
    // required, but then the system's Perl is not hidden from it.
    zt::RunResult got = bt::sandbox_available(&reason) ? bt::run_without_perl(tmp.file("exe"), {}, {}, tmp.file("tmp"))
                                                       : bt::run_exe(tmp.file("exe"), {}, tmp.file("tmp"));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, "");
}

}  // namespace
