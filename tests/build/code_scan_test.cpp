// The scan reads code, not text: names in POD, comments, here-documents and
// plain strings are no modules; string evals' literal names are, and what
// only an eval names is optional (--no-optional). The program's own loads by
// computed names are told at build time, and a module the archive lacks
// gets one line after perl's message at run time.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sys/stat.h>

#include "build/code_scan.h"
#include "build_test_util.h"
#include "proc.h"
#include "zandrel_perl_build.h"

namespace {

// The masker itself, run by the real perl on snippets: the names that a
// literal use/require of the masked text gives (the tracer's first pattern),
// and whether each lies inside an eval.
struct mask_case {
    const char *name;
    const char *code;
    const char *names; /* "Name" or "Name(eval)", blank-separated, in order */
};

void PrintTo(const mask_case &c, std::ostream *os) { *os << c.name; }

const mask_case mask_cases[] = {
    {"plain_use", "use Foo::Bar;\n", "Foo::Bar"},
    {"double_quoted_string", "my $x = \"use Fake::One;\";\nuse Real;\n", "Real"},
    {"single_quoted_string", "warn 'require Fake::Two';\n", ""},
    {"here_document", "print <<\"EOT\";\nuse Fake::Three;\nEOT\nuse Real;\n", "Real"},
    {"indented_here_document", "print <<~EOT;\n    require Fake;\n    EOT\nuse Real;\n", "Real"},
    {"two_here_documents", "print <<A, <<'B';\nuse Fake::A;\nA\nno Fake::B;\nB\nuse Real;\n", "Real"},
    {"comment", "# use Fake::Comment;\nuse Real; # require Fake::Two\n", "Real"},
    {"pod", "1;\n=head1 NAME\n\nuse Fake::Pod;\n\n=cut\nuse Real;\n", "Real"},
    {"not_pod_mid_statement", "my $x\n=foo();\nuse Real;\n", "Real"},
    {"format_picture", "format STDOUT =\nuse Fake::Format @<<<\n$x\n.\nuse Real;\n", "Real"},
    {"end_section", "use Real;\n__END__\nuse Fake::End;\n", "Real"},
    {"data_section", "use Real;\n__DATA__\nuse Fake::Data;\n", "Real"},
    {"quote_like", "my @l = (q{use Fake::Q}, qq[no Fake::QQ], qw(require Fake));\nuse Real;\n", "Real"},
    {"substitution", "$x =~ s/use Fake::S/require Fake::T/g;\nuse Real;\n", "Real"},
    {"pattern_after_operator", "my @p = split /use Fake::Split/, $x;\nuse Real;\n", "Real"},
    {"division_is_no_pattern", "my $y = $h{s} / 2; my $z = $x // 1; use Real;\n", "Real"},
    {"hash_key_s_is_no_operator", "my %h = (s => 1, y => 2); use Real;\n", "Real"},
    {"prototype", "sub f($;$) { 1 }\n=pod\n\nuse Fake::Pod;\n\n=cut\nuse Real;\n", "Real"},
    {"string_eval_single", "eval 'use Text::Abbrev qw/abbrev/;';\n", "Text::Abbrev(eval)"},
    {"string_eval_require", "my $r = eval 'require Foo::Req';\n", "Foo::Req(eval)"},
    {"string_eval_double", "eval \"use Foo::Dq qw(y); 1\" or die;\n", "Foo::Dq(eval)"},
    {"string_eval_paren_q", "eval(q{require Foo::Q});\n", "Foo::Q(eval)"},
    {"string_eval_here_document", "eval <<'EOC';\nuse Foo::Here;\nEOC\n", "Foo::Here(eval)"},
    {"eval_block", "eval { require Foo::Opt; 1 };\nrequire Foo::Req;\n", "Foo::Opt(eval) Foo::Req"},
    {"try_block", "try { require Foo::Try } catch { };\n", "Foo::Try(eval)"},
    {"string_inside_eval_block", "eval { my $x = 'use Fake'; require Foo::Opt };\n", "Foo::Opt(eval)"},
};

class Mask : public ::testing::TestWithParam<mask_case> {};

TEST_P(Mask, NamesOnlyCode) {
    const mask_case &c = GetParam();
    zt::TempDir tmp;
    std::string program = with_code_scan(
        "#@ZANDREL_CODE_SCAN@\n"
        "local $/; my $t = <STDIN>;\n"
        "my ($m, $r) = zd_mask_code($t, 1);\n"
        "die 'length' unless length $m == length $t;\n"
        "die 'lines' unless ($m =~ tr/\\n//) == ($t =~ tr/\\n//);\n"
        "my @n;\n"
        "while ($m =~ /(?<![\\w:\\$\\@%&>-])(?:use|no|require)\\s+([A-Za-z_]\\w*(?:::\\w+)*)/g) {\n"
        "    push @n, $1 . (zd_in_ranges($-[0], $r) ? '(eval)' : '') }\n"
        "print join(' ', @n);\n");
    zt::write_file(tmp.file("mask.pl"), program);
    zt::write_file(tmp.file("in.pl"), c.code);
    zt::RunResult r = zt::run("/bin/sh", {"-c", std::string(ZANDREL_PERL_EXE) + " " + tmp.file("mask.pl") + " < " +
                                                    tmp.file("in.pl")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.names);
}

INSTANTIATE_TEST_SUITE_P(CodeScan, Mask, ::testing::ValuesIn(mask_cases),
                         [](const ::testing::TestParamInfo<mask_case> &info) { return info.param.name; });

std::string read_text(const std::string &path) { return zt::read_file(path); }

std::string hint_for(const std::string &exe) {
    return exe + ": this program was built by zandrel without Text::Abbrev; rebuild it with -M Text::Abbrev (or "
                 "with -x to trace a run that loads it)\n";
}

bool ends_with(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A build of scan_text.pl: its report's not_found holds only what a use or
// require of its code names, each with where; the string evals' modules are
// in, marked optional, and run where the machine's Perl is hidden;
// --no-optional leaves them out.
TEST(CodeScan, TextNamesNoModulesAndEvalsAreOptional) {
    zt::TempDir tmp;
    std::string script = bt::scripts_dir() + "/scan_text.pl";
    zt::RunResult built = bt::zandrel({"build", script, "-o", tmp.file("st"), "--report", tmp.file("st.json")});
    ASSERT_EQ(built.status, 0) << built.err;
    std::string report = read_text(tmp.file("st.json"));
    size_t nf = report.find("\"not_found\": [");
    ASSERT_NE(nf, std::string::npos);
    std::string not_found = report.substr(nf);
    EXPECT_EQ(not_found.find("Zd/Fake"), std::string::npos) << not_found;
    EXPECT_NE(not_found.find("{\"name\": \"Zd/Missing/InStringEval.pm\", \"where\": \"" + script +
                             " line 20 (in an eval)\"}"),
              std::string::npos)
        << not_found;
    EXPECT_NE(not_found.find("{\"name\": \"Zd/Missing/Plain.pm\", \"where\": \"" + script + " line 22\"}"),
              std::string::npos)
        << not_found;
    EXPECT_EQ(std::count(not_found.begin(), not_found.end(), '{'), 2) << not_found;
    for (const char *m : {"lib/Text/Abbrev.pm", "lib/Text/ParseWords.pm", "lib/Text/Wrap.pm"}) {
        size_t at = report.find(std::string("{\"name\": \"") + m + "\"");
        ASSERT_NE(at, std::string::npos) << m;
        std::string row = report.substr(at, report.find('\n', at) - at);
        EXPECT_NE(row.find("; optional: named only inside an eval"), std::string::npos) << row;
    }

    std::string reason;
    if (bt::sandbox_available(&reason)) {
        zt::RunResult ran = bt::run_without_perl(tmp.file("st"), {}, {}, tmp.file("tmp"));
        EXPECT_EQ(ran.out, "li,lis,list,lo,loa,load\na|b c\nwrap\n") << ran.err;
        EXPECT_EQ(ran.status, 0);
    }

    zt::RunResult verbose = bt::zandrel({"build", script, "-o", tmp.file("st1"), "-v"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    size_t row = verbose.out.find("lib/Text/Wrap.pm");
    ASSERT_NE(row, std::string::npos) << verbose.out;
    EXPECT_NE(verbose.out.substr(row, verbose.out.find('\n', row) - row).find("; optional: "), std::string::npos)
        << verbose.out;

    built = bt::zandrel({"build", script, "-o", tmp.file("st2"), "--no-optional"});
    ASSERT_EQ(built.status, 0) << built.err;
    std::vector<std::string> names = bt::entry_names(tmp.file("st2"));
    std::set<std::string> have(names.begin(), names.end());
    for (const char *m : {"lib/Text/Abbrev.pm", "lib/Text/ParseWords.pm", "lib/Text/Wrap.pm", "lib/Text/Tabs.pm"})
        EXPECT_FALSE(have.count(m)) << m;
    EXPECT_TRUE(have.count("lib/strict.pm"));

    // -X of a module that --no-optional leaves out too is no mistake.
    built = bt::zandrel({"build", script, "-o", tmp.file("st3"), "--no-optional", "-X", "Text::Wrap"});
    EXPECT_EQ(built.status, 0) << built.err;
}

// The program's own load by a computed name gets one line at build time;
// at run time the module that is missing gets one line after perl's
// message, and a probe inside an eval sees perl's message as under perl.
TEST(CodeScan, ComputedLoadsAreToldAtBuildAndRunTime) {
    zt::TempDir tmp;
    zt::RunOptions in_scripts;
    in_scripts.cwd = bt::scripts_dir();
    zt::RunResult built = bt::zandrel({"build", "computed_load.pl", "-o", tmp.file("cl")}, in_scripts);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err,
              "zandrel: note: computed_load.pl line 6 loads a module by a name known only at run time "
              "(require $file): add what it loads with -M MODULE, or build with -x to trace a run\n");

    zt::RunResult probe = bt::run_exe(tmp.file("cl"), {}, tmp.file("tmp"));
    EXPECT_EQ(probe.out, "probe 0: perl's message\ndone\n");
    EXPECT_EQ(probe.err, "");
    EXPECT_EQ(probe.status, 0);

    zt::RunResult got = bt::run_exe(tmp.file("cl"), {"go"}, tmp.file("tmp"));
    EXPECT_EQ(got.out, "probe 0: perl's message\n");
    EXPECT_EQ(got.status, 2);
    const std::string head = "Can't locate Text/Abbrev.pm in @INC (you may need to install the Text::Abbrev module)";
    EXPECT_EQ(got.err.substr(0, head.size()), head) << got.err;
    EXPECT_TRUE(ends_with(got.err, hint_for("cl"))) << got.err;
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 2) << got.err;

    // The same at compile time: after perl's "BEGIN failed" line.
    zt::write_file(tmp.file("use.pl"), "use Text::Abbrev;\nprint qq{never\\n};\n");
    ASSERT_EQ(bt::zandrel({"build", tmp.file("use.pl"), "-o", tmp.file("use"), "-X", "Text::Abbrev"}).status, 0);
    zt::RunResult use = bt::run_exe(tmp.file("use"), {}, tmp.file("tmp"));
    EXPECT_EQ(use.out, "");
    EXPECT_NE(use.err.find("BEGIN failed--compilation aborted at "), std::string::npos) << use.err;
    EXPECT_TRUE(ends_with(use.err, "line 1.\n" + hint_for("use"))) << use.err;
}

}  // namespace

namespace {

// A file that the program requires through a directory it adds to @INC at
// run time is taken from that directory at build time, and served from the
// archive where that directory does not exist (beside the executable).
TEST(CodeScan, RequireThroughARunTimeIncDirectory) {
    zt::TempDir tmp;
    zt::RunResult built = bt::zandrel({"build", bt::scripts_dir() + "/runtime_inc.pl", "-o", tmp.file("ri")});
    ASSERT_EQ(built.status, 0) << built.err;
    std::vector<std::string> names = bt::entry_names(tmp.file("ri"));
    EXPECT_NE(std::find(names.begin(), names.end(), "lib/zd_helper.pl"), names.end());
    zt::RunResult got = bt::run_exe(tmp.file("ri"), {}, tmp.file("tmp"));
    EXPECT_EQ(got.out, "helper from zd_helper.pl\n") << got.err;
    EXPECT_EQ(got.status, 0);
}

// A file required by its absolute path (as AutoLoader requires a module's
// autosplit.ix) goes in under its name relative to the @INC directory that
// holds it: no entry name holds an absolute path.
TEST(CodeScan, FilesRequiredByAbsolutePathHaveRelativeNames) {
    zt::TempDir tmp;
    ASSERT_EQ(mkdir(tmp.file("lib").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.file("lib/Zd").c_str(), 0755), 0);
    zt::write_file(tmp.file("lib/Zd/abs.pl"), "sub abs_ok { 'abs ok' }\n1;\n");
    zt::write_file(tmp.file("abs.pl"), "use FindBin;\nBEGIN { require \"$FindBin::Bin/lib/Zd/abs.pl\" }\n"
                                       "print abs_ok(), qq{\\n};\n");
    zt::RunResult built =
        bt::zandrel({"build", tmp.file("abs.pl"), "-I", tmp.file("lib"), "-o", tmp.file("abs"), "--lib-on-disk"});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err.find("a name it cannot have on disk"), std::string::npos) << built.err;
    std::vector<std::string> names = bt::entry_names(tmp.file("abs"));
    EXPECT_NE(std::find(names.begin(), names.end(), "lib/Zd/abs.pl"), names.end());
    for (const std::string &n : names)
        EXPECT_NE(n.compare(0, 5, "lib//"), 0) << n;
}

// The loads by computed names that the build tells: the program's own, in
// each of the known forms; none from an installed module's code (Module::Load
// does its own "require $file"), and no plain call of a sub named load in a
// text that does not use Module::Load.
TEST(CodeScan, OwnLoadsByComputedNamesOnly) {
    zt::TempDir tmp;
    zt::write_file(tmp.file("loads.pl"),
                   "use strict;\n"
                   "sub load { 1 }\n"
                   "my ($class, $name, $file) = ('A', 'B', 'C.pm');\n"
                   "load($class);\n"
                   "eval \"require $name; 1\";\n"
                   "eval { require Module::Runtime; Module::Runtime::require_module($class) };\n"
                   "eval { require $file } if 0;\n"
                   "eval { require Class::Load; Class::Load::load_class($class) };\n");
    zt::RunResult built = bt::zandrel({"build", tmp.file("loads.pl"), "-o", tmp.file("loads")});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string tail = ": add what it loads with -M MODULE, or build with -x to trace a run\n";
    std::string expected;
    for (auto [line, code] : std::vector<std::pair<int, const char *>>{
             {5, "require $name"},
             {6, "Module::Runtime::require_module($class)"},
             {7, "require $file"},
             {8, "Class::Load::load_class($class)"}})
        expected += "zandrel: note: " + tmp.file("loads.pl") + " line " + std::to_string(line) +
                    " loads a module by a name known only at run time (" + code + ")" + tail;
    EXPECT_EQ(built.err, expected);

    zt::write_file(tmp.file("ml.pl"), "use Module::Load;\nprint qq{ok\\n};\n");
    built = bt::zandrel({"build", tmp.file("ml.pl"), "-o", tmp.file("ml")});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, "");
}

// Where a missing module is named: the line in the file, also after long
// POD and comment lines.
TEST(CodeScan, WhereCountsLinesOfTheFile) {
    zt::TempDir tmp;
    std::string pod = "=head1 NAME\n\n" + std::string(400, 'x') + "\n\n=cut\n";
    zt::write_file(tmp.file("where.pl"), "# " + std::string(300, 'c') + "\n" + pod +
                                             "require Zd::Missing::Here if @ARGV;\n" + pod +
                                             "eval { require Zd::Missing::There };\n");
    zt::RunResult built =
        bt::zandrel({"build", tmp.file("where.pl"), "-o", tmp.file("where"), "--report", tmp.file("w.json")});
    ASSERT_EQ(built.status, 0) << built.err;
    std::string report = read_text(tmp.file("w.json"));
    EXPECT_NE(report.find("\"Zd/Missing/Here.pm\", \"where\": \"" + tmp.file("where.pl") + " line 7\""),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\"Zd/Missing/There.pm\", \"where\": \"" + tmp.file("where.pl") +
                          " line 13 (in an eval)\""),
              std::string::npos)
        << report;
}

}  // namespace
