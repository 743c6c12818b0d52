// Real programs from Debian's packages, each built with `zandrel build` (with
// the options a user would need) and run where the system's Perl is hidden,
// against `perl PROGRAM` on the same inputs: standard output, standard error,
// the exit status and the files it writes must be the same byte for byte.
//
// Issue 11 lists the faults (A-G) that break such programs. A case whose
// program hits one names it in `faults` and is skipped until it is fixed;
// ZT_CORPUS_ALL=1 runs it anyway, and tests/build/debian-corpus.sh tables
// every case that way.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "build_test_util.h"
#include "limited_run.h"
#include "proc.h"

namespace {

struct debian_case {
    const char *name;                     // test name
    const char *package;                  // the Debian package of the program
    const char *program;                  // the installed program, or a path under examples/
    bool dot_slash;                       // started as ./NAME (else NAME from PATH)
    std::vector<std::string> build_args;  // what a user needs for zandrel build
    std::vector<std::string> run_args;    // the program's arguments (inputs under in/)
    const char *stdin_file;               // under in/, fed to standard input ("" = none)
    std::vector<std::string> outputs;     // files it writes, compared too
    std::vector<std::pair<std::string, std::string>> normalise;  // what differs from run to run
    const char *perl_shows;               // a text the reference run prints: it did its work
    const char *faults;                   // known faults of issue 11 that break it today ("" = none)
};

void PrintTo(const debian_case &c, std::ostream *os) { *os << c.name; }

// What differs between two HTTP exchanges: the server's port and the date.
const std::vector<std::pair<std::string, std::string>> kHttpExchange = {
    {"Host: 127\\.0\\.0\\.1:\\d+", "Host: 127.0.0.1:(port)"}, {"Date: [^\\n]*", "Date: (date)"}};

// Each program runs as NAME from PATH, so that $0, __FILE__ and the
// messages that name the program are the same under perl and as an
// executable; nothing is normalised unless a case says so. pod2text and
// pod2man strip the directory from $0 (`$0 =~ s%.*/%%`), which assigns $0
// only when it has one: they are started as ./NAME, as after a build in
// the current directory.
const debian_case corpus[] = {
    {"pod2text", "perl", "/usr/bin/pod2text", true, {}, {"in/sample.pod"}, "", {}, {},
     "sample - a small manual page", ""},
    // (Pod::Man 5, in Debian 13, writes `.SH SYNOPSIS` where 4 writes
    // `.SH "SYNOPSIS"`; the index entry is the same in both.)
    {"pod2man", "perl", "/usr/bin/pod2man", true, {}, {"in/sample.pod"}, "", {}, {}, ".IX Header \"SYNOPSIS\"", ""},
    {"pod2usage", "perl", "/usr/bin/pod2usage", false, {}, {"in/sample.pod"}, "", {}, {},
     "sample [--verbose] FILE...", ""},
    {"pod2usage_help", "perl", "/usr/bin/pod2usage", false, {}, {"--help"}, "", {}, {}, "-pathlist dirlist", ""},
    {"podchecker", "perl", "/usr/bin/podchecker", false, {}, {"in/sample.pod"}, "", {}, {}, "pod syntax OK", ""},
    {"json_pp", "perl", "/usr/bin/json_pp", false, {}, {"-json_opt", "pretty,canonical"}, "sample.json", {}, {},
     "\"nested\" : {", ""},
    {"corelist", "perl", "/usr/bin/corelist", false, {}, {"Data::Dumper", "List::Util"}, "", {}, {},
     "Data::Dumper was first released with perl 5.005", ""},
    // The harness runs each test file with $^X, and -x bundles the
    // formatter it loads by a computed name. Its summary's times differ
    // from run to run and are normalised.
    {"prove", "perl", "/usr/bin/prove", false, {"-x"}, {"in/t/basic.t"}, "", {},
     {{"Files=(\\d+), Tests=(\\d+), +\\d+ wallclock secs \\([^)]*\\)", "Files=$1, Tests=$2, (times)"}},
     "All tests successful.", ""},
    // Reads pod/perldiag.pod from the library directory that %Config names.
    {"splain", "perl", "/usr/bin/splain", false, {}, {}, "warnings.txt", {}, {}, "(W uninitialized)", ""},
    {"ptar", "perl", "/usr/bin/ptar", false, {}, {"-tvf", "in/sample.tar"}, "", {}, {}, "sample.json", ""},
    {"ptar_create", "perl", "/usr/bin/ptar", false, {}, {"-cf", "out.tar", "in/sample.pod", "in/t"}, "", {"out.tar"},
     {}, "", ""},
    {"shasum", "perl", "/usr/bin/shasum", false, {}, {"-a", "256", "in/sample.pod", "in/sample.json"}, "", {}, {},
     "  in/sample.json", ""},
    {"piconv", "perl", "/usr/bin/piconv", false, {}, {"-f", "latin1", "-t", "utf8", "in/latin1.txt"}, "", {}, {},
     "caf\xc3\xa9", ""},
    {"encguess", "perl", "/usr/bin/encguess", false, {}, {"in/sample.json", "in/latin1.txt"}, "", {}, {},
     "US-ASCII", ""},
    {"zipdetails", "perl", "/usr/bin/zipdetails", false, {}, {"in/sample.zip"}, "", {}, {}, "LOCAL HEADER #1", ""},
    // The typemap is found in the @INC directories.
    {"xsubpp", "perl", "/usr/bin/xsubpp", false, {}, {"-prototypes", "in/Tiny.xs"}, "", {}, {},
     "XS_EUPXS(XS_Tiny_add)", ""},
    // The formatter class is loaded by a computed name.
    {"perldoc_file", "perl-doc", "/usr/bin/perldoc", false, {"-M", "Pod::Perldoc::ToText"},
     {"-T", "-otext", "in/sample.pod"}, "", {}, {}, "sample - a small manual page", ""},
    // perlfunc.pod is looked for in the @INC directories.
    {"perldoc_function", "perl-doc", "/usr/bin/perldoc", false, {"-M", "Pod::Perldoc::ToText"},
     {"-T", "-otext", "-f", "lc"}, "", {}, {}, "Returns a lowercased version of EXPR", ""},
    // `$0 = join(' ', 'ack', $0)`.
    {"ack", "ack", "/usr/bin/ack", false, {}, {"--noenv", "--nofilter", "--sort-files", "return", "in/tree"}, "", {}, {},
     "in/tree/main.c:4:", ""},
    // The policies are found by Module::Pluggable's scan of @INC. (Until
    // the tracer checked %INC values it also hit B: Exception::Class marks
    // the classes it makes as loaded from its own file.)
    // perlcritic exits 2 when it finds violations, as its trace run does.
    {"perlcritic", "libperl-critic-perl", "/usr/bin/perlcritic", false, {"-x", "--trace-run-may-fail"},
     {"--noprofile", "--severity", "3", "in/Sample.pm"}, "", {}, {}, "Expression form of \"eval\"", ""},
    {"perltidy", "perltidy", "/usr/bin/perltidy", false, {}, {"-st", "-se", "in/Sample.pm"}, "", {}, {},
     "sub check {", ""},
    {"cloc", "cloc", "/usr/bin/cloc", false, {}, {"--quiet", "--hide-rate", "in/tree"}, "", {}, {},
     "Bourne Shell", ""},
    {"exiftool", "libimage-exiftool-perl", "/usr/bin/exiftool", false, {},
     {"-FileName", "-FileSize", "-FileType", "-MIMEType", "-ZipFileName", "-ZipCompression", "in/sample.zip",
      "in/sample.pod"},
     "", {}, {}, "application/zip", ""},
    // Mojo::Util reads resources/html_entities.txt beside itself; the
    // generator's template is in its own module's __DATA__.
    {"mojo_generate", "libmojolicious-perl", "/usr/bin/mojo", false, {"-x"}, {"generate", "lite-app", "app.pl"},
     "", {"app.pl"}, {}, "[write]", ""},
    // Mojolicious's get command asks the application through a server of
    // its own on 127.0.0.1 (-v shows the exchange: the Host header names
    // it); the page's template is in the script's __DATA__, which
    // Mojo::Loader reads as a file.
    {"example_mojo_lite_page", "libmojolicious-perl", "mojo_lite.pl", false, {"-x"}, {"get", "-v", "/"}, "", {},
     kHttpExchange, "corpus &amp; &lt;friends&gt;", ""},
    {"example_mojo_lite_json", "libmojolicious-perl", "mojo_lite.pl", false, {"-x"}, {"get", "-v", "/json"}, "", {},
     kHttpExchange, "\"list\":[1,2,3]", ""},
};

// The inputs of every case: tests/build/corpus-inputs, a tar and a zip
// file made from two of its files, all with one modification time (tar
// listings, pod2man and exiftool show it).
std::string make_inputs(const std::string &dir) {
    std::string in = dir + "/inputs";
    zt::RunResult r = zt::run("/bin/cp", {"-a", ZANDREL_CORPUS_INPUTS, in});
    EXPECT_EQ(r.status, 0) << r.err;
    zt::RunOptions at_in;
    at_in.cwd = in;
    r = zt::run("/bin/sh",
                {"-c", "set -e; find . -exec touch -h -d @1700000000 {} +;"
                       "tar --owner=0 --group=0 --numeric-owner -cf sample.tar sample.pod sample.json;"
                       "perl -MIO::Compress::Zip=zip,\\$ZipError -e 'zip [qw(sample.pod sample.json)] => "
                       "q(sample.zip), Time => 1700000000, exTime => [(1700000000) x 3] or die $ZipError';"
                       "touch -d @1700000000 sample.tar sample.zip ."},
                at_in);
    EXPECT_EQ(r.status, 0) << r.err;
    return in;
}

class DebianCorpus : public ::testing::TestWithParam<debian_case> {};

TEST_P(DebianCorpus, BehavesLikePerl) {
    const debian_case &c = GetParam();
    std::string reason;
    if (!bt::sandbox_available(&reason))
        GTEST_SKIP() << reason;
    if (*c.faults && !bt::run_known_faults())
        GTEST_SKIP() << "known fault " << c.faults << " of issue 11 (ZT_CORPUS_ALL=1 runs it)";

    bt::perl_program p;
    std::string program = c.program[0] == '/' ? c.program : bt::examples_dir() + "/" + c.program;
    ASSERT_TRUE(zt::exists(program)) << program << " is missing: scripts/deps.sh installs " << c.package;
    p.script = program;
    p.name = program.substr(program.rfind('/') + 1);
    if (p.name.size() > 3 && p.name.compare(p.name.size() - 3, 3, ".pl") == 0)
        p.name.erase(p.name.size() - 3);
    p.dot_slash = c.dot_slash;
    p.build_args = c.build_args;
    p.run_args = c.run_args;
    p.stdin_file = c.stdin_file;
    p.outputs = c.outputs;
    p.normalise = c.normalise;
    /* Older Mojolicious writes HTTP headers in its hash's order, which perl
       chooses anew for every run. */
    p.sort_header_lines = c.normalise == kHttpExchange;

    zt::TempDir tmp;
    chmod(tmp.path().c_str(), 0755);  // the runs' user reaches its work directory
    p.inputs = make_inputs(tmp.path());

    bt::perl_comparison r = bt::compare_with_perl(p, tmp.path());
    bt::print_result_line(c.name, c.package, c.build_args, c.faults, r);

    // The reference did its work, so that two runs failing alike do not pass.
    std::string perl_said = r.perl.result.out + r.perl.result.err;
    if (*c.perl_shows) {
        EXPECT_NE(perl_said.find(c.perl_shows), std::string::npos)
            << "perl's output lacks \"" << c.perl_shows << "\":\n" << perl_said;
    }
    ASSERT_TRUE(r.built) << r.build_err;
    EXPECT_EQ(r.exe.result.out, r.perl.result.out);
    EXPECT_EQ(r.exe.result.err, r.perl.result.err);
    EXPECT_EQ(r.exe.result.status, r.perl.result.status);
    EXPECT_EQ(r.exe.result.signal, r.perl.result.signal);
    EXPECT_EQ(r.exe.outputs, r.perl.outputs);
    for (const std::string &f : c.outputs)
        EXPECT_EQ(r.perl.outputs.count(f), 1u) << "perl wrote no " << f;
}

INSTANTIATE_TEST_SUITE_P(Debian, DebianCorpus, ::testing::ValuesIn(corpus),
                         [](const ::testing::TestParamInfo<debian_case> &info) { return info.param.name; });

}  // namespace
