// Programs that load modules or read files by names computed at run time:
// real programs from Debian's packages (and a few short scripts over
// popular CPAN modules, tests/build/scripts/cpan), each built twice, once
// plain (`zandrel build PROGRAM`, what a user tries first) and once with
// -x (the trace run gets the case's arguments), and run where the system's
// Perl is hidden, against `perl PROGRAM` on the same inputs: standard
// output, standard error, the exit status and the files it writes must be
// the same byte for byte.
//
// A mode that fails today names its fault in plain_fault or x_fault and is
// skipped; ZT_CORPUS_ALL=1 runs it anyway, and tests/build/debian-corpus.sh
// tables every case of both modes that way, with the counts
// "plain: N of M, -x: K of M".
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "build_test_util.h"
#include "limited_run.h"
#include "proc.h"

namespace {

struct runtime_case {
    const char *name;                     // test name (the mode is appended)
    const char *package;                  // the Debian package of the program
    const char *program;                  // the installed program, or cpan/NAME (tests/build/scripts/cpan)
    std::vector<std::string> run_args;    // the program's arguments (inputs under in/)
    const char *stdin_file;               // under in/, fed to standard input ("" = none)
    std::vector<std::string> outputs;     // files it writes, compared too
    std::map<std::string, std::string> env;                      // variables of the runs beside the fixed ones
    std::vector<std::pair<std::string, std::string>> normalise;  // what differs from run to run
    bool fails_under_perl;                // exits non-zero under perl too (the trace run may fail)
    const char *perl_shows;               // a text the reference run prints: it did its work
    const char *plain_fault;              // why the plain build fails today ("" = it passes)
    const char *x_fault;                  // why the -x build fails today ("" = it passes)
};

struct runtime_mode {
    const runtime_case *c;
    bool trace;  // the -x build
};

void PrintTo(const runtime_mode &m, std::ostream *os) { *os << m.c->name << (m.trace ? "_x" : "_plain"); }

// One request through Plack's CGI handler, from the environment.
const std::map<std::string, std::string> kCgiRequest = {
    {"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", ""},         {"PATH_INFO", "/corpus"},
    {"SERVER_NAME", "localhost"}, {"SERVER_PORT", "80"}, {"SERVER_PROTOCOL", "HTTP/1.0"}};

// What differs between two HTTP exchanges: the server's port and the dates.
const std::vector<std::pair<std::string, std::string>> kHttpDates = {
    {"Host: 127\\.0\\.0\\.1:\\d+", "Host: 127.0.0.1:(port)"}, {"Date: [^\\n]*", "Date: (date)"}};

// What differs between two runs of Starman: the time, its pid and its port.
// A worker that is in accept() when the server closes says so, or not, as
// the shutdown races (under perl as much as packed): that line is left out.
const std::vector<std::pair<std::string, std::string>> kStarmanLog = {
    {"\\d{4}/\\d\\d/\\d\\d-\\d\\d:\\d\\d:\\d\\d", "(time)"}, {"pid\\(\\d+\\)", "pid(N)"}, {"port \\d+", "port (port)"},
    {"Accept failed with \\d+ tries left: [^\\n]*\\n", ""}};

const runtime_case corpus[] = {
    // Plack::Runner loads the handler (-s) and the middleware the app
    // enables by name; the app is a file that plackup reads at run time.
    {"plackup_cgi", "libplack-perl", "/usr/bin/plackup", {"-E", "deployment", "-s", "CGI", "in/app.psgi"}, "", {},
     kCgiRequest, {}, false, "X-Framework: corpus",
     "Plack::Loader and the handler, loaded by name, left out",
     ""},
    // The same with a Dancer2 application: its serializer and logger
    // engines are classes named in the app.
    {"plackup_dancer2", "libdancer2-perl", "/usr/bin/plackup", {"-E", "deployment", "-s", "CGI", "in/dancer2.psgi"},
     "", {}, kCgiRequest, {}, false, "{\"served\":[\"/corpus\",\"by\",\"dancer2\"]}",
     "Plack::Loader and the handler, loaded by name, left out; the app is read at run time",
     ""},
    // Its skeleton files come from the distribution's share directory.
    {"dancer2_gen", "libdancer2-perl", "/usr/bin/dancer2", {"gen", "-a", "Hello"}, "",
     {"Hello/lib/Hello.pm", "Hello/config.yml", "Hello/bin/app.psgi", "Hello/views/index.tt"}, {}, {}, false,
     "+ Hello/lib/Hello.pm",
     "",
     ""},
    {"dancer2_version", "libdancer2-perl", "/usr/bin/dancer2", {"version"}, "", {}, {}, {}, false, "Dancer2 0.",
     "", ""},
    // Dpkg::Changelog::Parse loads the parser of the changelog's format by
    // name, Dpkg::Vendor the vendor's class.
    {"dpkg_parsechangelog", "dpkg-dev", "/usr/bin/dpkg-parsechangelog", {"-l", "in/changelog"}, "", {}, {}, {},
     false, "Closes: 123456", "", ""},
    {"dpkg_parsechangelog_all", "dpkg-dev", "/usr/bin/dpkg-parsechangelog",
     {"-l", "in/changelog", "--format", "rfc822", "--all"}, "", {}, {}, {}, false, "Version: 1.1-1",
     "",
     ""},
    {"dpkg_vendor", "dpkg-dev", "/usr/bin/dpkg-vendor", {"--query", "vendor"}, "", {}, {}, {}, false, "Debian", "",
     ""},
    {"dpkg_architecture", "dpkg-dev", "/usr/bin/dpkg-architecture", {"-qDEB_HOST_MULTIARCH"}, "", {}, {}, {}, false,
     "-linux-gnu", "", ""},
    {"dpkg_buildflags", "dpkg-dev", "/usr/bin/dpkg-buildflags", {"--get", "CFLAGS"}, "", {}, {}, {}, false,
     "-fstack-protector-strong",
     "",
     ""},
    {"dpkg_checkbuilddeps", "dpkg-dev", "/usr/bin/dpkg-checkbuilddeps", {"in/control"}, "", {}, {}, {}, true,
     "zandrel-no-such-package", "", ""},
    {"dpkg_mergechangelogs", "dpkg-dev", "/usr/bin/dpkg-mergechangelogs",
     {"in/changelog", "in/changelog.ours", "in/changelog.theirs"}, "", {}, {}, {}, false, "hello (1.3-1)", "", ""},
    // Requires its parser (a .pl file) from a directory it adds to @INC
    // at run time.
    {"grog", "groff-base", "/usr/bin/grog", {"in/sample.man"}, "", {}, {}, {}, false, "-t -man in/sample.man",
     "",
     ""},
    // Template::Config loads the parser, provider and plugins by name.
    {"tpage", "libtemplate-perl", "/usr/bin/tpage", {"--define", "name=World", "in/hello.tt"}, "", {}, {}, {}, false,
     "HELLO, World!", "", ""},
    // LWP::Protocol loads the scheme's class by name.
    {"lwp_get_data", "libwww-perl", "/usr/bin/GET", {"data:,hello%20world"}, "", {}, {}, {}, false, "hello world", "",
     ""},
    {"lwp_dump", "libwww-perl", "/usr/bin/lwp-dump", {"data:text/plain,hello"}, "", {}, {}, kHttpDates, false,
     "Content-Type: text/plain", "", ""},
    {"lwp_download", "libwww-perl", "/usr/bin/lwp-download", {"data:text/plain,hello", "out.txt"}, "", {"out.txt"},
     {}, {}, false, "5 bytes received", "", ""},
    {"colordiff", "colordiff", "/usr/bin/colordiff", {"in/a.txt", "in/b.txt"}, "", {}, {}, {}, true, "line 2", "",
     ""},
    {"markdown", "libtext-markdown-perl", "/usr/bin/markdown", {"in/sample.md"}, "", {}, {}, {}, false,
     "<em>emphasis</em>", "", ""},
    {"pod2markdown", "libpod-markdown-perl", "/usr/bin/pod2markdown", {"in/sample.pod"}, "", {}, {}, {}, false,
     "# SYNOPSIS", "", ""},
    {"xml_pp", "xml-twig-tools", "/usr/bin/xml_pp", {"in/sample.xml"}, "", {}, {}, {}, false, "    <b>two</b>", "",
     ""},
    {"xml_grep", "xml-twig-tools", "/usr/bin/xml_grep", {"--nowrap", "--cond", "item[@id=\"2\"]", "in/sample.xml"},
     "", {}, {}, {}, false, "<item id=\"2\"><b>two</b></item>", "", ""},
    // The cow is Perl code that cowsay reads from its own directory.
    {"cowsay", "cowsay", "/usr/games/cowsay", {"-f", "tux", "moo"}, "", {}, {}, {}, false, "< moo >", "", ""},
    {"rename", "rename", "/usr/bin/rename", {"-n", "s/\\.txt$/.text/", "in/a.txt", "in/b.txt"}, "", {}, {}, {},
     false, "rename(in/a.txt, in/a.text)", "", ""},
    {"parallel", "parallel", "/usr/bin/parallel", {"--will-cite", "-k", "echo", "job", ":::", "a", "b", "c"}, "", {},
     {}, {}, false, "job c",
     "starts `perl` by name from PATH, which has none where Perl is hidden",
     "starts `perl` by name from PATH, which has none where Perl is hidden"},
    {"ts", "moreutils", "/usr/bin/ts", {"[x]"}, "a.txt", {}, {}, {}, false, "[x] line two", "", ""},
    {"chronic", "moreutils", "/usr/bin/chronic", {"sh", "-c", "echo out; exit 3"}, "", {}, {}, {}, true, "out", "",
     ""},
    {"zrun", "moreutils", "/usr/bin/zrun", {"cat", "in/a.txt.gz"}, "", {}, {}, {}, false, "line two", "", ""},
    {"licensecheck", "licensecheck", "/usr/bin/licensecheck", {"--copyright", "in/licensed.c"}, "", {}, {}, {}, false,
     "GNU General Public License v2.0 or later", "", ""},
    {"stow", "stow", "/usr/bin/stow", {"-n", "-v", "-d", "in/stow", "-t", "in/target", "hello"}, "", {}, {}, {}, false,
     "LINK: bin => ../stow/hello/bin", "", ""},
    // Locale::Po4a::Chooser loads the format's module by name.
    {"po4a_translate", "po4a", "/usr/bin/po4a-translate",
     {"-f", "pod", "-m", "in/sample.pod", "-p", "in/sample.fr.po", "-l", "out.pod", "-k", "0"}, "", {"out.pod"}, {},
     {}, false, "po4a-translate is deprecated",
     "",
     ""},
    {"pod2html", "perl", "/usr/bin/pod2html", {"--infile=in/sample.pod", "--quiet", "--cachedir=."}, "", {}, {}, {},
     false, "<h1 id=\"NAME\">NAME</h1>", "", ""},
    {"h2xs", "perl", "/usr/bin/h2xs", {"-X", "-A", "-n", "Corpus::Tiny", "-b", "5.36.0", "--skip-ppport"}, "",
     {"Corpus-Tiny/lib/Corpus/Tiny.pm", "Corpus-Tiny/Makefile.PL", "Corpus-Tiny/t/Corpus-Tiny.t"}, {}, {}, false,
     "Writing Corpus-Tiny/Makefile.PL", "", ""},
    {"ptargrep", "perl", "/usr/bin/ptargrep", {"-l", "nested", "in/sample.tar"}, "", {}, {}, {}, false, "sample.json",
     "", ""},
    {"sha3sum", "libdigest-sha3-perl", "/usr/bin/sha3sum", {"-a", "256", "in/sample.pod"}, "", {}, {}, {}, false,
     "  in/sample.pod", "", ""},
    {"crc32", "libarchive-zip-perl", "/usr/bin/crc32", {"in/a.txt"}, "", {}, {}, {}, false, "75f4d78b", "", ""},
    // The output format's module (YAML) is loaded by name.
    {"cpanel_json_xs_yaml", "libcpanel-json-xs-perl", "/usr/bin/cpanel_json_xs", {"-f", "json", "-t", "yaml"},
     "sample.json", {}, {}, {}, false, "nested:",
     "",
     ""},
    // Pod::Wordlist reads its word list from its share directory.
    {"podspell", "libpod-spell-perl", "/usr/bin/podspell", {"in/sample.pod"}, "", {}, {}, {}, false, "Says more", "",
     ""},
    {"podselect", "libpod-parser-perl", "/usr/bin/podselect", {"-section", "SYNOPSIS", "in/sample.pod"}, "", {}, {},
     {}, false, "=head1 SYNOPSIS", "", ""},
    {"l4p_tmpl", "liblog-log4perl-perl", "/usr/bin/l4p-tmpl", {}, "", {}, {}, {}, false,
     "Log::Log4perl::Appender::File", "", ""},
    {"debconf_escape", "debconf", "/usr/bin/debconf-escape", {"-e"}, "a.txt", {}, {}, {}, false, "line one\\nline",
     "", ""},
    {"dbilogstrip", "libdbi-perl", "/usr/bin/dbilogstrip", {}, "dbi-trace.log", {}, {}, {}, false, "HASH(0xN)", "",
     ""},
    // Programs of the first table, with inputs that make them load by name.
    {"prove_formatter", "perl", "/usr/bin/prove", {"--formatter", "TAP::Formatter::File", "in/t/basic.t"}, "", {}, {},
     {{"Files=(\\d+), Tests=(\\d+), +\\d+ wallclock secs \\([^)]*\\)", "Files=$1, Tests=$2, (times)"}}, false,
     "All tests successful.", "", ""},
    {"piconv_shiftjis", "perl", "/usr/bin/piconv", {"-f", "shiftjis", "-t", "utf8", "in/shiftjis.txt"}, "", {}, {},
     {}, false, "\xe3\x81\x93\xe3\x82\x93",
     "",
     ""},
    {"encguess_shiftjis", "perl", "/usr/bin/encguess", {"-s", "shiftjis,euc-jp", "in/shiftjis.txt"}, "", {}, {}, {},
     false, "in/shiftjis.txt",
     "",
     ""},
    {"example_mojo_lite", "libmojolicious-perl", "mojo_lite.pl", {"get", "-v", "/"}, "", {}, {}, kHttpDates, false,
     "corpus &amp; &lt;friends&gt;",
     "",
     ""},
    // Scripts over popular CPAN modules.
    {"cpan_unidecode", "libtext-unidecode-perl", "cpan/unidecode.pl", {}, "", {}, {}, {}, false,
     "Moskva",
     "",
     ""},
    {"cpan_collate_locale", "perl", "cpan/collate_locale.pl", {}, "", {}, {}, {}, false,
     "de__phonebook: Mahler Moeller",
     "Unicode::Collate::Locale's data files (.pl by locale name) left out",
     ""},
    {"cpan_dancer2_app", "libdancer2-perl", "cpan/dancer2_app.pl", {}, "", {}, {}, {}, false,
     "{\"hello\":[\"corpus\",1,2,3]}",
     "",
     ""},
    {"cpan_log4perl", "liblog-log4perl-perl", "cpan/log4perl.pl", {}, "", {}, {}, {}, false,
     "[DEBUG] corpus.main two and two make 4", "", ""},
    {"cpan_email_mime", "libemail-mime-perl", "cpan/email_mime.pl", {}, "", {}, {}, {}, false,
     "Subject (raw): =?UTF-8?B?",
     "",
     ""},
    {"cpan_datetime_zone", "libdatetime-perl", "cpan/datetime_zone.pl", {}, "", {}, {}, {}, false,
     "Dienstag, 14. November 2023", "", ""},
    // The server runs in a forked child; Plack::Loader picks its handler
    // by name there (Standalone, or Starman with its own forked workers).
    {"cpan_plack_test_server", "libplack-perl", "cpan/plack_test_server.pl", {}, "", {}, {}, {}, false,
     "served by a child of the test", "",
     ""},
    {"cpan_plack_test_starman", "starman", "cpan/plack_test_server.pl", {}, "", {}, {{"PLACK_SERVER", "Starman"}},
     kStarmanLog, false, "served by a child of the test", "Plack::Test::Server, picked by name, left out",
     ""},
    {"cpan_mime_types", "libmime-types-perl", "cpan/mime_types.pl", {}, "", {}, {}, {}, false,
     "report.pdf: application/pdf",
     "",
     ""},
};

std::vector<runtime_mode> all_modes() {
    std::vector<runtime_mode> v;
    for (const runtime_case &c : corpus) {
        v.push_back({&c, false});
        v.push_back({&c, true});
    }
    return v;
}

// The inputs of every case: tests/build/corpus-inputs/runtime with the first
// table's sample.pod, sample.json and t/, a tar file and a gzip file made
// from them, an empty directory, all with one modification time.
std::string make_inputs(const std::string &dir) {
    std::string in = dir + "/inputs";
    std::string top = ZANDREL_CORPUS_INPUTS;
    zt::RunResult r = zt::run("/bin/cp", {"-a", top + "/runtime", in});
    EXPECT_EQ(r.status, 0) << r.err;
    r = zt::run("/bin/cp", {"-a", top + "/sample.pod", top + "/sample.json", top + "/t", in});
    EXPECT_EQ(r.status, 0) << r.err;
    zt::RunOptions at_in;
    at_in.cwd = in;
    r = zt::run("/bin/sh",
                {"-c", "set -e; mkdir target; find . -exec touch -h -d @1700000000 {} +;"
                       "tar --owner=0 --group=0 --numeric-owner -cf sample.tar sample.pod sample.json;"
                       "gzip -n -c a.txt >a.txt.gz;"
                       "touch -d @1700000000 sample.tar a.txt.gz ."},
                at_in);
    EXPECT_EQ(r.status, 0) << r.err;
    return in;
}

class RuntimeCorpus : public ::testing::TestWithParam<runtime_mode> {};

TEST_P(RuntimeCorpus, BehavesLikePerl) {
    const runtime_case &c = *GetParam().c;
    const bool trace = GetParam().trace;
    const char *fault = trace ? c.x_fault : c.plain_fault;
    std::string name = std::string(c.name) + (trace ? "_x" : "_plain");
    std::string reason;
    if (!bt::sandbox_available(&reason))
        GTEST_SKIP() << reason;
    if (*fault && !bt::run_known_faults())
        GTEST_SKIP() << "known fault: " << fault << " (ZT_CORPUS_ALL=1 runs it)";

    bt::perl_program p;
    std::string program = c.program;
    if (program.compare(0, 5, "cpan/") == 0)
        program = std::string(ZANDREL_TEST_SCRIPTS_DIR) + "/" + program;
    else if (program[0] != '/')
        program = bt::examples_dir() + "/" + program;
    ASSERT_TRUE(zt::exists(program)) << program << " is missing: scripts/deps.sh installs " << c.package;
    p.script = program;
    p.name = program.substr(program.rfind('/') + 1);
    if (p.name.size() > 3 && p.name.compare(p.name.size() - 3, 3, ".pl") == 0)
        p.name.erase(p.name.size() - 3);
    if (trace) {
        p.build_args = {"-x"};
        if (c.fails_under_perl)
            p.build_args.push_back("--trace-run-may-fail");
    }
    p.run_args = c.run_args;
    p.stdin_file = c.stdin_file;
    p.outputs = c.outputs;
    p.env = c.env;
    p.normalise = c.normalise;
    /* Older Mojolicious writes HTTP headers in its hash's order, which perl
       chooses anew for every run. */
    p.sort_header_lines = c.normalise == kHttpDates;

    zt::TempDir tmp;
    chmod(tmp.path().c_str(), 0755);  // the runs' user reaches its work directory
    p.inputs = make_inputs(tmp.path());

    bt::perl_comparison r = bt::compare_with_perl(p, tmp.path());
    bt::print_result_line(name, c.package, p.build_args, fault, r);

    // The reference did its work, so that two runs failing alike do not pass.
    std::string perl_said = r.perl.result.out + r.perl.result.err;
    if (*c.perl_shows) {
        EXPECT_NE(perl_said.find(c.perl_shows), std::string::npos)
            << "perl's output lacks \"" << c.perl_shows << "\":\n" << perl_said;
    }
    EXPECT_EQ(r.perl.result.status != 0, c.fails_under_perl) << "perl's run: status " << r.perl.result.status;
    ASSERT_TRUE(r.built) << r.build_err;
    EXPECT_EQ(r.exe.result.out, r.perl.result.out);
    EXPECT_EQ(r.exe.result.err, r.perl.result.err);
    EXPECT_EQ(r.exe.result.status, r.perl.result.status);
    EXPECT_EQ(r.exe.result.signal, r.perl.result.signal);
    EXPECT_EQ(r.exe.outputs, r.perl.outputs);
    for (const std::string &f : c.outputs)
        EXPECT_EQ(r.perl.outputs.count(f), 1u) << "perl wrote no " << f;
}

INSTANTIATE_TEST_SUITE_P(Runtime, RuntimeCorpus, ::testing::ValuesIn(all_modes()),
                         [](const ::testing::TestParamInfo<runtime_mode> &info) {
                             return std::string(info.param.c->name) + (info.param.trace ? "_x" : "_plain");
                         });

}  // namespace
