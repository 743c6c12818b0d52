// Whole-process tests of the interpreter host: executables made with the
// real `zandrel pack` from a script, a small setup text and the machine's
// own interpreter library run their script in the real interpreter. Each
// bound script checks its own side and prints what it saw; the harness
// checks the exit status, the output and the files left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bfs.h"
#include "bfs_md5.h"
#include "bfs_writer.h"
#include "proc.h"
#include "bfs_names.h"
#include "zandrel_perl_build.h"

namespace {

const std::string kLibPerl = ZT_LIBPERL;
const char kSetup[] = "$Zandrel::setup = 1;";

std::string tool() { return zt::bin_dir() + "/zandrel"; }

std::string md5_of(const std::string &path) {
    zt::RunResult r = zt::run("/usr/bin/md5sum", {path});
    return r.out.substr(0, 32);
}

const std::string &libperl_md5() {
    static const std::string md5 = md5_of(kLibPerl);
    return md5;
}

bool is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What goes into one bound executable.
struct Bound {
    Bound(std::string text) : script(std::move(text)) {}  // NOLINT: {"text"} reads well
    std::string script;
    std::string script_name = "app.pl";
    std::optional<std::string> setup = std::string(kSetup);
    bool clean = false;
    bool taint = false;
    std::optional<std::string> debug;          // "*DEBUG" text
    bool with_library = true;                  // an interpreter library entry
    std::string library = kLibPerl;            // the file it holds
    bool compress_library = false;             // stored as the build tool likes
    std::optional<std::string> md5;            // checksum entry text; default: the real one
    bool with_md5 = true;
    std::vector<std::pair<std::string, std::string>> entries;  // more entries: name, bytes
    // Clean mode's files on disk, as where memory files do not serve: the
    // launcher is the memory-file test double, which options() tells to
    // refuse them.
    bool files_on_disk = false;
};

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_ = scratch_.file("tmp");
        ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
    }

    // The "*TMPDIR" of every executable, and the temporary root below it.
    const std::string &tmp() const { return tmp_; }
    std::string root() const { return tmp_ + "/zdr-" + std::to_string(geteuid()) + "/"; }
    std::string shared_library(const std::string &md5 = libperl_md5()) const {
        return root() + md5 + "/" BFS_NAME_LIBRARY;
    }

    // Packs bound into scratch/<name> with the real build tool.
    std::string pack(const Bound &bound, const std::string &name = "app") {
        std::string out = scratch_.file(name);
        std::string input = scratch_.file(name + ".in");
        mkdir(input.c_str(), 0700);
        std::vector<std::string> args = {"pack", "-o", out};
        if (bound.files_on_disk) {
            args.push_back("--launcher");
            args.push_back(MEMFILE_DOUBLE_LAUNCHER);
        }
        auto file_entry = [&](const std::string &entry, const std::string &bytes) {
            std::string f = input + "/" + std::to_string(args.size());
            zt::write_file(f, bytes);
            args.push_back(entry + "=" + f);
        };
        args.push_back("--text");
        args.push_back(BFS_NAME_SCRIPTNAME "=" + bound.script_name);
        file_entry(bound.script_name, bound.script);
        args.push_back("--text");
        args.push_back(BFS_NAME_TMPDIR "=" + tmp_);
        if (bound.setup) file_entry(BFS_NAME_SETUP, *bound.setup);
        if (bound.clean) file_entry(BFS_NAME_CLEAN, "");
        if (bound.taint) file_entry(BFS_NAME_TAINT, "");
        if (bound.debug) file_entry(BFS_NAME_DEBUG, *bound.debug);
        if (bound.with_library) {
            args.push_back(BFS_NAME_LIBRARY "=" + bound.library);
            if (!bound.compress_library) {
                args.push_back("--store");
                args.push_back(BFS_NAME_LIBRARY);
            }
        }
        if (bound.with_md5) file_entry(BFS_NAME_LIBRARY_MD5, bound.md5 ? *bound.md5 : libperl_md5());
        for (const auto &e : bound.entries) file_entry(e.first, e.second);
        zt::RunResult r = zt::run(tool(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    static zt::RunOptions options() {
        zt::RunOptions o;
        // The interpreter's own allocations outlive it by design; a preloaded
        // library may stand before the sanitizer's runtime.
        o.set_env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0";
        // Heeded by the memory-file test double only (Bound::files_on_disk).
        o.set_env["ZANDREL_TEST_MEMFILE"] = "none";
        return o;
    }

    zt::RunResult run(const std::string &exe, const std::vector<std::string> &args = {},
                      zt::RunOptions o = options()) {
        return zt::run(exe, args, o);
    }

    zt::TempDir scratch_;
    std::string tmp_;
};

// ---- $0 and @ARGV -----------------------------------------------------------

// Prints $0 and each argument, and compares them with the process's own
// command line.
const char kEchoScript[] = R"PL(
open my $c, '<', '/proc/self/cmdline' or die "cmdline: $!";
my @cmd = split /\0/, do { local $/; <$c> }, -1;
pop @cmd;
print "0=[$0]\n";
print "arg=[$_]\n" for @ARGV;
my $same = $0 eq $cmd[0] && join("\0", @ARGV) eq join("\0", @cmd[1 .. $#cmd]);
print "self=", ($same ? "ok" : "differs"), "\n";
)PL";

TEST_F(Host, DollarZeroAndArgumentsArriveByteForByte) {
    std::string dir = scratch_.file("bin dir 'q' \"dq\" \\b");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string exe = dir + "/my app";
    ASSERT_EQ(rename(pack({kEchoScript}).c_str(), exe.c_str()), 0);

    struct Case {
        std::string argv0;  // "" = the absolute path
        bool in_dir;        // run from the executable's directory
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"", false, {}},
        {"./my app", true, {"-e"}},
        {"it's \"quoted\" \\back\\slash\\ ", false, {"-T"}},
        {"", false, {"--", "-e", "print 1", "", " two  words ", "\\"}},
        {"my app", true, {"--"}},
    };
    // The kernel lays the argument and environment strings end to end, so
    // where argv[0] starts (and whether the interpreter takes the strings
    // after it for $0's area) depends on the environment's size: eight
    // lengths of one variable give every start modulo a word.
    for (const Case &c : cases) {
        for (int pad = 0; pad < 8; pad++) {
            std::string argv0 = c.argv0.empty() ? exe : c.argv0;
            SCOPED_TRACE(argv0 + " (" + std::to_string(pad) + " bytes of padding)");
            zt::RunOptions o = options();
            o.argv0 = argv0;
            o.set_env["ZT_PAD"] = std::string(pad, 'p');
            if (c.in_dir) o.cwd = dir;
            zt::RunResult r = run(exe, c.args, o);
            std::string want = "0=[" + argv0 + "]\n";
            for (const std::string &a : c.args) want += "arg=[" + a + "]\n";
            want += "self=ok\n";
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, want);
            EXPECT_EQ(r.err, "");
        }
    }
}

// Assigning $0 renames the process through the interpreter's copy of the
// argument vector, which must stay valid for the whole run: a shorter and a
// longer name than argv[0], several times over.
TEST_F(Host, AssigningDollarZeroKeepsTheProcessWhole) {
    const char script[] = R"PL(
sub cmdline { open my $c, '<', "/proc/self/cmdline" or die "cmdline: $!"; local $/; (split /\0/, <$c>)[0] }
for my $name ('x', 'a much longer name than the program was started under, ' x 4, 'y' x 3) {
    $0 = $name;
    print $0 eq $name ? "same" : "differs: [$0]", " ", (index($name, cmdline()) == 0 ? "shown" : "not shown: [" . cmdline() . "]"), "\n";
}
)PL";
    std::string exe = pack({script});
    for (const std::string &argv0 : {std::string("a"), exe}) {
        SCOPED_TRACE(argv0);
        zt::RunOptions o = options();
        o.argv0 = argv0;
        zt::RunResult r = run(exe, {"one", "two"}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "same shown\nsame shown\nsame shown\n");
        EXPECT_EQ(r.err, "");
    }
}

// The archive is always the running file's own, whatever argv[0] names: the
// path of another packed executable, a file that does not exist, a file
// that is no executable. argv[0] still becomes $0 and, when absolute,
// Zandrel::exe.
TEST_F(Host, ArgvZeroNeverChoosesTheArchive) {
    std::string mine = pack({"print \"mine 0=[$0] exe=[\", Zandrel::exe(), \"]\\n\";"}, "mine");
    std::string other = pack({"print \"other\\n\";"}, "other");
    std::string text = scratch_.file("text");
    zt::write_file(text, "no executable\n");
    for (const std::string &argv0 : {other, std::string("/nonexistent/x"), text}) {
        SCOPED_TRACE(argv0);
        zt::RunOptions o = options();
        o.argv0 = argv0;
        zt::RunResult r = run(mine, {}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "mine 0=[" + argv0 + "] exe=[" + argv0 + "]\n");
        EXPECT_EQ(r.err, "");
    }
}

// Any argv[0] is $0 byte for byte and never becomes code, in taint mode
// too: line breaks, carriage returns, the word that ends the line $0 is
// read from, and others that mean something to perl.
TEST_F(Host, AnyArgvZeroIsOnlyAName) {
    const std::string injection = "x\nDOLLaR_NULL\n}\nBEGIN { print \"INJECTED\\n\" }\nBEGIN { chop($0 = <<'DOLLaR_NULL');\ny";
    const std::string names[] = {
        injection,
        "two\nlines",
        "ends in a break\n",
        "DOLLaR_NULL",
        "DOLLaR_NULL\r",
        "x\rDOLLaR_NULL\r\n}\rBEGIN { print \"INJECTED\\n\" }\ry",
        "carriage\rreturn",
        "\r",
        "DOLLaR_NULL ",
        " DOLLaR_NULL",
        "__END__",
        "=pod",
        "'",
        "\\",
        "$0 @ARGV %ENV",
        "\xff\xfe latin-1 and \xc3\xa9 UTF-8",
        "\t",
    };
    for (bool taint : {false, true}) {
        for (const std::string &argv0 : names) {
            SCOPED_TRACE(argv0 + (taint ? " (taint)" : ""));
            Bound b{"print \"0=[$0]\\n\";"};
            b.taint = taint;
            zt::RunOptions o = options();
            o.argv0 = argv0;
            zt::RunResult r = run(pack(b), {}, o);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "0=[" + argv0 + "]\n");
            EXPECT_EQ(r.err, "");
        }
    }
}

// ---- $^X: the executable as perl, only through its own link ------------------

// A start runs as perl only through the link that this executable made for
// $^X, named as it made it; a link named perl anywhere else (one beside the
// temporary root, where any user may make one, reached through ".."), the
// same link named through ".", "..", a doubled separator or a relative
// path, a root that is a link, and a link directory or link that another
// user could have made or changed, all run the program with the arguments.
TEST_F(Host, OnlyItsOwnLinkStartsTheExecutableAsPerl) {
    std::string exe = pack({"if (@ARGV) { print \"program [@ARGV]\\n\"; exit 0 } print Zandrel::perl_link(), \"\\n\";"});
    zt::RunResult made = run(exe);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string link = made.out.substr(0, made.out.size() - 1);
    const std::string r = root();
    ASSERT_EQ(link.compare(0, r.size(), r), 0) << link;
    const std::string dir = link.substr(r.size(), link.find('/', r.size()) - r.size());  // "perl-<sum>"
    ASSERT_EQ(link, r + dir + "/perl");
    const std::string tmp2 = scratch_.file("tmp2");
    ASSERT_EQ(mkdir(tmp2.c_str(), 0700), 0);
    const std::string root_name = "zdr-" + std::to_string(geteuid());

    struct Case {
        const char *what;
        std::function<std::string()> argv0;  // may lay out what it needs
        std::function<void()> undo;          // puts things back
        bool as_perl;
        bool needs_root;
    };
    auto nothing = [] {};
    const Case cases[] = {
        {"its own link", [&] { return link; }, nothing, true, false},
        {"a link beside the root, through ..",
         [&] {
             symlink(exe.c_str(), (tmp() + "/perl").c_str());
             return r + "../perl";
         },
         [&] { unlink((tmp() + "/perl").c_str()); }, false, false},
        {"its own link through ..", [&] { return r + dir + "/../" + dir + "/perl"; }, nothing, false, false},
        {"its own link through .", [&] { return r + "./" + dir + "/perl"; }, nothing, false, false},
        {"a doubled separator", [&] { return r + "/" + dir + "/perl"; }, nothing, false, false},
        {"a relative path", [&] { return root_name + "/" + dir + "/perl"; }, nothing, false, false},
        {"a link in another directory of the root",
         [&] {
             mkdir((r + "other").c_str(), 0700);
             symlink(exe.c_str(), (r + "other/perl").c_str());
             return r + "other/perl";
         },
         [&] {
             unlink((r + "other/perl").c_str());
             rmdir((r + "other").c_str());
         },
         false, false},
        {"a root that is a link",
         [&] {
             symlink(r.c_str(), (tmp2 + "/" + root_name).c_str());
             return tmp2 + "/" + root_name + "/" + dir + "/perl";
         },
         [&] { unlink((tmp2 + "/" + root_name).c_str()); }, false, false},
        {"a link directory others may write",
         [&] {
             chmod((r + dir).c_str(), 0770);
             return link;
         },
         [&] { chmod((r + dir).c_str(), 0700); }, false, false},
        {"a link directory of another user",
         [&] {
             EXPECT_EQ(chown((r + dir).c_str(), 65534, 65534), 0);
             return link;
         },
         [&] { chown((r + dir).c_str(), geteuid(), getegid()); }, false, true},
        {"a link of another user",
         [&] {
             EXPECT_EQ(lchown(link.c_str(), 65534, 65534), 0);
             return link;
         },
         [&] { lchown(link.c_str(), geteuid(), getegid()); }, false, true},
        {"its own link once more", [&] { return link; }, nothing, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0) continue;  // only root can give a file away
        zt::RunOptions o = options();
        o.argv0 = c.argv0();
        o.cwd = tmp();
        zt::RunResult got = run(exe, {"-e", "print qq(perl\\n)"}, o);
        c.undo();
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, c.as_perl ? "perl\n" : "program [-e print qq(perl\\n)]\n") << o.argv0;
        EXPECT_EQ(got.err, "");
    }
}

// ---- exit status and messages -------------------------------------------------

TEST_F(Host, StatusAndMessagesOfTheScript) {
    struct Case {
        const char *script;
        int status;
        const char *out;
        const char *err;  // expected at the start of standard error
    };
    const Case cases[] = {
        {"print qq(ran\\n);", 0, "ran\n", ""},
        {"exit 3;", 3, "", ""},
        {"$! = 0; $? = 0;\ndie qq(stopped);", 255, "", "stopped at app.pl line 2.\n"},
        {"sub f { die qq(deep) }\n\nf();", 255, "", "deep at app.pl line 1.\n"},
        {"print qq(a\\n);\n\nwarn qq(careful);\nexit 0;", 0, "a\n", "careful at app.pl line 3.\n"},
        {"BEGIN { exit 7 }\nprint qq(never\\n);", 7, "", ""},
        {"print qq(never\\n);\nmy $x = ;\n", 255, "", "syntax error at app.pl line 2, near \"= ;\""},
        {"print qq(setup=$Zandrel::setup\\n);", 0, "setup=1\n", ""},
        // The teardown still runs END blocks and the destructors of objects
        // alive at the end, and flushes what they print.
        {"package Obj; sub DESTROY { print qq(destroyed\\n) }\npackage main;\n"
         "our $kept = bless {}, q(Obj);\nEND { print qq(end\\n) }\nprint qq(body\\n); exit 4;",
         4, "body\nend\ndestroyed\n", ""},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        std::string exe = pack({c.script}, "app" + std::to_string(i++));
        zt::RunResult r = run(exe);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.substr(0, strlen(c.err)), c.err) << r.err;
        if (!*c.err) {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(Host, TaintModeFollowsTheTaintEntry) {
    for (bool taint : {false, true}) {
        Bound s{"print qq(taint=${^TAINT} args=@ARGV\\n);"};
        s.taint = taint;
        zt::RunResult r = run(pack(s, taint ? "tainted" : "plain"), {"-x", "y"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("taint=") + (taint ? "1" : "0") + " args=-x y\n");
    }
}

// ---- environment ------------------------------------------------------------

TEST_F(Host, InheritedPerlVariablesAreRemoved) {
    const char script[] = R"PL(
my @seen = grep { exists $ENV{$_} } qw(PERL5LIB PERL5OPT perl5opt PerlIX PERL XPERL PER);
print "seen=@seen\n";
print "inc=", ((grep { /zt-lib-dir/ } @INC) ? "has it" : "clean"), "\n";
)PL";
    zt::RunOptions o = options();
    o.set_env["PERL5LIB"] = scratch_.file("zt-lib-dir");
    o.set_env["PERL5OPT"] = "-MZt::No::Such::Module";  // would stop the run
    o.set_env["perl5opt"] = "-w";
    o.set_env["PerlIX"] = "1";
    o.set_env["PERL"] = "exact";
    o.set_env["XPERL"] = "kept";
    o.set_env["PER"] = "kept";
    zt::RunResult r = run(pack({script}), {}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "seen=XPERL PER\ninc=clean\n");
}

// ---- native functions -------------------------------------------------------

// Flips a stored byte of a compressed entry inside a packed executable
// (the last one, its check, unless told which), so that the entry no longer
// inflates.
void damage_entry(const std::string &exe, const std::string &name, size_t at = std::string::npos) {
    std::string bytes = zt::read_file(exe);
    ASSERT_GT(bytes.size(), 12u);
    uint32_t size;
    memcpy(&size, bytes.data() + bytes.size() - 4, 4);
    ASSERT_LE(size, bytes.size() - 12);
    char *base = &bytes[bytes.size() - 12 - size];
    bfs b = bfs_open_memory(base, size);
    bfs_iter it;
    ASSERT_TRUE(b && bfs_find(b, name.data(), name.size(), &it));
    ASSERT_TRUE(bfs_entry_flags(&it) & F_COMPRESSED);
    ASSERT_TRUE(at == std::string::npos || at < bfs_stored_size(&it));
    size_t last =
        (size_t)(it.file - b) + BFS_FILE_HEADER_SIZE + (at == std::string::npos ? bfs_stored_size(&it) - 1 : at);
    base[last] = (char)(base[last] ^ 0xFF);
    zt::write_file(exe, bytes, 0755);
}

TEST_F(Host, IncReturnsEntriesByName) {
    const char script[] = R"PL(
sub show { my ($label, @v) = @_;
    print "$label: ", scalar(@v), " ", join(",", map { defined $_ ? "[$_]" : "undef" } @v), "\n" }
sub usage { my $code = shift; eval { $code->() };
    $@ =~ /^Usage: lookup\(name\) at app\.pl line \d+\.$/ ? "ok" : "unexpected: $@" }
show("absent", INC("absent"));
show("empty", INC("empty"));
show("number", INC(42));
show("name with NUL", INC("empty\0x"));
show("damaged", INC("damaged"));
show("setup", INC("*SETUP"));
my $bin = INC("bin");
print "bin: ", ($bin eq "a\0b\0\xff" ? "same" : "differs"), " ", length($bin), "\n";
open my $f, "<:raw", $ENV{ZT_BIG} or die; my $big = do { local $/; <$f> }; close $f;
print "big: ", (INC("big") eq $big ? "same" : "differs"), " ", length(INC("big")), "\n";
print "no argument: ", usage(sub { INC() }), "\n";
print "two arguments: ", usage(sub { INC("a", "b") }), "\n";
my @list = (10, INC("42"), 20, INC("absent"), 30);
print "in a list: ", join("|", map { $_ // "undef" } @list), "\n";
)PL";
    std::mt19937 gen(7);
    std::string big(1 << 20, '\0');
    for (char &c : big) c = (char)(gen() & 0xFF);
    std::string big_file = scratch_.file("big.bin");
    zt::write_file(big_file, big);

    Bound s{script};
    s.entries = {{"empty", ""},
                 {"42", "forty-two"},
                 {"bin", std::string("a\0b\0\xff", 5)},
                 {"big", big},
                 {"damaged", std::string(4000, 'z')}};
    std::string exe = pack(s);
    damage_entry(exe, "damaged");
    zt::RunOptions o = options();
    o.set_env["ZT_BIG"] = big_file;
    zt::RunResult r = run(exe, {}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "absent: 1 undef\n"
              "empty: 1 []\n"
              "number: 1 [forty-two]\n"
              "name with NUL: 1 undef\n"
              "damaged: 1 undef\n"
              "setup: 1 [" + std::string(kSetup) + "]\n"
              "bin: same 5\n"
              "big: same 1048576\n"
              "no argument: ok\n"
              "two arguments: ok\n"
              "in a list: 10|forty-two|20|undef|30\n");
}

TEST_F(Host, ExeAndTempDirFunctions) {
    const char script[] = R"PL(
sub td { my @a = @_; my $r = eval { Zandrel::get_temp_dir(@a) };
    defined $r ? $r : "error: " . ($@ =~ s/ at app\.pl line \d+\.\n\z//r) }
print "2 first: ", td(2), "\n";
print "none: ", td(), "\n";
print "0: ", td(0), "\n";
print "undef: ", td(undef), "\n";
print "1: ", td(1), "\n";
print "1 is a directory: ", (-d td(1) ? 1 : 0), "\n";
print "2 after: ", td(2), "\n";
print "0 after: ", td(0), "\n";
print "2**32 and 2**32+2: ", td(2**32), " ", td(2**32 + 2), "\n";
print "pid: $$\n";
print "exe: ", Zandrel::exe(), "\n";
my @e = Zandrel::exe(1, 2, 3);
print "exe with arguments: ", scalar(@e), " ", ($e[0] eq Zandrel::exe() ? "same" : "differs"), "\n";
)PL";
    std::string exe = pack({script});
    for (bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "relative argv[0]" : "absolute argv[0]");
        zt::RunOptions o = options();
        if (relative) {
            o.argv0 = "./app";
            o.cwd = scratch_.path();
        }
        zt::RunResult r = run(exe, {}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        size_t at = r.out.find("pid: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        std::string pid = r.out.substr(at + 5, r.out.find('\n', at) - at - 5);
        std::string own = root() + pid + "/";
        EXPECT_EQ(r.out, "2 first: error: Can't find temp directory\n"
                         "none: " + root() + "\n"
                         "0: " + root() + "\n"
                         "undef: " + root() + "\n"
                         "1: " + own + "\n"
                         "1 is a directory: 1\n"
                         "2 after: " + own + "\n"
                         "0 after: " + root() + "\n"
                         "2**32 and 2**32+2: " + own + " " + own + "\n"
                         "pid: " + pid + "\n"
                         "exe: " + exe + "\n"
                         "exe with arguments: 1 same\n");
        // Without cleaning, the per-process directory stays.
        EXPECT_TRUE(is_dir(own));
    }
}

TEST_F(Host, DlRegUsage) {
    const char script[] = R"PL(
for my $args ([], [1, 2]) {
    eval { Zandrel::dl_reg(@$args) };
    print scalar(@$args), " arguments: ",
        ($@ =~ /^Usage: dl_reg\(handle\) at app\.pl line \d+\.$/ ? "ok" : "unexpected: $@"), "\n";
}
my @r = Zandrel::dl_reg(12345);
print "result: ", scalar(@r), "\n";
)PL";
    zt::RunResult r = run(pack({script}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 arguments: ok\n2 arguments: ok\nresult: 0\n");
}

// ---- clean mode ---------------------------------------------------------------

// Loads the probes named in @ARGV ("a" or "b", with a count: "a*128")
// through DynaLoader, then registers them in the order given after "--reg".
const char kProbeScript[] = R"PL(
require DynaLoader;
my %file = (a => $ENV{ZT_PROBE_A}, b => $ENV{ZT_PROBE_B});
my ($load, $reg) = split /--reg/, join(" ", @ARGV);
my %handle;
for (split " ", $load) {
    my ($name, $times) = split /\*/; $times ||= 1;
    for (1 .. $times) {
        $handle{$name} = DynaLoader::dl_load_file($file{$name}, 0)
            or die "load $name: " . DynaLoader::dl_error();
    }
}
for (split " ", $reg) {
    my ($name, $times) = split /\*/; $times ||= 1;
    my @r = map { Zandrel::dl_reg($handle{$name}) } 1 .. $times;
    die "dl_reg returned values" if @r;
}
print "dir=", Zandrel::get_temp_dir(2), "\n";
)PL";

TEST_F(Host, CleanModeUnloadsRegisteredLibrariesFirstInRegistrationOrder) {
    Bound s{kProbeScript};
    s.clean = true;
    s.files_on_disk = true;
    s.compress_library = true;
    std::string exe = pack(s);
    struct Case {
        std::vector<std::string> args;
        const char *log;  // what the probes saw when they were unloaded
    };
    const Case cases[] = {
        // Registered the other way round from how they were loaded.
        {{"a", "b", "--reg", "b", "a"}, "b perl=1 file=1\na perl=1 file=1\n"},
        // The table holds 128 handles: each load takes one reference, each
        // recorded handle drops one. One under, at, and one over the limit;
        // over it, the 129th reference outlives the interpreter library and
        // the directory, and the probe goes only when the process ends.
        {{"a*127", "--reg", "a*127"}, "a perl=1 file=1\n"},
        {{"a*128", "--reg", "a*128"}, "a perl=1 file=1\n"},
        {{"a*129", "--reg", "a*129"}, "a perl=0 file=0\n"},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string log = scratch_.file("probe" + std::to_string(i++) + ".log");
        zt::RunOptions o = options();
        o.set_env["ZT_PROBE_A"] = ZT_PROBE_A;
        o.set_env["ZT_PROBE_B"] = ZT_PROBE_B;
        o.set_env["ZT_PROBE_LOG"] = log;
        zt::RunResult r = run(exe, c.args, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(zt::read_file(log), c.log);
        EXPECT_EQ(r.out.substr(0, 4 + root().size()), "dir=" + root()) << r.out;
        EXPECT_EQ(zt::dir_names(root()), std::vector<std::string>{}) << "per-process directory left";
    }
}

TEST_F(Host, CleanModeRemovesThePerProcessDirectoryWhateverTheEnd) {
    struct Case {
        const char *body;
        int status;
    };
    const Case cases[] = {
        {"print qq(ok\\n);", 0},
        {"exit 3;", 3},
        {"$! = 0; die qq(boom\\n);", 255},
        {"my $x = ;", 255},  // compile error: perl_run never runs
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Bound s{std::string("BEGIN { print qq(dir=), Zandrel::get_temp_dir(2), qq(\\n) }\n") + c.body};
        s.clean = true;
        s.files_on_disk = true;
        s.with_md5 = false;  // never consulted in clean mode
        zt::RunResult r = run(pack(s, "clean" + std::to_string(i++)));
        EXPECT_EQ(r.status, c.status) << r.err;
        ASSERT_EQ(r.out.substr(0, 4 + root().size()), "dir=" + root()) << r.out << r.err;
        std::string own = r.out.substr(4, r.out.find('\n') - 4);
        EXPECT_FALSE(zt::exists(own)) << own;
        EXPECT_EQ(zt::dir_names(root()), std::vector<std::string>{});
    }
}

TEST_F(Host, CleanModeReportsAFailedRemovalAndKeepsTheStatus) {
    // The script puts a file where its per-process directory was.
    const char script[] = R"PL(
my $dir = Zandrel::get_temp_dir(2);
unlink "${dir}$ARGV[0]" or die "unlink: $!";
rmdir $dir or die "rmdir: $!";
open my $f, '>', $dir =~ s{/\z}{}r or die "open: $!";
exit 4;
)PL";
    Bound s{script};
    s.clean = true;
    s.files_on_disk = true;
    zt::RunResult r = run(pack(s), {BFS_NAME_LIBRARY});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "rmtree failed: Not a directory\n");
}

// ---- shared mode and provisioning --------------------------------------------

TEST_F(Host, SharedLibraryIsWrittenOnceAndThenLeftAlone) {
    Bound s{"print qq(ok\\n);"};
    s.compress_library = true;
    std::string exe = pack(s);
    struct stat first, second;
    ASSERT_EQ(run(exe).out, "ok\n");
    ASSERT_EQ(stat(shared_library().c_str(), &first), 0);
    EXPECT_EQ(md5_of(shared_library()), libperl_md5());
    EXPECT_EQ(zt::dir_names(root() + libperl_md5()), std::vector<std::string>{BFS_NAME_LIBRARY});

    ASSERT_EQ(run(exe).out, "ok\n");
    ASSERT_EQ(stat(shared_library().c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);
    EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
}

// A first run leaves the flush and the rename of the library to a helper
// process and loads the written file meanwhile: however the program ends
// (returning, exec, _exit, killed), the library comes to stand at its place
// with no temporary file beside it; a program that returns finds it there
// when it has ended. The program never meets the helper in a wait() of its
// own, and one that closes the launcher's descriptors and reuses their
// numbers for sockets of its own still ends (the end waits only on the
// helper's very channel).
TEST_F(Host, AFirstRunPutsTheLibraryInPlaceHoweverTheProgramEnds) {
    struct Case {
        const char *label;
        const char *script;
        int status;           // exit status; -1: killed by SIGKILL
        const char *out;
        bool at_end;          // in place as soon as the run has ended
    };
    const Case cases[] = {
        {"returns", "print qq(ok\\n);", 0, "ok\n", true},
        {"execs", "exec '/bin/echo', 'ok'; die qq(exec: $!);", 0, "ok\n", false},
        {"_exit", "use POSIX (); syswrite STDOUT, qq(ok\\n); POSIX::_exit(3);", 3, "ok\n", false},
        {"killed", "syswrite STDOUT, qq(ok\\n); kill 'KILL', $$; sleep 5;", -1, "ok\n", false},
        {"waits for its children", "my $p = wait; print qq(wait=$p\\n);", 0, "wait=-1\n", true},
        {"reuses the descriptor numbers",
         // Every number from 5 on is one end of a socket whose other end
         // stays open: only raw descriptors, which outlive the interpreter.
         // The program closed the channel to the helper that puts the
         // library in place, so the run's end has nothing to wait on: the
         // helper, told by that close, puts it there soon after.
         "use POSIX (); use Socket; POSIX::close($_) for 3 .. 63;"
         " socketpair(my $x, my $y, AF_UNIX, SOCK_STREAM, 0) or die $!;"
         " defined POSIX::dup2(fileno $x, $_) or die $! for 5 .. 63;"
         " defined POSIX::dup2(fileno $y, $_) or die $! for 64 .. 70; print qq(ok\\n);",
         0, "ok\n", false},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Bound s{c.script};
        s.compress_library = true;
        s.entries = {{BFS_NAME_LIBRARY_STATES, bfs_part_states(zt::read_file(kLibPerl))}};
        const std::string exe = pack(s, "ends" + std::to_string(i++));
        zt::run("/bin/rm", {"-rf", root()});
        zt::RunOptions o = options();
        o.timeout_seconds = 20;
        zt::RunResult r = run(exe, {}, o);
        if (c.status >= 0)
            EXPECT_EQ(r.status, c.status) << r.err;
        else
            EXPECT_EQ(r.signal, 9) << r.status << " " << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> just_it = {BFS_NAME_LIBRARY};
        if (!c.at_end) {
            for (int k = 0; k < 500 && zt::dir_names(root() + libperl_md5()) != just_it; ++k) usleep(10000);
        }
        EXPECT_EQ(zt::dir_names(root() + libperl_md5()), just_it) << "not in place, or a temporary file left";
        EXPECT_EQ(md5_of(shared_library()), libperl_md5());
    }
}

// A file found at the shared library's path is used only when it is whole
// (the size the archive declares); one that is not, or that does not load
// and is not what the checksum names, is replaced, and the run goes on.
TEST_F(Host, ADamagedCachedLibraryIsRepaired) {
    const std::string lib = zt::read_file(kLibPerl);
    std::string bad_header = lib;
    bad_header.replace(0, 64, std::string(64, 'x'));
    struct Case {
        const char *label;
        std::string left;  // what stands at the path before the run
    };
    const Case cases[] = {
        {"empty", ""},
        {"truncated", lib.substr(0, lib.size() / 3)},
        {"left behind by hand", "left behind by hand"},
        {"same size, not loadable", bad_header},
    };
    std::string exe = pack({"print qq(ok\\n);"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string dir = root() + libperl_md5();
        zt::run("/bin/rm", {"-rf", root()});
        ASSERT_EQ(mkdir(root().c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        zt::write_file(shared_library(), c.left);
        zt::RunResult r = run(exe);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "ok\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(md5_of(shared_library()), libperl_md5());
        EXPECT_EQ(zt::dir_names(dir), std::vector<std::string>{BFS_NAME_LIBRARY}) << "temporary file left";
    }
}

// An archive whose library is not what its checksum names never writes it
// where other executables with that checksum would find it, and leaves no
// temporary file of it behind (the checksum is computed while the file is
// written under its temporary name).
TEST_F(Host, ALibraryThatDoesNotMatchItsChecksumIsNotWritten) {
    Bound s{"print qq(never\\n);"};
    s.md5 = std::string(32, 'a');
    zt::RunResult r = run(pack(s));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Panic: " BFS_NAME_LIBRARY " does not match its checksum " + std::string(32, 'a') + "\n");
    EXPECT_FALSE(zt::exists(shared_library(std::string(32, 'a'))));
    EXPECT_EQ(zt::dir_names(root() + std::string(32, 'a')), std::vector<std::string>{}) << "temporary file left";
}

// A library entry that does not inflate, whether the damage lies in its
// first part or only shows in its check after the file and its checksum
// have followed the inflation to its end, stops the start and leaves
// neither the library nor a temporary file of it.
TEST_F(Host, ADamagedLibraryEntryIsNotWritten) {
    Bound s{"print qq(never\\n);"};
    s.compress_library = true;
    const std::string exe = pack(s);
    for (size_t at : {size_t(100), std::string::npos}) {
        SCOPED_TRACE(at);
        const std::string damaged = scratch_.file("damaged" + std::to_string(at));
        zt::write_file(damaged, zt::read_file(exe), 0755);
        damage_entry(damaged, BFS_NAME_LIBRARY, at);
        zt::run("/bin/rm", {"-rf", root()});
        zt::RunResult r = run(damaged);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Panic: Can't extract " BFS_NAME_LIBRARY);
        EXPECT_FALSE(zt::exists(shared_library()));
        EXPECT_EQ(zt::dir_names(root() + libperl_md5()), std::vector<std::string>{}) << "temporary file left";
    }
}

// With the states between the library's parts a first run checks each part
// beside its inflation; states that are wrong or do not fit never turn a
// right library away (the whole sum decides), and a library that is not
// what its checksum names is still never written.
TEST_F(Host, ThePartsOfTheLibraryAreCheckedAgainstTheirStates) {
    const std::string lib = zt::read_file(kLibPerl);
    ASSERT_GE(lib.size(), size_t(BFS_PARTED_MIN));
    const std::string right = bfs_part_states(lib);
    std::string wrong = right;
    wrong[3 * (BFS_MD5_HEX_LEN + 1) + 5] = wrong[3 * (BFS_MD5_HEX_LEN + 1) + 5] == '0' ? '1' : '0';
    // The real library with one byte changed in its first part: its last
    // part still ends in the real checksum from the last state.
    std::string changed = lib;
    changed[1000] = (char)(changed[1000] ^ 1);
    const std::string changed_lib = scratch_.file("changed-libperl.so");
    zt::write_file(changed_lib, changed);
    const struct {
        const char *what;
        std::string states;
        std::optional<std::string> md5; /* default: the real one */
        bool written;
        std::string library = kLibPerl;
    } cases[] = {
        {"right states", right, std::nullopt, true},
        {"one state wrong", wrong, std::nullopt, true},
        {"a line short", right.substr(BFS_MD5_HEX_LEN + 1), std::nullopt, true},
        {"not hexadecimal", std::string(right.size(), 'x'), std::nullopt, true},
        {"right states, another checksum", right, std::string(32, 'a'), false},
        {"a library changed in its first part", right, std::nullopt, false, changed_lib},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bound s{"print qq(ok\\n);"};
        s.compress_library = true;
        s.library = c.library;
        s.md5 = c.md5;
        s.entries = {{BFS_NAME_LIBRARY_STATES, c.states}};
        const std::string sum = c.md5 ? *c.md5 : libperl_md5();
        zt::run("/bin/rm", {"-rf", root()});
        zt::RunResult r = run(pack(s, "states" + std::to_string(i++)));
        if (c.written) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "ok\n");
            EXPECT_EQ(md5_of(shared_library()), libperl_md5());
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Panic: " BFS_NAME_LIBRARY " does not match its checksum " + sum + "\n");
            EXPECT_FALSE(zt::exists(shared_library(sum)));
        }
        EXPECT_EQ(zt::dir_names(root() + sum),
                  c.written ? std::vector<std::string>{BFS_NAME_LIBRARY} : std::vector<std::string>{})
            << "temporary file left";
    }
}

TEST_F(Host, LibrariesThatAreNoInterpreterAreRefused) {
    const std::string garbage = scratch_.file("garbage.so");
    zt::write_file(garbage, std::string(5000, 'x'));
    struct Case {
        std::string library;
        std::string first_line;  // after the path
        bool reason;             // a line of its own follows
    };
    const Case cases[] = {
        {garbage, "Panic: Can't locate %s\n", true},
        {ZT_NOT_INTERP_DOUBLE, "Panic: Some symbols not resolveable from %s\n", true},
        {ZT_LAYOUT_DOUBLE, "Panic: %s is not a Perl " ZANDREL_PERL_SERIES " interpreter library with this layout\n", true},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library);
        Bound s{"print qq(never\\n);"};
        s.library = c.library;
        s.md5 = md5_of(c.library);
        zt::RunResult r = run(pack(s, "double" + std::to_string(i++)));
        std::string path = shared_library(*s.md5);
        std::string want = c.first_line;
        want.replace(want.find("%s"), 2, path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(r.err.substr(0, want.size()), want) << r.err;
        std::string rest = r.err.substr(want.size());
        if (c.reason) {
            EXPECT_GT(rest.size(), 1u);
            EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
        } else {
            EXPECT_EQ(rest, "");
        }
    }
}

std::string upper(std::string s) {
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}

TEST_F(Host, ChecksumEntryMustBeThirtyTwoHexDigits) {
    struct Case {
        const char *label;
        bool present;
        std::string text;
        bool runs;
    };
    const Case cases[] = {
        {"31 digits", true, std::string(31, 'a'), false},
        {"32 digits (in capitals)", true, upper(libperl_md5()), true},
        {"33 digits", true, std::string(33, 'a'), false},
        {"absent", false, "", false},
        {"a path, not a checksum", true, "../../../../../../../../tmp/zzzz", false},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Bound s{"print qq(ok\\n);"};
        s.with_md5 = c.present;
        s.md5 = c.text;
        zt::RunResult r = run(pack(s, "md5_" + std::to_string(i++)));
        if (c.runs) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "ok\n");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Panic: Can't extract MD5 checksum for perl56.lib\n");
        }
    }
}

// Also where the library is inflated in parts and checked against its
// states, a write that fails says so (not that the checksum differs).
TEST_F(Host, ALibraryThatCannotBeWrittenIsReported) {
    Bound plain{"print qq(ok\\n);"};
    Bound parted = plain;
    parted.compress_library = true;
    parted.entries = {{BFS_NAME_LIBRARY_STATES, bfs_part_states(zt::read_file(kLibPerl))}};
    int i = 0;
    for (const Bound &s : {plain, parted}) {
        SCOPED_TRACE(i);
        zt::run("/bin/rm", {"-rf", root()});
        // A file stands where the checksum directory would go.
        ASSERT_EQ(mkdir(root().c_str(), 0700), 0);
        zt::write_file(root() + libperl_md5(), "in the way");
        zt::RunResult r = run(pack(s, "unwritable" + std::to_string(i++)));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Panic: Can't create " + shared_library() + "\nNot a directory\n");
        EXPECT_EQ(zt::dir_names(root()), std::vector<std::string>{libperl_md5()}) << "temporary file left";
    }
}

TEST_F(Host, NoTemporaryRootStopsTheRun) {
    tmp_ = scratch_.file("no such dir");
    zt::RunResult r = run(pack({"print qq(ok\\n);"}));
    EXPECT_EQ(r.status, 1);
    const std::string last = "Panic: Can't find temp dir for zandrel";
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
    EXPECT_FALSE(zt::exists(tmp_));
}

TEST_F(Host, WithoutALibraryEntryTheSystemsLibraryServes) {
    for (bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "clean" : "shared");
        Bound s{"print qq(ok\\n); print eval { Zandrel::get_temp_dir(2) } // qq(none\\n);"};
        s.with_library = false;
        s.with_md5 = false;
        s.clean = clean;
        zt::RunResult r = run(pack(s, clean ? "clean" : "shared"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "ok\nnone\n");
        EXPECT_EQ(zt::dir_names(tmp()), std::vector<std::string>{}) << "nothing written";
    }
}

TEST_F(Host, AnInterpreterAlreadyInTheProcessIsUsed) {
    // The archive's library is no library and its checksum is missing:
    // either would stop the run if the archive were consulted.
    std::string lib_dir = scratch_.file("libs");
    ASSERT_EQ(mkdir(lib_dir.c_str(), 0700), 0);
    zt::write_file(lib_dir + "/" BFS_NAME_LIBRARY, zt::read_file(kLibPerl));
    std::string garbage = scratch_.file("garbage.so");
    zt::write_file(garbage, "not a library");
    Bound s{"print qq(ok\\n);"};
    s.library = garbage;
    s.with_md5 = false;
    std::string exe = pack(s);
    struct Case {
        const char *label;
        std::string preload;
        std::string library_path;
    };
    const Case cases[] = {
        {"under the archive's file name", BFS_NAME_LIBRARY, lib_dir},
        {"under the system's name", kLibPerl, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        zt::RunOptions o = options();
        o.set_env["LD_PRELOAD"] = c.preload;
        if (!c.library_path.empty()) o.set_env["LD_LIBRARY_PATH"] = c.library_path;
        zt::RunResult r = run(exe, {}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "ok\n");
        EXPECT_EQ(zt::dir_names(tmp()), std::vector<std::string>{}) << "nothing written";
    }
    // Without the preloaded interpreter the archive's copy is refused.
    EXPECT_EQ(run(exe).status, 1);
}

TEST_F(Host, ConcurrentFirstRunsAllLoadAWholeLibrary) {
    Bound s{"print qq(ok\\n);"};
    s.compress_library = true;
    std::string exe = pack(s);
    const int n = 32;
    // The shell starts all of them before it waits for any.
    std::string cmd = "i=0; while [ $i -lt " + std::to_string(n) + " ]; do "
                      "( \"$0\" > \"$1/out.$i\" 2>&1; echo $? > \"$1/rc.$i\" ) & "
                      "i=$((i+1)); done; wait";
    std::string outdir = scratch_.file("runs");
    ASSERT_EQ(mkdir(outdir.c_str(), 0700), 0);
    zt::RunOptions o = options();
    zt::RunResult r = zt::run("/bin/sh", {"-c", cmd, exe, outdir}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(zt::read_file(outdir + "/rc." + std::to_string(i)), "0\n");
        EXPECT_EQ(zt::read_file(outdir + "/out." + std::to_string(i)), "ok\n");
    }
    EXPECT_EQ(md5_of(shared_library()), libperl_md5());
    EXPECT_EQ(zt::dir_names(root() + libperl_md5()), std::vector<std::string>{BFS_NAME_LIBRARY})
        << "temporary files left";
}

// ---- debug mode ---------------------------------------------------------------

TEST_F(Host, DebugModeRunsTheScriptUnderTheDebugger) {
    const char script[] = R"PL(
print "P=", ($^P ? "set" : "clear"), " DB=", (defined &DB::DB ? 1 : 0),
    " PERL5DB=", (exists $ENV{PERL5DB} ? "present" : "absent"),
    " OPTS=", ($ENV{PERLDB_OPTS} // "absent"), " setup=", ($Zandrel::setup // "none"),
    " args=@ARGV\n";
)PL";
    Bound s{script};
    s.debug = "NonStop=1";
    std::string exe = pack(s);
    struct Case {
        const char *label;
        bool inherit_perl5db;
        const char *out;
    };
    const Case cases[] = {
        {"fresh environment", false,
         "P=set DB=1 PERL5DB=absent OPTS=NonStop=1 setup=1 args=-d x\n"},
        // An inherited PERL5DB goes, and the launcher's own value stays: the
        // setup code is evaluated, and the caller's code never runs.
        {"inherited PERL5DB", true,
         "P=set DB=1 PERL5DB=absent OPTS=NonStop=1 setup=1 args=-d x\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        zt::RunOptions o = options();
        if (c.inherit_perl5db) o.set_env["PERL5DB"] = "BEGIN { die qq(inherited debugger) }";
        o.unset_env = {"PERLDB_OPTS"};
        zt::RunResult r = run(exe, {"-d", "x"}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// ---- the launcher's own image -------------------------------------------------

TEST(HostImage, LauncherLinksNoInterpreterSymbol) {
    zt::RunResult r = zt::run("/usr/bin/nm", {"-u", zt::bin_dir() + "/zandrel-launcher"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("dlopen"), std::string::npos) << "nm listed nothing useful";
    for (const char *prefix : {"Perl_", "perl_", "PL_", "boot_DynaLoader"})
        EXPECT_EQ(r.out.find(prefix), std::string::npos) << prefix;
}

// A built program needs nothing on the target but the C library: zlib is
// linked in. The C library is more than libc.so.6 before glibc 2.34, where
// dlopen lives in libdl.so.2 (and threads in libpthread.so.0): those parts
// come with every C library, zlib, libdeflate and the C++ library do not.
TEST(HostImage, LauncherNeedsOnlyTheCLibrary) {
    zt::RunResult r = zt::run("/usr/bin/readelf", {"-d", zt::bin_dir() + "/zandrel-launcher"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> needed;
    for (size_t at = r.out.find("(NEEDED)"); at != std::string::npos; at = r.out.find("(NEEDED)", at + 1)) {
        size_t open = r.out.find('[', at), close = r.out.find(']', open);
        needed.push_back(r.out.substr(open + 1, close - open - 1));
    }
#ifdef ZT_SANITIZED
    /* The sanitizers bring their runtimes and the C++ library. */
    for (const std::string &n : needed) {
        EXPECT_EQ(n.rfind("libz.", 0), std::string::npos) << n;
        EXPECT_EQ(n.rfind("libdeflate.", 0), std::string::npos) << n;
    }
#else
    const std::set<std::string> c_library = {"libc.so.6",  "libdl.so.2", "libpthread.so.0",
                                             "libm.so.6",  "librt.so.1", "ld-linux-x86-64.so.2"};
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end()) << "readelf listed no libc.so.6";
    for (const std::string &n : needed)
        EXPECT_EQ(c_library.count(n), 1u) << n << " is no part of the C library";
#endif
}

#if defined(__x86_64__) && defined(__GLIBC__) && !defined(ZT_SANITIZED)
/* The launcher asks the C library for nothing newer than 2.25 (getrandom),
   whatever the build machine's version: so it loads on an older C library
   and can name there the version the program it carries needs. */
TEST(HostImage, LauncherLoadsOnOlderCLibraries) {
    zt::RunResult r = zt::run("/usr/bin/objdump", {"-p", zt::bin_dir() + "/zandrel-launcher"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t refs = r.out.find("Version References:");
    ASSERT_NE(refs, std::string::npos) << r.out;
    int versions = 0;
    for (size_t at = r.out.find("GLIBC_", refs); at != std::string::npos; at = r.out.find("GLIBC_", at + 1)) {
        unsigned major = 0, minor = 0;
        ASSERT_EQ(sscanf(r.out.c_str() + at, "GLIBC_%u.%u", &major, &minor), 2) << r.out.substr(at, 20);
        EXPECT_TRUE(major < 2 || (major == 2 && minor <= 25)) << r.out.substr(at, 20);
        versions++;
    }
    EXPECT_GT(versions, 0) << r.out;
}
#endif

}  // namespace
