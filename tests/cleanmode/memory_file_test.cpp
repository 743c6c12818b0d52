// Memory files: a clean-mode run loads the interpreter library and its XS
// objects from anonymous memory files and writes none of them below the
// temporary root; where memory files are refused it falls back to its
// per-process directory and still removes it; and a temporary root on a
// noexec file system runs shared and clean executables.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "proc.h"
#include "bfs_names.h"

namespace {

/* Lists, from inside the program, everything below the temporary root
   (the per-process directory's name shown as D), loads XS modules, and
   says where the interpreter library and List::Util's object are mapped
   from. */
const char kInside[] = R"PL(
use strict;
use warnings;
use List::Util qw(sum);
use Digest::MD5 qw(md5_hex);
my $root = Zandrel::get_temp_dir(0);
my @seen;
sub walk {
    my ($dir, $rel) = @_;
    opendir(my $d, $dir) or return;
    for my $n (sort grep { $_ ne '.' && $_ ne '..' } readdir $d) {
        my $p = "$dir/$n";
        my $kind = -l $p ? 'l' : -d $p ? 'd' : 'f';
        push @seen, "$rel$n $kind";
        walk($p, "$rel$n/") if $kind eq 'd';
    }
}
walk($root =~ s{/\z}{}r, '');
s/^\d+-[0-9a-f]{16}/D/ for @seen;
s{/xs-[0-9a-f]{32}\b}{/xs-MD5} for @seen;
print "below root: $_\n" for @seen;
open(my $maps, '<', '/proc/self/maps') or die "maps: $!";
my %from;
while (<$maps>) {
    for my $name (')PL" BFS_NAME_LIBRARY R"PL(', 'Util.so') {
        $from{$name} = m{/memfd:\Q$name\E} ? 'memory' : 'file' if m{[/:]\Q$name\E};
    }
}
print "$_ from $from{$_}\n" for sort keys %from;
print "sum ", sum(1 .. 4), " md5 ", md5_hex("x"), "\n";
# $^X, read only now, still starts this executable as perl.
my $answer = qx{$^X -e "print 6 * 7"};
print "perl says $answer, by a ", (-l $^X ? "link" : "file"), "\n";
)PL";

const char kTail[] = "sum 10 md5 9dd4e461268c8034f5c8564e155c67a6\nperl says 42, by a link\n";

class MemoryFiles : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0", 1);
        tmp_ = scratch_.file("tmp");
        ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
    }

    std::string root() const { return tmp_ + "/zdr-" + std::to_string(geteuid()); }

    /* `zandrel build` of the script source (or of an existing file when
       src is a path) into scratch/<name>, with the temporary root below
       the scratch directory. */
    std::string build(const std::string &name, const std::string &src, std::vector<std::string> more = {}) {
        std::string file = src;
        if (src.find('\n') != std::string::npos) {
            file = scratch_.file(name + ".pl");
            zt::write_file(file, src);
        }
        std::string exe = scratch_.file(name);
        std::vector<std::string> args = {"build", file, "-o", exe, "--tmpdir", tmp_};
        args.insert(args.end(), more.begin(), more.end());
        zt::RunResult r = zt::run(zt::bin_dir() + "/zandrel", args);
        EXPECT_EQ(r.status, 0) << r.err;
        return exe;
    }

    /* The same archive behind the memory-file test double instead of the
       shipped launcher (the archive is found from the file's end). */
    std::string with_double(const std::string &exe) {
        std::string bytes = zt::read_file(exe);
        std::string shipped = zt::read_file(zt::bin_dir() + "/zandrel-launcher");
        EXPECT_EQ(bytes.compare(0, shipped.size(), shipped), 0);
        std::string out = exe + "-double";
        zt::write_file(out, zt::read_file(MEMFILE_DOUBLE_LAUNCHER) + bytes.substr(shipped.size()), 0755);
        return out;
    }

    /* The lines of text that start with prefix. */
    static std::vector<std::string> lines_with(const std::string &text, const std::string &prefix) {
        std::vector<std::string> found;
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            if (text.compare(start, prefix.size(), prefix) == 0)
                found.push_back(text.substr(start + prefix.size(), nl - start - prefix.size()));
        std::sort(found.begin(), found.end());
        return found;
    }

    zt::TempDir scratch_;
    std::string tmp_;
};

/* Both forms of the library: stored (a clean build's default: copied into
   its memory file) and compressed (inflated into it part by part). */
TEST_F(MemoryFiles, CleanModeWritesNoLibraryAndNoObjectBelowTheRootAndLeavesNothing) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "--compress-interpreter" : "the library stored");
        std::vector<std::string> opts = {"--clean"};
        if (compressed) opts.push_back("--compress-interpreter");
        std::string exe = build(compressed ? "inside-compressed" : "inside", kInside, opts);
        zt::RunResult r = zt::run(exe, {});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        /* Nothing at all while $^X is unread: the link it names, and the
           per-process directory that would hold it, come with its first read. */
        EXPECT_EQ(lines_with(r.out, "below root: "), std::vector<std::string>{}) << r.out;
        EXPECT_EQ(lines_with(r.out, BFS_NAME_LIBRARY " from "), std::vector<std::string>{"memory"}) << r.out;
        EXPECT_EQ(lines_with(r.out, "Util.so from "), std::vector<std::string>{"memory"}) << r.out;
        EXPECT_NE(r.out.find(kTail), std::string::npos) << r.out;
        EXPECT_EQ(zt::dir_names(root()), std::vector<std::string>{}) << "left below the root";
    }
}

/* XS objects made ahead: a module's object is in its memory file before
   the loader asks (one helper thread, where there are two processors or
   more); a child forked after the helper started makes its own files; the
   helper takes no signal: one that the script blocks stays pending. */
const char kAhead[] = R"PL(
use strict;
use warnings;
use List::Util qw(sum);
use POSIX ();
$| = 1;
my $pid = fork // die "fork: $!";
if (!$pid) {
    require Digest::MD5;
    print "child md5 ", Digest::MD5::md5_hex("x"), "\n";
    exit 0;
}
waitpid($pid, 0);
print "child status $?\n";
# A signal the script blocks waits for it, whatever threads the process
# has: were the helper to take it, its default action would end the run.
my $usr1 = POSIX::SigSet->new(POSIX::SIGUSR1());
POSIX::sigprocmask(POSIX::SIG_BLOCK(), $usr1) or die "sigprocmask: $!";
kill 'USR1', $$;
my $pending = POSIX::SigSet->new;
POSIX::sigpending($pending);
print "deferred ", ($pending->ismember(POSIX::SIGUSR1()) ? "yes" : "no"), "\n";
$SIG{USR1} = sub { print "handled\n" };
POSIX::sigprocmask(POSIX::SIG_UNBLOCK(), $usr1);
require Storable;
print "parent copy ", Storable::dclone([sum(1 .. 4)])->[0], "\n";
# With "wait": a module served (its text only, as the @INC hook serves
# it), then its object's memory file awaited (the helper makes it), then
# the module loaded: its loader takes the object made ahead.
if (@ARGV && $ARGV[0] eq 'wait') {
    Zandrel::hook(undef, 'Time/HiRes.pm') or die "not served";
    delete $INC{'Time/HiRes.pm'};
    my $made;
    for (1 .. 400) {
        last if $made = grep { (readlink($_) // '') =~ m{^/memfd:HiRes\.so} } glob '/proc/self/fd/*';
        select(undef, undef, undef, 0.05);
    }
    print "made ahead: ", ($made ? "yes" : "no"), "\n";
}
require Time::HiRes;
print "hires ", (defined &Time::HiRes::time ? "loaded" : "missing"), "\n";
)PL";

TEST_F(MemoryFiles, XsObjectsAreMadeAheadAndForkedChildrenMakeTheirOwn) {
    std::string exe = build("ahead", kAhead, {"--clean"});
    const std::string ahead_line = "zandrel: XS objects are made ahead in memory files, on a helper thread\n";
    struct Case {
        const char *name;
        bool one_processor;
    } cases[] = {{"every processor", false}, {"one processor: no helper", true}};
    cpu_set_t mine;
    const bool several = sched_getaffinity(0, sizeof mine, &mine) == 0 && CPU_COUNT(&mine) > 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zt::RunOptions o;
        o.set_env["ZANDREL_DEBUG"] = "1";
        const bool helper = !c.one_processor && several;
        std::vector<std::string> args;
        if (helper) args.push_back("wait");
        zt::RunResult r = c.one_processor ? zt::run("/usr/bin/taskset", {"-c", "0", exe}, o) : zt::run(exe, args, o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("child md5 9dd4e461268c8034f5c8564e155c67a6\nchild status 0\ndeferred yes\n"
                                     "handled\nparent copy 10\n") +
                             (helper ? "made ahead: yes\n" : "") + "hires loaded\n");
        const std::string lines = "zandrel: the interpreter library is loaded from a memory file\n";
        if (helper) {
            /* Each process says it once, when it first takes an object the
               helper made: the parent surely (it waits for one), and the
               child too when its own helper came first (forked after the
               parent's, it makes its own; on a busy machine the child may
               make its object itself first). */
            EXPECT_TRUE(r.err == lines + ahead_line || r.err == lines + ahead_line + ahead_line) << r.err;
        } else {
            EXPECT_EQ(r.err, lines);
        }
        EXPECT_EQ(zt::dir_names(root()), std::vector<std::string>{}) << "left below the root";
    }
}

/* The interpreter library's memory file is held by one other process, the
   reaper (it gives the pages back after the program, not while the program
   ends), which ends soon after the program. */
const char kHolders[] = R"PL(
my ($mine) = grep { (readlink($_) // '') =~ m{^/memfd:)PL" BFS_NAME_LIBRARY R"PL(} } glob "/proc/self/fd/*";
my @me = stat $mine or die "no memory file of the library";
my @holders;
for my $fd (glob "/proc/[0-9]*/fd/*") {
    my ($pid) = $fd =~ m{^/proc/(\d+)/} or next;
    next if $pid == $$;
    my @st = stat $fd or next;
    push @holders, $pid if $st[0] == $me[0] && $st[1] == $me[1];
}
my %seen;
@holders = grep { !$seen{$_}++ } @holders;
print scalar(@holders), " @holders\n";
)PL";

TEST_F(MemoryFiles, TheReaperHoldsTheLibrarysMemoryFileAndEndsAfterTheProgram) {
    std::string exe = build("holders", kHolders, {"--clean"});
    zt::RunResult r = zt::run(exe, {});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.rfind("1 ", 0), 0u) << r.out;
    std::string reaper = "/proc/" + r.out.substr(2, r.out.size() - 3);
    bool gone = false;
    for (int i = 0; i < 250 && !gone; ++i) {
        gone = !zt::exists(reaper);
        if (!gone) usleep(20000);
    }
    EXPECT_TRUE(gone) << reaper << " still runs";
}

/* What a run that fell back to its per-process directory shows below the
   root while it runs. */
const std::vector<std::string> kOnDisk = {"D d",          "D.lock f",   "D/" BFS_NAME_LIBRARY " f", "D/xs-MD5 d",
                                          "D/xs-MD5 d", "D/xs-MD5/MD5.so f", "D/xs-MD5/Util.so f"};

TEST_F(MemoryFiles, NoMemoryFilesFallBackToTheDirectoryAndItStillGoes) {
    std::string exe = with_double(build("inside", kInside, {"--clean"}));
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "ZANDREL_DEBUG=1" : "quiet");
        zt::RunOptions o;
        o.set_env["ZANDREL_TEST_MEMFILE"] = "none";
        if (debug) o.set_env["ZANDREL_DEBUG"] = "1";
        else o.unset_env.push_back("ZANDREL_DEBUG");
        zt::RunResult r = zt::run(exe, {}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_with(r.out, "below root: "), kOnDisk) << r.out;
        EXPECT_EQ(lines_with(r.out, BFS_NAME_LIBRARY " from "), std::vector<std::string>{"file"}) << r.out;
        EXPECT_NE(r.out.find(kTail), std::string::npos) << r.out;
        if (debug)  /* the program's line, and that of the perl it starts */
            EXPECT_EQ(r.err, "zandrel: memory files do not serve (Function not implemented): files below the "
                             "temporary root\n"
                             "zandrel: memory files do not serve (Function not implemented): files below the "
                             "temporary root\n");
        else
            EXPECT_EQ(r.err, "");
        EXPECT_EQ(zt::dir_names(root()), std::vector<std::string>{}) << "left below the root";
    }
}

/* Runs exe (twice with again: a first run and a warm one) in a private
   mount namespace where dir is a fresh tmpfs mounted noexec. */
zt::RunResult run_on_noexec(const std::string &dir, const std::string &exe, const zt::RunOptions &o,
                            bool again = true) {
    return zt::run("/usr/bin/unshare",
                   {"-m", "--propagation", "private", "sh", "-c",
                    std::string("mount -t tmpfs -o noexec,nosuid,nodev,mode=0700,size=64m zandrel-noexec \"$0\" || "
                                "exit 97; \"$@\"") + (again ? " && \"$@\"" : ""),
                    dir, exe},
                   o);
}

/* Empty when this process can mount a tmpfs in a private mount namespace,
   else why not. */
std::string noexec_unavailable(const std::string &dir) {
    zt::RunResult probe = zt::run("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c",
                                                       "mount -t tmpfs -o noexec zandrel-noexec \"$0\"", dir});
    return probe.status == 0 ? "" : "no private mount namespace with a tmpfs here (needs root): " + probe.err;
}

/* Asks, in turn, for the temporary root, the per-process directory (2:
   a clean run has one, made now if nothing made it before), the same
   with 1, and $^X; each ask is announced on standard error first. */
const char kAsks[] = R"PL(
use strict;
use warnings;
use List::Util qw(sum);
use Digest::MD5 qw(md5_hex);
$| = 1;
print "sum ", sum(1 .. 4), " md5 ", md5_hex("x"), "\n";
for my $mode (0, 2, 1) {
    print STDERR "asking for $mode\n";
    my $dir = eval { Zandrel::get_temp_dir($mode) };
    print "$mode: ", (defined $dir ? (-d $dir ? "made" : "named but missing")
                      : $@ =~ /^Can't find temp directory at / ? "cannot be made" : "error: $@"), "\n";
}
print STDERR "reading \$^X\n";
my $x = $^X;
print "\$^X: ", ($x =~ m{/perl\z} ? "a link" : "the executable"), "\n";
)PL";

/* A clean-mode executable needs no temporary root: where TMPDIR is
   missing, a file or read-only, it runs on memory files and says nothing.
   The root, the per-process directory and the $^X link are made only when
   the program asks for them, and where they cannot be, that ask says why
   (the root's line, and for $^X a line of its own). */
TEST_F(MemoryFiles, CleanModeRunsWithoutAWritableTemporaryRoot) {
    std::string exe = scratch_.file("asks");
    zt::write_file(exe + ".pl", kAsks);
    zt::RunResult built = zt::run(zt::bin_dir() + "/zandrel", {"build", exe + ".pl", "-o", exe, "--clean"});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string file = scratch_.file("a file");
    zt::write_file(file, "");
    const std::string ro = scratch_.file("read-only");
    ASSERT_EQ(mkdir(ro.c_str(), 0700), 0);
    const bool can_mount = noexec_unavailable(ro).empty();
    struct Case {
        const char *what;
        std::string tmpdir;
        bool read_only;  // bound read-only in a private mount namespace
    };
    const Case cases[] = {
        {"a missing directory", scratch_.file("missing/deeper"), false},
        {"a file", file, false},
        {"a read-only directory", ro, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.read_only && !can_mount) continue;  // no private mount namespace here
        zt::RunOptions o;
        o.set_env["TMPDIR"] = c.tmpdir;
        zt::RunResult r = c.read_only ? zt::run("/usr/bin/unshare",
                                                {"-m", "--propagation", "private", "sh", "-c",
                                                 "mount --bind -o ro \"$0\" \"$0\" || exit 97; exec \"$1\"",
                                                 c.tmpdir, exe},
                                                o)
                                      : zt::run(exe, {}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "sum 10 md5 9dd4e461268c8034f5c8564e155c67a6\n"
                         "0: cannot be made\n2: cannot be made\n1: cannot be made\n$^X: the executable\n");
        /* Nothing before the first ask; each ask that fails says why. */
        EXPECT_EQ(r.err.rfind("asking for 0\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Panic: temporary root " + c.tmpdir + "/zdr-"), std::string::npos) << r.err;
        size_t x = r.err.find("reading $^X\n");
        ASSERT_NE(x, std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Warning: no link for $^X without a temporary directory; $^X names this executable\n", x),
                  std::string::npos)
            << r.err;
    }
    /* Where the root serves, each ask is answered, and nothing stays. */
    zt::RunOptions o;
    o.set_env["TMPDIR"] = tmp_;
    zt::RunResult r = zt::run(exe, {}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sum 10 md5 9dd4e461268c8034f5c8564e155c67a6\n0: made\n2: made\n1: made\n$^X: a link\n");
    EXPECT_EQ(r.err, "asking for 0\nasking for 2\nasking for 1\nreading $^X\n");
    EXPECT_EQ(zt::dir_names(root()), std::vector<std::string>{}) << "left below the root";
}

/* Loads XS modules, then lists the descriptors it holds that name one of
   their objects (a memory file or a file, by its name). */
const char kHeld[] = R"PL(
use List::Util qw(sum);
use Digest::MD5 qw(md5_hex);
use POSIX ();
print "sum ", sum(1 .. 4), " md5 ", md5_hex("x"), "\n";
for my $fd (glob '/proc/self/fd/*') {
    my $to = readlink($fd) // next;
    print "held: $to\n" if $to =~ m{(?:Util|MD5|POSIX|Fcntl|Glob)\.so};
}
)PL";

/* A run holds no descriptor for an XS object once it is loaded: not in a
   first run, whose helper process takes each written object's flush and
   rename while the object is loaded through its descriptor, and not in a
   clean run, which loads memory files (each such descriptor took one of a
   program's descriptors for the whole run). */
TEST_F(MemoryFiles, LoadedObjectsHoldNoDescriptor) {
    for (bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "clean" : "first run");
        std::vector<std::string> more;
        if (clean) more.push_back("--clean");
        std::string exe = build(clean ? "held-clean" : "held", kHeld, more);
        zt::run("/bin/rm", {"-rf", root()});
        zt::RunResult r = zt::run(exe, {});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "sum 10 md5 9dd4e461268c8034f5c8564e155c67a6\n");
        EXPECT_EQ(r.err, "");
    }
}

/* A first run of an XS program (the interpreter library and every object
   written below the temporary root) needs at most one descriptor more than
   perl needs for the same program: the temporary root's. */
TEST_F(MemoryFiles, AFirstRunNeedsAtMostOneDescriptorMoreThanPerl) {
    std::string exe = build("held", kHeld);
    auto under_limit = [](int n, const std::vector<std::string> &command) {
        std::vector<std::string> args = {"-c", "ulimit -n " + std::to_string(n) + " && exec \"$@\"", "sh"};
        args.insert(args.end(), command.begin(), command.end());
        return zt::run("/bin/sh", args);
    };
    int perl = -1;
    for (int n = 4; n <= 64 && perl < 0; ++n)
        if (under_limit(n, {"/usr/bin/perl", exe + ".pl"}).status == 0) perl = n;
    ASSERT_GT(perl, 0) << "perl does not run the program with 64 descriptors";
    zt::run("/bin/rm", {"-rf", root()});
    zt::RunResult r = under_limit(perl + 1, {exe});
    EXPECT_EQ(r.status, 0) << "perl needs " << perl << ": " << r.err;
    EXPECT_EQ(r.out, "sum 10 md5 9dd4e461268c8034f5c8564e155c67a6\n");
    EXPECT_EQ(r.err, "");
    // The library's directory is the one named by a sum alone (beside it:
    // xs-*, perl-*, the prune stamp).
    std::string library_dir;
    for (const std::string &n : zt::dir_names(root()))
        if (n.size() == 32 && n.find_first_not_of("0123456789abcdef") == std::string::npos) library_dir = n;
    ASSERT_FALSE(library_dir.empty()) << "no library directory below " << root();
    EXPECT_EQ(zt::dir_names(root() + "/" + library_dir).size(), 1u) << "the library in place";
}

TEST_F(MemoryFiles, MemoryFilesThatCannotBeMappedExecutableFallBackToTheDirectory) {
    std::string nx = scratch_.file("nx");
    ASSERT_EQ(mkdir(nx.c_str(), 0700), 0);
    std::string why = noexec_unavailable(nx);
    if (!why.empty()) GTEST_SKIP() << why;
    std::string exe = with_double(build("inside", kInside, {"--clean"}));
    zt::RunOptions o;
    o.set_env["ZANDREL_TEST_MEMFILE"] = "noexec";
    o.set_env["ZANDREL_TEST_MEMFILE_DIR"] = nx;
    o.set_env["ZANDREL_DEBUG"] = "1";
    zt::RunResult r = run_on_noexec(nx, exe, o, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_with(r.out, "below root: "), kOnDisk) << r.out;
    EXPECT_NE(r.out.find(kTail), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("zandrel: memory files do not serve (/proc/self/fd/", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("failed to map segment from shared object): files below the temporary root\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(zt::dir_names(root()), std::vector<std::string>{}) << "left below the root";
}

TEST_F(MemoryFiles, NoexecRootRunsSharedAndCleanExecutablesWithXsModules) {
    std::string why = noexec_unavailable(tmp_);
    if (!why.empty()) GTEST_SKIP() << why;

    std::string program = std::string(ZANDREL_EXAMPLES) + "/core_xs.pl";
    zt::RunResult ref = zt::run("/usr/bin/perl", {program});
    ASSERT_EQ(ref.status, 0) << ref.err;
    struct Case {
        const char *name;
        std::vector<std::string> options;
    } cases[] = {
        {"shared", {}},
        {"clean", {"--clean"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string exe = build(c.name, program, c.options);
        zt::RunResult r = run_on_noexec(tmp_, exe, zt::RunOptions());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ref.out + ref.out);
        EXPECT_EQ(r.err, "");
    }
}

/* Below a noexec root a shared executable's later runs load a copy of the
   cached library (not a second inflation of the archive's); a damaged
   cached file gives way to the archive's bytes. */
TEST_F(MemoryFiles, NoexecRootWarmStartsLoadACopyOfTheCachedLibrary) {
    std::string why = noexec_unavailable(tmp_);
    if (!why.empty()) GTEST_SKIP() << why;
    std::string exe = build("hello", "print qq(hello\\n);\n");
    zt::RunOptions o;
    o.set_env["ZANDREL_DEBUG"] = "1";
    const std::string copy_line = "zandrel: the interpreter library is loaded from a memory file (a copy of the cached file)\n";
    for (bool damage : {false, true}) {
        SCOPED_TRACE(damage ? "the cached file's header damaged between the runs" : "as cached");
        /* First run, then (maybe) the damage, then a warm run whose lines
           alone go to standard error. */
        zt::RunResult r = zt::run(
            "/usr/bin/unshare",
            {"-m", "--propagation", "private", "sh", "-c",
             std::string("mount -t tmpfs -o noexec,nosuid,nodev,mode=0700,size=64m zandrel-noexec \"$0\" || exit 97; "
                         "\"$1\" 2>/dev/null || exit 98; ") +
                 (damage ? "for f in \"$0\"/zdr-*/*/" BFS_NAME_LIBRARY "; do printf XXXX | dd of=\"$f\" conv=notrunc "
                           "status=none; done; "
                         : "") +
                 "exec \"$1\"",
             tmp_, exe},
            o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "hello\nhello\n");
        EXPECT_EQ(r.err, "zandrel: files below the temporary root cannot be mapped executable: memory files\n" +
                             (damage ? std::string("zandrel: the interpreter library is loaded from a memory file\n")
                                     : copy_line));
    }
}

TEST_F(MemoryFiles, NoexecRootWithoutMemoryFilesKeepsTheLoadersMessage) {
    std::string why = noexec_unavailable(tmp_);
    if (!why.empty()) GTEST_SKIP() << why;
    for (const char *how : {"none", "noexec"})
    for (bool clean : {false, true}) {
        SCOPED_TRACE(std::string(how) + (clean ? " clean" : " shared"));
        std::string name = std::string("hello-") + how + (clean ? "-clean" : "");
        std::vector<std::string> opts;
        if (clean) opts.push_back("--clean");
        std::string exe = with_double(build(name, "print qq(hello\\n);\n", opts));
        zt::RunOptions o;
        o.set_env["ZANDREL_TEST_MEMFILE"] = how;
        o.set_env["ZANDREL_TEST_MEMFILE_DIR"] = tmp_;
        zt::RunResult r = run_on_noexec(tmp_, exe, o);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Panic: Can't locate " + root() + "/", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("/" BFS_NAME_LIBRARY "\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": failed to map segment from shared object\n"), std::string::npos) << r.err;
    }
}

}  // namespace
