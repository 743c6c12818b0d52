// `zandrel build` as a Perl user expects it: failures that end in one
// "zandrel: " line, -x runs that must succeed, the scratch directory gone
// after a signal, -X and -a DIR, the build report, the build cache, several
// programs in one executable, and the installed tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "build/gather.h"
#include "build_test_util.h"
#include "proc.h"
#include "zandrel_perl_build.h"

namespace {

// The tests below drive the built `zandrel` tool as a child process and judge it by exit status,
// exact standard error text, the entry names in the executable and what the built program prints.
// Most of them follow one path: make a temporary directory, build a script into it, then inspect
// or run the result. ExclusionKeepsWhatSomethingElseNeeds is the exception, as it calls
// excluded_entries directly. The cache test depends on the order of its steps, because each one
// works on the cache directory that the step before it left behind.
std::string hello() { return bt::examples_dir() + "/hello.pl"; }
std::string script(const std::string &name) { return bt::scripts_dir() + "/" + name; }

bool has_entry(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Trailing newlines go first, so that "a\nb\n\n" gives "b" and not an empty line. Text without an
// inner newline is returned whole, and empty text gives an empty string.
std::string last_line(const std::string &text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// A build whose cache is its own directory.
zt::RunOptions with_cache(const std::string &dir) {
    zt::RunOptions o;
    // The tool keeps its entries in a "zandrel" directory below this one, which is the path the
    // cache test looks into.
    o.set_env["XDG_CACHE_HOME"] = dir;
    return o;
}

TEST(Conventions, CompileErrorEndsInOneToolLineAndNeverNamesTheTracer) {
    zt::TempDir tmp;
    zt::RunResult r = bt::zandrel({"build", script("missing_module.pl"), "-o", tmp.file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Can't locate No/Such/Module/Anywhere.pm in @INC"), std::string::npos) << r.err;
    // perl's own first line, with the @INC it searched ("@INC contains:",
    // from perl 5.38 on "@INC entries checked:"), word for word.
    zt::RunResult perl = zt::run(ZANDREL_PERL_EXE, {"-c", script("missing_module.pl")});
    // Checks the reference run first: if perl had failed for some other reason, the comparison of
    // first lines below would prove nothing about the @INC message.
    EXPECT_NE(perl.err.find(" @INC"), std::string::npos) << perl.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), perl.err.substr(0, perl.err.find('\n')));
    // The scratch directory's name and the tracer's name are internals of the build, so neither
    // may leak into perl's messages as the user sees them.
    EXPECT_EQ(r.err.find("zandrel-build-"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("zandrel_trace"), std::string::npos) << r.err;
    EXPECT_EQ(last_line(r.err), "zandrel: '" + script("missing_module.pl") +
                                    "' does not compile (perl's messages above)");
    EXPECT_FALSE(zt::exists(tmp.file("out")));
}

TEST(Conventions, DyingTraceRunFailsTheBuildUnlessAllowed) {
    zt::TempDir tmp;
    zt::RunResult r = bt::zandrel({"build", script("dies.pl"), "-x", "-o", tmp.file("out")});
    EXPECT_EQ(r.status, 1);
    // The trace run's standard output passes through to the tool's own, even when the run fails.
    EXPECT_EQ(r.out, "about to die\n");
    EXPECT_NE(r.err.find("stopped on purpose\n"), std::string::npos) << r.err;
    // 255 is the status perl gives a die when neither $! nor $? supplies a nonzero one; the tool
    // has to report it unchanged.
    EXPECT_EQ(last_line(r.err), "zandrel: the trace run (-x) of '" + script("dies.pl") +
                                    "' failed with exit status 255; --trace-run-may-fail builds anyway");
    // This has to be checked before the second build, which writes to the same path.
    EXPECT_FALSE(zt::exists(tmp.file("out")));

    r = bt::zandrel({"build", script("dies.pl"), "-x", "--trace-run-may-fail", "-o", tmp.file("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(zt::exists(tmp.file("out")));
}

// SIGINT, SIGTERM and SIGHUP while perl compiles: the scratch directory is
// gone and the tool ends by that signal.
TEST(Conventions, SignalDuringTheBuildRemovesTheScratchDirectory) {
    for (const char *sig : {"INT", "TERM", "HUP"}) {
        zt::TempDir tmp;
        std::string root = tmp.file("t");
        mkdir(root.c_str(), 0700);
        // The shell starts the build in the background and polls until something appears in the
        // scratch root, for at most 200 rounds of 0.05 s, about 10 s. It then waits 0.3 s more,
        // sends the signal and prints the status that wait reports. The closing ls prints whatever
        // is left in the root. A shell without job control starts background commands with SIGINT
        // ignored, so the INT round passes only if the tool sets its own handling of that signal.
        std::string sh = "\"$1\" build \"$2\" -o \"$3/out\" --no-cache & pid=$!\n"
                         "n=0; while [ -z \"$(ls \"$3/t\")\" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done\n"
                         "sleep 0.3; kill -" + std::string(sig) + " $pid; wait $pid; echo \"status $?\"\n"
                         "ls -A \"$3/t\"\n";
        zt::RunOptions o;
        // The scratch directory is created under TMPDIR, so an empty root of its own makes any
        // leftover visible to ls.
        o.set_env["TMPDIR"] = root;
        o.timeout_seconds = 30;
        zt::RunResult r = zt::run("/bin/sh", {"-c", sh, "sh", zt::bin_dir() + "/zandrel", script("slow_compile.pl"),
                                              tmp.path()}, o);
        int signo = std::string(sig) == "INT" ? SIGINT : std::string(sig) == "TERM" ? SIGTERM : SIGHUP;
        // A shell reports death by signal n as 128 + n: 130 for INT, 143 for TERM, 129 for HUP.
        // Comparing the whole output also proves that ls printed nothing, so the scratch directory
        // is gone.
        EXPECT_EQ(r.out, "status " + std::to_string(128 + signo) + "\n") << sig << ": " << r.out << r.err;
        EXPECT_FALSE(zt::exists(tmp.file("out")));
        sleep(1);  // the compiling perl ends by itself after its sleep
    }
}

TEST(Conventions, ExcludedModuleGoesWithWhatOnlyItNeeds) {
    zt::TempDir tmp;
    std::string exe = tmp.file("exclude");
    // The full build is the control: unless both modules are there without -X, their absence later
    // would say nothing about the exclusion.
    ASSERT_EQ(bt::zandrel({"build", script("exclude.pl"), "-o", tmp.file("full")}).status, 0);
    std::vector<std::string> full = bt::entry_names(tmp.file("full"));
    ASSERT_TRUE(has_entry(full, "lib/Text/Wrap.pm"));
    ASSERT_TRUE(has_entry(full, "lib/Text/Tabs.pm"));

    zt::RunResult r = bt::zandrel({"build", script("exclude.pl"), "-o", exe, "-X", "Text::Wrap"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names = bt::entry_names(exe);
    EXPECT_FALSE(has_entry(names, "lib/Text/Wrap.pm"));
    // Text::Tabs is not named by -X; it goes because only the excluded Text::Wrap brought it in.
    // List::Util and strict have other users and must stay.
    EXPECT_FALSE(has_entry(names, "lib/Text/Tabs.pm"));
    EXPECT_TRUE(has_entry(names, "lib/List/Util.pm"));
    EXPECT_TRUE(has_entry(names, "lib/strict.pm"));
}

// The graph rule behind -X, case by case: (edges, excluded, taken out).
TEST(Conventions, ExclusionKeepsWhatSomethingElseNeeds) {
    // An edge {from, to} says that from needs to, and an empty from stands for the program itself.
    // In "shared", A is excluded but B stays, since the program still reaches it through C. In
    // "cycle through the excluded", the edge from B back to A does not save B, because nothing
    // outside the cycle needs it. In "unknown need stays", A remains although it needs the
    // excluded B.
    struct row {
        const char *name;
        std::vector<std::pair<std::string, std::string>> edges;
        std::set<std::string> excluded, out;
    } rows[] = {
        {"only user", {{"", "A"}, {"A", "B"}}, {"A"}, {"A", "B"}},
        {"shared", {{"", "A"}, {"", "C"}, {"A", "B"}, {"C", "B"}}, {"A"}, {"A"}},
        {"chain", {{"", "A"}, {"A", "B"}, {"B", "C"}}, {"A"}, {"A", "B", "C"}},
        {"needed only by the excluded", {{"A", "B"}, {"", "C"}}, {"A"}, {"A", "B"}},
        {"unknown need stays", {{"", "A"}, {"A", "B"}}, {"B"}, {"B"}},
        {"cycle through the excluded", {{"", "A"}, {"A", "B"}, {"B", "A"}}, {"A"}, {"A", "B"}},
    };
    for (const row &r : rows) {
        // D appears in no edge, and no row expects it to be taken out: an entry without a recorded
        // user is kept, not dropped as unreachable.
        std::set<std::string> entries = {"A", "B", "C", "D"};
        EXPECT_EQ(excluded_entries(entries, r.edges, r.excluded), r.out) << r.name;
    }
}

TEST(Conventions, AddDirectoryAddsItsTreeUnderItsName) {
    zt::TempDir tmp;
    std::string tree = std::string(ZANDREL_CORPUS_INPUTS) + "/tree";
    std::string exe = tmp.file("withtree");
    zt::RunOptions in_inputs;
    // The first -a value is a relative path, so it is only found when the tool runs in the inputs
    // directory.
    in_inputs.cwd = ZANDREL_CORPUS_INPUTS;
    // "./tree/" has to give the entry prefix "tree/", without the leading "./" or a doubled slash,
    // while "data=" replaces the directory's own name. Sample.pm thus appears as both
    // tree/Sample.pm and data/Sample.pm.
    ASSERT_EQ(bt::zandrel({"build", hello(), "-o", exe, "-a", "./tree/", "-a", "data=" + tree}, in_inputs).status, 0);
    std::vector<std::string> names = bt::entry_names(exe);
    for (const char *f : {"Sample.pm", "main.c", "run.sh"}) {
        EXPECT_TRUE(has_entry(names, std::string("tree/") + f)) << f;
        EXPECT_TRUE(has_entry(names, std::string("data/") + f)) << f;
    }
}

TEST(Conventions, VersionAndManualPageComeFromTheTool) {
    zt::RunResult v = bt::zandrel({"--version"});
    EXPECT_EQ(v.status, 0);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(v.out.rfind("zandrel ", 0), 0u) << v.out;
    EXPECT_NE(v.out.find("Perl " ZANDREL_PERL_VERSION ", " ZANDREL_PERL_ARCHNAME), std::string::npos) << v.out;
    // Both other spellings must print exactly what --version prints.
    for (const std::vector<std::string> &other : {std::vector<std::string>{"version"}, {"build", "--version"}}) {
        zt::RunResult r = bt::zandrel(other);
        EXPECT_EQ(r.status, 0) << other.back();
        EXPECT_EQ(r.out, v.out) << other.back();
    }
    std::string man = zt::read_file(zt::bin_dir() + "/zandrel.1");
    EXPECT_EQ(man.rfind(".TH ZANDREL 1", 0), 0u);
    EXPECT_NE(man.find(".SH \"ZANDREL BUILD\""), std::string::npos);
    for (const char *section : {"EXAMPLES", "ENVIRONMENT", "EXIT STATUS", "FILES", "SEE ALSO"})
        EXPECT_NE(man.find(std::string(".SH ") + section + "\n"), std::string::npos) << section;
    for (const char *variable : {"PERL5LIB", "ZANDREL_OPTS", "ZANDREL_PRUNE_DAYS", "XDG_CACHE_HOME", "TMPDIR"})
        EXPECT_NE(man.find(std::string(".B ") + variable + "\n"), std::string::npos) << variable;
    EXPECT_NE(man.find(".B \\-X, \\-\\-exclude MODULE"), std::string::npos);
    // Every long option that build --help shows is in the page.
    zt::RunResult help = bt::zandrel({"build", "--help"});
    // Walks through the help text from one "--" to the next. For "--no-cache" the name ends at the
    // first character that is neither a lowercase letter nor a hyphen, which gives "no-cache".
    // Moving on by 2 steps over the dashes just handled, so the loop always advances.
    for (size_t at = 0; (at = help.out.find("--", at)) != std::string::npos; at += 2) {
        size_t end = help.out.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
        std::string opt = help.out.substr(at + 2, end - at - 2);
        // Drops a bare "--" and other short matches that are not long option names.
        if (opt.size() < 3)
            continue;
        // The page writes a hyphen as "\-", so "no-cache" has to be looked up as "no\-cache".
        std::string escaped;
        for (char c : opt)
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(man.find("\\-\\-" + escaped), std::string::npos) << opt;
    }
}

// -q leaves the notes out (and the progress line; warnings and errors
// stay), from the command line or from ZANDREL_OPTS, whose words come
// before the command line's own.
TEST(Conventions, QuietLeavesNotesOutAndDefaultOptionsComeFirst) {
    zt::TempDir tmp;
    // This local name hides the helper function script() for the rest of the test.
    std::string script = tmp.file("switch.pl");
    // The -l switch is there to provoke a note on an otherwise clean build, so that there is
    // something for -q to silence.
    zt::write_file(script, "#!/usr/bin/perl -l\nprint 'switched';\n");
    const std::string note = "zandrel: note: the #! switch -l is not carried into the executable\n";
    // The rows cover both sources of options and their mix. A ZANDREL_OPTS of blanks must count as
    // no words at all, not as an empty argument. -q from the variable must clash with -v from the
    // command line just as if both had been typed.
    struct row {
        const char *what;
        std::vector<std::string> args;
        const char *opts;  // ZANDREL_OPTS, nullptr: unset
        int status;
        std::string err;
    } rows[] = {
        {"plain", {}, nullptr, 0, note},
        {"-q", {"-q"}, nullptr, 0, ""},
        {"--quiet", {"--quiet"}, nullptr, 0, ""},
        {"ZANDREL_OPTS=-q", {}, "-q", 0, ""},
        {"ZANDREL_OPTS of blanks", {}, "  \t ", 0, note},
        {"-q with -v", {"-q", "-v"}, nullptr, 1, "zandrel: -q and -v cannot go together\n"},
        {"ZANDREL_OPTS=-q, -v given", {"-v"}, "-q", 1, "zandrel: -q and -v cannot go together\n"},
        {"a bad default option", {}, "--no-such", 1,
         "zandrel: unknown option '--no-such' (see zandrel build --help)\n"},
    };
    for (const row &r : rows) {
        std::vector<std::string> args = {"build", script, "-o", tmp.file("out")};
        args.insert(args.end(), r.args.begin(), r.args.end());
        zt::RunOptions o;
        // With nullptr the variable is removed from the child's environment, so a value set by
        // whoever runs the tests cannot change the "plain" row.
        if (r.opts)
            o.set_env["ZANDREL_OPTS"] = r.opts;
        else
            o.unset_env.push_back("ZANDREL_OPTS");
        zt::RunResult b = bt::zandrel(args, o);
        EXPECT_EQ(b.status, r.status) << r.what << ": " << b.err;
        // The whole of standard error is compared, so a quiet build has to print nothing there and
        // a failing one nothing but its single line.
        EXPECT_EQ(b.err, r.err) << r.what;
    }
}

// The report names a reason for every entry, in the file that --report
// writes and in the copy the executable carries (zandrel info --json).
TEST(Report, EveryEntryHasAReasonInBothReports) {
    zt::TempDir tmp;
    std::string exe = tmp.file("xml");
    // The xml example brings in a shared library and -a adds a data file, so the reasons are
    // checked for more kinds of entry than modules.
    ASSERT_EQ(bt::zandrel({"build", bt::examples_dir() + "/xml.pl", "-o", exe, "--report", tmp.file("r.json"),
                           "-a", hello()}).status, 0);
    zt::RunResult info = bt::zandrel({"info", "--json", exe});
    ASSERT_EQ(info.status, 0) << info.err;
    zt::write_file(tmp.file("info.json"), info.out);
    std::string names;
    for (const std::string &n : bt::entry_names(exe))
        names += n + "\n";
    zt::write_file(tmp.file("names"), names);
    // The script prints a line for each mismatch it finds: an entry without a reason, a differing
    // number of names, or a stored size on which the two reports disagree. Only the last three
    // lines are expected, so any mismatch breaks the comparison of the output. *REPORT is left out
    // of the size check.
    const char *check = R"(
        use strict; use JSON::PP;
        my ($report, $info, $names) = @ARGV;
        sub slurp { open my $f, '<', $_[0] or die "$_[0]: $!"; local $/; <$f> }
        my $r = decode_json(slurp($report));
        my $i = decode_json(slurp($info));
        my @names = split /\n/, slurp($names);
        for my $rep ([file => $r], [stored => $i->{report}]) {
            my ($label, $x) = @$rep;
            my %why = map { $_->{name} => $_->{reason} } @{$x->{entries}};
            for my $n (@names) { print "$label: no reason for $n\n" unless length($why{$n} // '') }
            print "$label: ", scalar(keys %why), " reasons for ", scalar(@names), " entries\n" if keys %why != @names;
        }
        my %stored = map { $_->{name} => $_->{stored} } @{$i->{entries}};
        for my $e (@{$r->{entries}}) {
            next if $e->{name} eq '*REPORT';
            print "stored size of $e->{name} differs\n" unless $e->{stored} == $stored{$e->{name}};
        }
        my %why = map { $_->{name} => $_->{reason} } @{$r->{entries}};
        print "shlib reason: $why{'shlib/libxml2.so.2'}\n";
        print "data reason: $why{'hello.pl'}\n" if 0;
        print "inputs: @{$r->{inputs}{scripts}}\n";
        print "size: $i->{size}\n";
    )";
    zt::RunResult r = zt::run("/usr/bin/perl", {"-e", check, tmp.file("r.json"), tmp.file("info.json"),
                                                tmp.file("names")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The size that info gives must equal the length of the executable as read from disk.
    EXPECT_EQ(r.out, "shlib reason: linked by lib/auto/XML/LibXML/LibXML.so\n"
                     "inputs: " + bt::examples_dir() + "/xml.pl\n"
                     "size: " + std::to_string(zt::read_file(exe).size()) + "\n");
}

// An entry's name is bytes: a byte outside UTF-8 (a lone 0xE9, the encoded
// surrogate ED A0 80) is written as the character of the same value
// (\u00XX), UTF-8 as itself, so that both reports are JSON in strict UTF-8
// and read back as the same name.
TEST(Report, NamesOfAnyBytesAreStrictJsonInBothReports) {
    zt::TempDir tmp;
    // Mixes bytes that are not UTF-8 (E9 alone, ED A0 80) with characters JSON must escape (quote,
    // backslash, tab), a DEL, and valid sequences of two and four bytes.
    const std::string name = "odd/na\xE9\"q\\\t\x7F\xED\xA0\x80 \xC3\xA9\xF0\x9F\x98\x80";
    std::string exe = tmp.file("odd");
    ASSERT_EQ(bt::zandrel({"build", hello(), "-o", exe, "--report", tmp.file("r.json"), "-a", name + "=" + hello()})
                  .status,
              0);
    zt::RunResult info = bt::zandrel({"info", "--json", exe});
    ASSERT_EQ(info.status, 0) << info.err;
    zt::write_file(tmp.file("info.json"), info.out);
    const std::string report = zt::read_file(tmp.file("r.json"));
    EXPECT_NE(report.find("{\"name\": \"odd/na\\u00e9\\\"q\\\\\\t\\u007f\\u00ed\\u00a0\\u0080 \xC3\xA9\xF0\x9F\x98\x80\""),
              std::string::npos)
        << report;
    // FB_CROAK makes the decoding die on any malformed UTF-8, which fails the status check below.
    // The info output holds the report under "report" and the report file is the report itself,
    // hence the fallback to $j. In $want, U+00E9 occurs twice: once from the lone byte E9 and once
    // from C3 A9.
    const char *check = R"(
        use strict; use Encode; use JSON::PP;
        sub slurp { open my $f, '<:raw', $_[0] or die "$_[0]: $!"; local $/; <$f> }
        my $want = "odd/na\x{e9}\"q\\\t\x{7f}\x{ed}\x{a0}\x{80} \x{e9}\x{1f600}";
        for my $file (@ARGV) {
            my $text = decode('UTF-8', slurp($file), Encode::FB_CROAK);
            my $j = JSON::PP->new->decode($text);
            my $r = $j->{report} // $j;
            my @hits = grep { $_->{name} eq $want } @{$r->{entries}};
            my @data = grep { $_->{name} eq $want } @{$r->{inputs}{data_files}};
            print "$file: ", scalar(@hits), " entry, ", scalar(@data), " data file\n";
        }
    )";
    zt::RunResult r = zt::run("/usr/bin/perl", {"-e", check, tmp.file("r.json"), tmp.file("info.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, tmp.file("r.json") + ": 1 entry, 1 data file\n" + tmp.file("info.json") + ": 1 entry, 1 data file\n");
}

// A rebuild reads the cache and writes the same bytes; an entry that is
// damaged, or another user's, or one that claims another content, is
// never trusted: the build gives the same bytes and writes the entry anew.
TEST(Cache, RebuildIsByteIdenticalAndBadEntriesAreIgnored) {
    zt::TempDir tmp;
    std::string cache = tmp.file("cache");
    std::string program = bt::examples_dir() + "/core_xs.pl";
    ASSERT_EQ(bt::zandrel({"build", program, "-o", tmp.file("first")}, with_cache(cache)).status, 0);
    std::string first = zt::read_file(tmp.file("first"));
    std::string dir = cache + "/zandrel";
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A snapshot of the names, compared after the rebuild to show that it added and removed no
    // entry.
    std::vector<std::string> entries = bt::list_dir(dir);
    // Lists the directory anew on each call, so it also sees entries that later builds have
    // rewritten.
    auto with_prefix = [&](const std::string &p) {
        std::vector<std::string> out;
        for (const std::string &e : bt::list_dir(dir))
            if (e.compare(0, p.size(), p) == 0)
                out.push_back(dir + "/" + e);
        return out;
    };
    // Later code takes element [0] as the one archive entry, so exactly one has to exist here.
    ASSERT_EQ(with_prefix("archive-").size(), 1u);
    ASSERT_FALSE(with_prefix("scan-").empty());
    ASSERT_FALSE(with_prefix("ldd-").empty());
    ASSERT_FALSE(with_prefix("stored-").empty());  // the interpreter library's compressed form

    ASSERT_EQ(bt::zandrel({"build", program, "-o", tmp.file("again")}, with_cache(cache)).status, 0);
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
    // executables.
    EXPECT_TRUE(zt::read_file(tmp.file("again")) == first) << "the rebuild differs";
    EXPECT_EQ(bt::list_dir(dir), entries);

    // Another archive's bytes, wrapped as a valid entry for this key.
    ASSERT_EQ(bt::zandrel({"build", hello(), "-o", tmp.file("hello"), "--no-cache"}).status, 0);
    std::string archive_entry = with_prefix("archive-")[0];
    // 8 is the length of "archive-"; what follows it in the file name is the key that the entry's
    // header has to repeat.
    std::string key = archive_entry.substr(archive_entry.rfind("archive-") + 8);
    std::string hello_bytes = zt::read_file(tmp.file("hello"));
    std::string good = zt::read_file(archive_entry);
    // Builds an entry in the cache's own format: a header line with kind and key, the payload,
    // then "end " and the MD5 of everything before it. md5sum prints the 32 hex digits first, so
    // the rest of its line is cut off. With right_sum false the sum is taken over one extra byte,
    // and so cannot fit the body.
    auto forge_entry = [&](const std::string &kind, const std::string &entry_key, const std::string &payload,
                           bool right_sum) {
        std::string body = "zandrel-cache 1 " + kind + " " + entry_key + "\n" + payload;
        zt::RunResult sum = zt::run("/usr/bin/md5sum", {}, [&] {
            zt::RunOptions o;
            o.stdin_data = right_sum ? body : body + "x";
            return o;
        }());
        return body + "end " + sum.out.substr(0, 32) + "\n";
    };
    auto forge = [&](const std::string &payload, bool right_sum) { return forge_entry("archive", key, payload, right_sum); };
    // The payload is the archive of a different program, so a build that accepted it would differ
    // from the first one.
    std::string other = hello_bytes.substr(0, hello_bytes.size() - 12);  // no trailer: the archive only
    // An owner of 0 stands for the user running the test, not for root. The last two rows carry a
    // correct checksum and the right key, so only the owner or the mode can give them away.
    struct bad {
        const char *name;
        std::string content;
        uid_t owner;
        mode_t mode;
    } bads[] = {
        {"damaged", good.substr(0, good.size() / 2) + "x" + good.substr(good.size() / 2 + 1), 0, 0600},
        {"cut short", good.substr(0, good.size() - 100), 0, 0600},
        {"wrong checksum", forge(other, false), 0, 0600},
        {"another user's", forge(other, true), 4242, 0600},
        {"open to others", forge(other, true), 0, 0644},
    };
    for (const bad &b : bads) {
        zt::write_file(archive_entry, b.content);
        ASSERT_EQ(chmod(archive_entry.c_str(), b.mode), 0);
        // Giving the file to uid 4242 needs the privilege to change owners, so without it this
        // assertion stops the test. A group of -1 leaves the group as it is.
        ASSERT_EQ(lchown(archive_entry.c_str(), b.owner == 0 ? geteuid() : b.owner, (gid_t)-1), 0);
        // The scan and stored entries are overwritten too; otherwise the build could fall back on
        // good ones after rejecting the archive, and their own checks would go untested.
        for (const std::string &scan : with_prefix("scan-"))
            zt::write_file(scan, b.content);
        for (const std::string &stored : with_prefix("stored-"))
            zt::write_file(stored, b.content);
        ASSERT_EQ(bt::zandrel({"build", program, "-o", tmp.file("out")}, with_cache(cache)).status, 0) << b.name;
        EXPECT_TRUE(zt::read_file(tmp.file("out")) == first) << b.name;
        // lstat looks at the entry itself, so a symbolic link in its place would not pass for the
        // file it points to.
        ASSERT_EQ(lstat(archive_entry.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid()) << b.name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << b.name;
        // The new entry must match the original byte for byte, which also shows that the build
        // produced the same archive again without the cache.
        EXPECT_TRUE(zt::read_file(archive_entry) == good) << b.name << ": the entry was not written anew";
    }

    // A compressed form that is whole and for its key, but is not the
    // form of the file's bytes, is not used either.
    for (const std::string &stored : with_prefix("stored-")) {
        std::string stored_key = stored.substr(stored.rfind("stored-") + 7);
        // Here header, key and checksum are right and only the content is foreign, so the build
        // has to compare the form with the file's real bytes to notice.
        zt::write_file(stored, forge_entry("stored", stored_key, "3\n" + other.substr(0, 4096), true));
        ASSERT_EQ(chmod(stored.c_str(), 0600), 0);
    }
    // With the archive entry in place the build could take the finished archive and never look at
    // the stored forms.
    ASSERT_EQ(unlink(archive_entry.c_str()), 0);
    ASSERT_EQ(bt::zandrel({"build", program, "-o", tmp.file("out")}, with_cache(cache)).status, 0);
    EXPECT_TRUE(zt::read_file(tmp.file("out")) == first) << "a forged compressed form was used";

    // A cache directory open to others is not used at all.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    // The build still succeeds, and the note is its only message.
    zt::RunResult r = bt::zandrel({"build", hello(), "-o", tmp.file("h2")}, with_cache(cache));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zandrel: note: no build cache: '" + dir + "' is not a directory private to this user\n");
}

// Two programs in one executable, each run under its name, as the first
// argument, and neither (the list, status 2); here and without Perl.
TEST(Programs, SeveralProgramsInOneExecutable) {
    zt::TempDir tmp;
    std::string exe = tmp.file("tools");
    zt::RunResult b = bt::zandrel({"build", hello(), script("second.pl"), "-o", exe});
    ASSERT_EQ(b.status, 0) << b.err;
    std::vector<std::string> names = bt::entry_names(exe);
    EXPECT_TRUE(has_entry(names, "hello.pl"));
    EXPECT_TRUE(has_entry(names, "second.pl"));
    // Both programs share one copy of a common module instead of carrying one each.
    EXPECT_EQ(std::count(names.begin(), names.end(), "lib/strict.pm"), 1);
    // The executable is reached under two program names in two ways, as a link and as a separate
    // copy, since either may be how a user names it.
    ASSERT_EQ(symlink(exe.c_str(), tmp.file("hello").c_str()), 0);
    zt::write_file(tmp.file("second"), zt::read_file(exe));
    ASSERT_EQ(chmod(tmp.file("second").c_str(), 0755), 0);

    std::string reason;
    bool sandbox = bt::sandbox_available(&reason);
    // The first two cases choose the program by the name it is started under and pass the
    // arguments on untouched. The next two start it as "tools", so the first argument chooses and
    // is removed: "second" sees an empty list. No argument and an unknown name both end in the
    // list with status 2.
    struct run_case {
        std::string exe;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {tmp.file("hello"), {"you"}, 0, "Hello, you!\n"},
        {tmp.file("second"), {"x", "y"}, 0, "second: 9 (x y) as " + tmp.file("second") + "\n"},
        {exe, {"hello", "there"}, 0, "Hello, there!\n"},
        {exe, {"second"}, 0, "second: 9 () as " + exe + "\n"},
        {exe, {}, 2, ""},
        {exe, {"third"}, 2, ""},
    };
    for (const run_case &c : cases) {
        for (bool without_perl : {false, true}) {
            // Without a private mount namespace only the runs that hide Perl are skipped; the
            // ordinary ones still count.
            if (without_perl && !sandbox)
                continue;
            zt::RunResult r = without_perl ? bt::run_without_perl(c.exe, c.args, {}, tmp.file("tmp"))
                                           : bt::run_exe(c.exe, c.args, tmp.file("tmp"));
            std::string label = c.exe + (c.args.empty() ? "" : " " + c.args[0]) + (without_perl ? " (no perl)" : "");
            EXPECT_EQ(r.status, c.status) << label << "\n" << r.err;
            EXPECT_EQ(r.out, c.out) << label;
            if (c.status == 2) {
                // "tools" is the file name of the executable, not the name of a program inside it.
                EXPECT_EQ(r.err, "tools: name a program: start it under one of these names, or give one as the "
                                 "first argument:\n  hello\n  second\n") << label;
            }
        }
    }
}

// Installed into a prefix, the tool builds a program as a user finds it on
// the PATH, from any directory.
TEST(Install, InstalledToolBuildsFromThePath) {
    zt::TempDir tmp;
    std::string prefix = tmp.file("prefix");
    zt::RunResult inst = zt::run("/usr/bin/cmake", {"--install", ZANDREL_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
    for (const char *f : {"bin/zandrel", "lib/zandrel/zandrel-launcher", "share/man/man1/zandrel.1"})
        EXPECT_TRUE(zt::exists(prefix + "/" + f)) << f;
    std::string work = tmp.file("work");
    mkdir(work.c_str(), 0755);
    // The script is copied so that the build runs in a directory that has nothing to do with the
    // source tree.
    zt::write_file(work + "/greet.pl", zt::read_file(hello()));
    zt::RunOptions o;
    o.cwd = work;
    // The installed bin directory comes first, so "zandrel" means the installed tool; the system
    // directories stay for the programs that the build itself calls.
    o.set_env["PATH"] = prefix + "/bin:/usr/bin:/bin";
    o.set_env["XDG_CACHE_HOME"] = tmp.file("cache");
    // Turns off leak reports in case the tools were built with AddressSanitizer, as a report would
    // change the exit status.
    o.set_env["ASAN_OPTIONS"] = "detect_leaks=0";
    o.timeout_seconds = 120;
    // Without -o the output is named after the script, greet.pl giving ./greet. The && makes the
    // status cover both the build and the run.
    zt::RunResult r = zt::run("/bin/sh", {"-c", "zandrel build greet.pl && ./greet installed"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Hello, installed!\n");
}

}  // namespace
