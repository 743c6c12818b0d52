// The tool's one option parser, against a table of the command-line forms
// every command accepts: combined short options, attached and separate
// values, long options with '=' or a separate value, unambiguous
// abbreviations, and "--" ending the options (as operands or as a tail).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace {

// Checks a command-line parser by turning everything it reports into one short text and comparing
// that with an expected string. One table of options is used in two ways: with "--" collecting the
// rest as a tail, and with its last row replaced so that the rest become operands. The helper
// parse builds an argv, captures both output streams and records each reported argument in order,
// together with the returned status. The tests then cover accepted forms, refused lines and help,
// so a wrong order, a lost value or stray output shows up as a mismatch.
enum { opt_output = 1, opt_verbose, opt_trace, opt_debug, opt_no_bundle, opt_no_scan, opt_no_scan_deep, opt_lib };

// The three names beginning "no-" overlap on purpose: "--no-b" picks one, "--no" fits all three,
// and "no-scan" is itself a prefix of "no-scan-deep". The ambiguity message is expected to list
// them in this row order. The row for "--" must stay last, because operand_rows replaces the last
// element.
const tool_option rows[] = {
    with_value(opt_output, 'o', "output", "FILE", "where to write"),
    flag(opt_verbose, 'v', "verbose", "say more"),
    flag(opt_trace, 'x', "trace-run", "run it once"),
    optional_value(opt_debug, "debug", "OPTS", "under the debugger"),
    flag(opt_no_bundle, 0, "no-bundle", "leave it out"),
    flag(opt_no_scan, 0, "no-scan", "do not scan"),
    flag(opt_no_scan_deep, 0, "no-scan-deep", "do not scan deeply"),
    with_value(opt_lib, 'I', "lib", "DIR", "look here"),
    help_option(),
    tail_after_end("the arguments of the run"),
};
const command_syntax with_tail = {"try", "ARGS", "", rows, sizeof rows / sizeof rows[0], nullptr};

// The same options where "--" makes the rest operands.
std::vector<tool_option> operand_rows() {
    std::vector<tool_option> r(std::begin(rows), std::end(rows));
    r.back() = end_of_options("the rest are operands");
    return r;
}

// Gives the short letter where an option has one and the long name otherwise, so expected strings
// read the same whichever spelling was used. An id outside the list becomes "?", which no expected
// string contains.
const char *name_of(int id) {
    switch (id) {
    case arg_operand: return "arg";
    case opt_tail: return "tail";
    case opt_output: return "o";
    case opt_verbose: return "v";
    case opt_trace: return "x";
    case opt_debug: return "debug";
    case opt_no_bundle: return "no-bundle";
    case opt_no_scan: return "no-scan";
    case opt_no_scan_deep: return "no-scan-deep";
    case opt_lib: return "I";
    }
    return "?";
}

struct outcome {
    // Empty when the whole line was read without fault, 1 after an error, 0 after help.
    std::optional<int> status;
    std::string taken;  // what the command saw: "v x o=FILE arg=a tail[p,q]"
    std::string out, err;
};

// Runs the parser over args as a command's argv (after its name). The
// command refuses the operand "refused" with an error line of its own.
outcome parse(const command_syntax &syntax, std::vector<std::string> args) {
    // Must come before the pointers are taken below: inserting can move the strings and leave
    // earlier pointers dangling.
    args.insert(args.begin(), syntax.name);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    // The terminating null is not counted in the argc passed below, which is args.size().
    argv.push_back(nullptr);
    outcome o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o.status = read_command_line(syntax, (int)args.size(), argv.data(), [&](const parsed_arg &a) {
        if (a.id == arg_operand && std::string(a.value) == "refused") {
            fputs("zandrel: the command refuses it\n", stderr);
            // Returns before anything is appended, so a refused operand never appears in taken.
            return false;
        }
        if (!o.taken.empty()) o.taken += ' ';
        o.taken += name_of(a.id);
        if (a.id == opt_tail) {
            o.taken += '[';
            // Commas go only between elements: two arguments p and q give "tail[p,q]", and an
            // empty tail gives "tail[]".
            for (int i = 0; i < a.tail_count; ++i) o.taken += (i ? "," : "") + std::string(a.tail[i]);
            o.taken += ']';
        } else if (a.value) {
            // Testing the pointer rather than the length keeps "--debug" (no value, "debug") apart
            // from "--debug=" (empty value, "debug=").
            o.taken += '=' + std::string(a.value);
        }
        return true;
    });
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

TEST(OptionParser, AcceptsTheGnuForms) {
    struct row {
        std::vector<std::string> args;
        std::string taken;
    } cases[] = {
        {{"-v", "-x"}, "v x"},
        {{"-vx"}, "v x"},
        {{"-vxoFILE"}, "v x o=FILE"},
        {{"-vo", "FILE"}, "v o=FILE"},
        {{"-oFILE"}, "o=FILE"},
        {{"-o", "FILE"}, "o=FILE"},
        {{"-o", "-v"}, "o=-v"},
        {{"--output", "-v"}, "o=-v"},
        {{"-o", "--", "x"}, "o=-- arg=x"},  // a value "--" ends nothing
        {{"--output", "--", "-v"}, "o=-- v"},
        {{"-o", ""}, "o="},
        {{"--output=FILE"}, "o=FILE"},
        {{"--output=a=b"}, "o=a=b"},
        {{"--output", "FILE"}, "o=FILE"},
        {{"--output="}, "o="},
        {{"--out", "FILE"}, "o=FILE"},
        {{"--o=FILE"}, "o=FILE"},
        {{"--tr"}, "x"},
        {{"--no-b"}, "no-bundle"},
        {{"--no-scan"}, "no-scan"},  // exact, although --no-scan-deep begins with it too
        {{"--no-scan-"}, "no-scan-deep"},
        {{"--debug"}, "debug"},
        {{"--debug=NonStop=1"}, "debug=NonStop=1"},
        {{"--debug="}, "debug="},
        {{"--debug", "x"}, "debug arg=x"},
        {{"script", "-v", "other", "-I", "lib"}, "arg=script v arg=other I=lib"},
        {{"-"}, "arg=-"},
        {{""}, "arg="},
        {{"-v", "--", "-x", "--", "a"}, "v tail[-x,--,a]"},
        {{"--"}, "tail[]"},
        {{}, ""},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        outcome o = parse(with_tail, c.args);
        EXPECT_FALSE(o.status.has_value()) << *o.status;
        EXPECT_EQ(o.taken, c.taken);
        EXPECT_EQ(o.out + o.err, "");
    }
}

TEST(OptionParser, EndOfOptionsMakesTheRestOperands) {
    std::vector<tool_option> r = operand_rows();
    command_syntax syntax = {"try", "ARGS", "", r.data(), r.size(), nullptr};
    outcome o = parse(syntax, {"-v", "--", "-x", "--", "--output=a", "-"});
    EXPECT_FALSE(o.status.has_value());
    EXPECT_EQ(o.taken, "v arg=-x arg=-- arg=--output=a arg=-");
    o = parse(syntax, {"a", "-v", "--"});
    EXPECT_FALSE(o.status.has_value());
    EXPECT_EQ(o.taken, "arg=a v");
    o = parse(syntax, {"--", "a", "refused", "b"});
    EXPECT_EQ(o.status, std::optional<int>(1));
    EXPECT_EQ(o.taken, "arg=a");
}

// POSIXLY_CORRECT asks a GNU parser to stop at the first operand; the
// tool's commands read options after operands all the same.
TEST(OptionParser, OptionsAfterOperandsUnderPosixlyCorrect) {
    const char *was = getenv("POSIXLY_CORRECT");
    std::string saved = was ? was : "";
    setenv("POSIXLY_CORRECT", "1", 1);
    outcome o = parse(with_tail, {"script", "-v", "other", "--out", "F", "--", "-x"});
    if (was)
        setenv("POSIXLY_CORRECT", saved.c_str(), 1);
    else
        unsetenv("POSIXLY_CORRECT");
    EXPECT_FALSE(o.status.has_value());
    EXPECT_EQ(o.taken, "arg=script v arg=other o=F tail[-x]");
}

// Each reading starts afresh, also after one that stopped inside a
// combination of short options or inside a long command line.
TEST(OptionParser, EveryReadingStartsAfresh) {
    outcome o = parse(with_tail, {"a", "b", "-hvx"});
    EXPECT_EQ(o.status, std::optional<int>(0));
    EXPECT_EQ(o.taken, "arg=a arg=b");
    o = parse(with_tail, {"-x"});
    EXPECT_FALSE(o.status.has_value());
    EXPECT_EQ(o.taken, "x");
    o = parse(with_tail, {"-vqx"});
    EXPECT_EQ(o.status, std::optional<int>(1));
    o = parse(with_tail, {"c", "-v"});
    EXPECT_FALSE(o.status.has_value());
    EXPECT_EQ(o.taken, "arg=c v");
}

// Each bad command line: status 1, nothing on standard output, exactly one
// line on standard error, starting "zandrel: " and holding `line`; what
// came before the fault was taken in order, nothing after it.
TEST(OptionParser, RefusesBadCommandLinesWithOneLine) {
    struct row {
        std::vector<std::string> args;
        std::string line;
        std::string taken;
    } cases[] = {
        {{"--nope"}, "unknown option '--nope' (see zandrel try --help)", ""},
        {{"--nope=3"}, "unknown option '--nope=3'", ""},
        {{"-q"}, "unknown option '-q' (see zandrel try --help)", ""},
        {{"-vq", "-x"}, "unknown option '-q' in '-vq'", "v"},
        {{"---v"}, "unknown option '---v'", ""},
        {{"--no"}, "option '--no' is ambiguous: --no-bundle, --no-scan or --no-scan-deep (see zandrel try --help)", ""},
        {{"-v", "--n"}, "option '--n' is ambiguous", "v"},
        {{"--=x"}, "unknown option '--=x'", ""},
        {{"-o"}, "option '-o' needs a value (see zandrel try --help)", ""},
        {{"-vo"}, "option '-o' needs a value", "v"},
        {{"--output"}, "option '--output' needs a value", ""},
        {{"--out"}, "option '--output' needs a value", ""},
        {{"--verbose=1"}, "option '--verbose' takes no value (see zandrel try --help)", ""},
        {{"--verb=1"}, "option '--verbose' takes no value", ""},
        {{"-v", "refused", "-x"}, "the command refuses it", "v"},
        // letters that mean something in getopt's option string are unknown options here
        {{"-:"}, "unknown option '-:' (see zandrel try --help)", ""},
        {{"-v:"}, "unknown option '-:' in '-v:'", "v"},
        {{"-v-"}, "unknown option '--' in '-v-'", "v"},
        {{"-;"}, "unknown option '-;'", ""},
        {{"-W", "x"}, "unknown option '-W'", ""},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        outcome o = parse(with_tail, c.args);
        EXPECT_EQ(o.status, std::optional<int>(1));
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("zandrel: ", 0), 0u) << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
        EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
        EXPECT_EQ(o.taken, c.taken);
    }
}

// Help ends the reading where it stands: what came before it was taken,
// and a fault after it is not reached.
TEST(OptionParser, HelpStopsTheReadingAndDescribesEveryRow) {
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h", "--nope"}, {"-vh"}, {"--he"}, {"-v", "--help", "-o"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        outcome o = parse(with_tail, args);
        EXPECT_EQ(o.status, std::optional<int>(0));
        EXPECT_EQ(o.err, "");
        // Only the lines starting with "-vh" or "-v" have an option ahead of the help request.
        EXPECT_EQ(o.taken, args[0] == "-vh" || args[0] == "-v" ? "v" : "");
        EXPECT_EQ(o.out.rfind("usage: zandrel try ARGS\n", 0), 0u) << o.out;
        for (const char *row : {"  -o, --output FILE ", "  -v, --verbose ", "  --debug[=OPTS] ", "  -I, --lib DIR ",
                                "  --no-scan-deep ", "  -h, --help ", "  -- "})
            EXPECT_NE(o.out.find(row), std::string::npos) << row << "\n" << o.out;
        EXPECT_NE(o.out.find("--option=VALUE and -oVALUE"), std::string::npos) << o.out;
    }
    // The reverse order: the fault comes first, so it decides the status and no help is printed.
    outcome o = parse(with_tail, {"--nope", "--help"});
    EXPECT_EQ(o.status, std::optional<int>(1));
    EXPECT_EQ(o.out, "");
}

}  // namespace
