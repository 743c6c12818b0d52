// The modules' tree below the temporary root under faults: first runs
// killed while they make it, a tree damaged afterwards (a cleaner of old
// files, a program that writes to its own modules), and a write through one
// tree that must reach no other executable. Real executables written by the
// real build tool, with ~1,500 files added under lib/ so that the making
// takes a while; the bound script counts what it finds in its tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "proc.h"

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool starts_with(const std::string &s, const std::string &head) { return s.compare(0, head.size(), head) == 0; }

/* The script: how many files its tree holds under Many/, and the text of
   the file that ZT_SHOW names (below Many/), if any; with ZT_APPEND it
   first appends a line to that file, through its own tree. */
const char kCountScript[] =
    "my ($dir) = grep { !ref && -d \"$_/Many\" } @INC;\n"
    "die \"no tree in \\@INC\\n\" unless $dir;\n"
    "if ($ENV{ZT_APPEND}) {\n"
    "    open(my $w, '>>', \"$dir/Many/$ENV{ZT_SHOW}\") or die \"append: $!\\n\";\n"
    "    print $w \"changed by one program\\n\";\n"
    "    close $w or die \"close: $!\\n\";\n"
    "}\n"
    "my $n = 0;\n"
    "opendir(my $d, \"$dir/Many\") or die \"$dir/Many: $!\\n\";\n"
    "for my $sub (sort grep !/^\\./, readdir $d) {\n"
    "    opendir(my $s, \"$dir/Many/$sub\") or die \"$dir/Many/$sub: $!\\n\";\n"
    "    $n += grep /\\.txt$/, readdir $s;\n"
    "}\n"
    "print \"files: $n\\n\";\n"
    "if ($ENV{ZT_SHOW}) {\n"
    "    open(my $f, '<', \"$dir/Many/$ENV{ZT_SHOW}\") or die \"$ENV{ZT_SHOW}: $!\\n\";\n"
    "    local $/; print scalar <$f>;\n"
    "}\n";

const int kDirs = 30, kPerDir = 50, kFiles = kDirs * kPerDir;

/* One case's world: the files to add (kDirs directories of kPerDir files,
   each of its own text), the executables, and the ROOT they share. */
struct World {
    zt::TempDir scratch;
    std::string many, tmp;

    World() : many(scratch.file("many")), tmp(scratch.file("tmp")) {
        mkdir(many.c_str(), 0700);
        mkdir(tmp.c_str(), 0700);
        for (int d = 0; d < kDirs; ++d) {
            std::string dir = many + "/" + sub(d);
            mkdir(dir.c_str(), 0700);
            for (int f = 0; f < kPerDir; ++f) zt::write_file(dir + "/" + file(f), text(d, f));
        }
    }

    static std::string sub(int d) { return "d" + std::to_string(100 + d).substr(1); }
    static std::string file(int f) { return "f" + std::to_string(100 + f).substr(1) + ".txt"; }
    static std::string text(int d, int f) {
        std::string line = "file " + std::to_string(d) + " " + std::to_string(f) + "\n", t;
        for (int i = 0; i < 20; ++i) t += line;
        return t;
    }

    std::string root() const { return tmp + "/zdr-" + std::to_string(geteuid()) + "/"; }

    /* `zandrel build` of the count script into scratch/name, with the
       files added under lib/Many and the more options. */
    std::string build(const std::string &name, std::vector<std::string> more = {}) {
        std::string src = scratch.file(name + ".pl");
        zt::write_file(src, kCountScript);
        std::string exe = scratch.file(name);
        std::vector<std::string> args = {"build", src, "-o", exe, "--tmpdir", tmp, "-a", "lib/Many=" + many};
        args.insert(args.end(), more.begin(), more.end());
        zt::RunResult r = zt::run(zt::bin_dir() + "/zandrel", args);
        EXPECT_EQ(r.status, 0) << r.err;
        return exe;
    }

    zt::RunOptions options(const std::string &show = "", bool append = false) const {
        zt::RunOptions o;
        o.set_env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0";
        if (!show.empty()) o.set_env["ZT_SHOW"] = show;
        if (append) o.set_env["ZT_APPEND"] = "1";
        return o;
    }

    zt::RunResult run(const std::string &exe, const std::string &show = "", bool append = false) const {
        return zt::run(exe, {}, options(show, append));
    }

    /* The trees in place below the root. */
    std::vector<std::string> trees() const {
        std::vector<std::string> v;
        for (const std::string &n : zt::dir_names(root()))
            if (starts_with(n, "tree-") && n.find('.') == std::string::npos) v.push_back(root() + n);
        return v;
    }

    /* What makers of trees leave while they work: their temporary trees
       and lock files below the root, their temporary store files. */
    std::vector<std::string> leftovers() const {
        std::vector<std::string> v;
        for (const std::string &n : zt::dir_names(root()))
            if (starts_with(n, "tree") && (ends_with(n, ".tmp") || ends_with(n, ".lock"))) v.push_back(n);
        for (const std::string &n : zt::dir_names(root() + "store"))
            if (ends_with(n, ".tmp")) v.push_back("store/" + n);
        return v;
    }

    void remove_trees() const {
        for (const std::string &t : trees()) zt::run("/bin/rm", {"-rf", t});
    }
};

std::string expected(const std::string &show = "", const std::string &more = "") {
    std::string out = "files: " + std::to_string(kFiles) + "\n";
    if (!show.empty()) out += World::text(0, 0) + more;
    return out;
}

/* A run started in the background (output to the null device). */
pid_t start(const std::string &exe, const zt::RunOptions &o) {
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        for (const auto &kv : o.set_env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        execl(exe.c_str(), exe.c_str(), (char *)nullptr);
        _exit(127);
    }
    return pid;
}

// What dead makers left is swept by the next maker, whatever its form (the
// temporary tree and store file named by the process id alone, of earlier
// versions; those named by a token whose lock file is free, or missing);
// a live maker's (its lock held) stays. Then first runs killed at random
// moments of their making (SIGKILL and SIGTERM; ZT_TREE_KILLS rounds, 40
// unless set) leave nothing that the next run does not remove, and that
// run sees every file.
TEST(TreeMakers, DeadMakersLeaveNothing) {
    World w;
    std::string exe = w.build("count");
    zt::RunResult r = w.run(exe);
    ASSERT_EQ(r.out, expected()) << r.err;
    ASSERT_EQ(w.trees().size(), 1u);
    std::string tree = w.trees()[0], sum = tree.substr(tree.size() - 32);
    std::string md5(32, 'a');

    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::string live_token;
    pid_t live = fork();
    if (live == 0) {
        std::string lock = w.root() + "tree." + std::to_string(getpid()) + "-fedcba9876543210.lock";
        int fd = open(lock.c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "r", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    std::string d = std::to_string(dead), l = std::to_string(live);
    std::string dead_token = d + "-0123456789abcdef", gone_token = d + "-00000000000000ff";
    struct planted {
        std::string name;  // below the root
        bool dir;
        bool stays;
    };
    const planted plants[] = {
        {"tree-" + sum + "." + d + ".tmp", true, false},
        {"store/" + md5 + "." + d + ".tmp", false, false},
        {"tree." + dead_token + ".lock", false, false},
        {"tree-" + sum + "." + dead_token + ".tmp", true, false},
        {"store/" + md5 + "." + dead_token + ".tmp", false, false},
        {"tree-" + sum + "." + gone_token + ".tmp", true, false},  // no lock file at all
        {"tree-" + sum + "." + l + "-fedcba9876543210.tmp", true, true},
        {"store/" + md5 + "." + l + "-fedcba9876543210.tmp", false, true},
        {"tree-" + sum + "." + l + ".tmp", true, true},
    };
    for (const planted &p : plants) {
        std::string path = w.root() + p.name;
        if (p.dir) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
            ASSERT_EQ(mkdir((path + "/lib").c_str(), 0700), 0);
            zt::write_file(path + "/lib/Half.pm", std::string(2048, 'x'), 0400);
        } else {
            zt::write_file(path, std::string(2048, 'x'), 0400);
        }
    }
    w.remove_trees();
    r = w.run(exe);
    EXPECT_EQ(r.out, expected()) << r.err;
    for (const planted &p : plants) EXPECT_EQ(exists(w.root() + p.name), p.stays) << p.name;
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
    for (const planted &p : plants)
        if (p.stays) zt::run("/bin/rm", {"-rf", w.root() + p.name});
    unlink((w.root() + "tree." + l + "-fedcba9876543210.lock").c_str());

    const char *env_rounds = getenv("ZT_TREE_KILLS");
    const int rounds = env_rounds ? atoi(env_rounds) : 40;
    // Where the kills fall: from the start to the end of a first run.
    w.remove_trees();
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    r = w.run(exe);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    ASSERT_EQ(r.out, expected()) << r.err;
    int span_us = (int)((t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000);
    std::mt19937 random(12345);
    int left_by_kills = 0, left_after = 0, killed_in_time = 0, failed_after = 0;
    for (int i = 0; i < rounds; ++i) {
        w.remove_trees();
        pid_t pid = start(exe, w.options());
        usleep((useconds_t)(random() % (unsigned)span_us));
        kill(pid, i % 2 ? SIGTERM : SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        killed_in_time += WIFSIGNALED(status);
        left_by_kills += !w.leftovers().empty();
        r = w.run(exe);
        if (r.out != expected()) ++failed_after;
        EXPECT_EQ(r.out, expected()) << r.err;
        std::vector<std::string> left = w.leftovers();
        left_after += (int)left.size();
        EXPECT_TRUE(left.empty()) << "after round " << i << ": " << ::testing::PrintToString(left);
    }
    printf("trees: %d of %d first runs killed before their end (kills within %d us); %d left files of a maker, "
           "%d left after the next run; %d next runs did not see every file\n",
           killed_in_time, rounds, span_us, left_by_kills, left_after, failed_after);
    EXPECT_EQ(left_after, 0);
    EXPECT_GT(left_by_kills, 0) << "no kill fell while a tree was being made";
}


/* Sets the time of the tree's stamp two days back: as if the tree had last
   been looked at in full then. */
void age_stamp(const std::string &tree) {
    timespec old[2];
    clock_gettime(CLOCK_REALTIME, &old[0]);
    old[0].tv_sec -= 2 * 24 * 3600;
    old[1] = old[0];
    ASSERT_EQ(utimensat(AT_FDCWD, (tree + "/.made").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
}

// A tree damaged after its making is mended by the next run, which then
// sees every file as it was bundled: what a cleaner of old files does
// (files or whole directories removed) at once; what changes a file in
// place (cut short, rewritten at the same size, appended to, given a second
// name) once the tree's last look at every file is a day old. Nothing is
// left of the mending.
TEST(DamagedTree, IsMendedByTheNextRun) {
    struct damage {
        const char *what;
        std::string shell;  // run in the tree's lib/Many
        bool at_once;       // seen without a day passing
    };
    const damage cases[] = {
        {"a file removed", "rm d00/f00.txt", true},
        {"a directory removed", "rm -r d00", true},
        {"a file replaced by a rename", "cp d00/f00.txt x && echo more >> x && mv -f x d00/f00.txt", true},
        {"the stamp removed", "rm ../../.made && echo more >> d00/f00.txt", true},
        {"a file cut short", "truncate -s 10 d00/f00.txt", false},
        {"a file rewritten at its size", "printf '%s' \"$(cat d00/f00.txt | tr a-z A-Z)\" > d00/f00.txt", false},
        {"a file appended to", "echo more >> d00/f00.txt", false},
        {"a file given a second name", "ln d00/f00.txt ../../../second-name", false},
    };
    World w;
    std::string exe = w.build("count");
    for (const damage &c : cases) {
        w.remove_trees();
        zt::RunResult r = w.run(exe, "d00/f00.txt");
        ASSERT_EQ(r.out, expected("d00/f00.txt")) << r.err;
        ASSERT_EQ(w.trees().size(), 1u);
        std::string tree = w.trees()[0];
        // The file system's clock moves in ticks (a few milliseconds): a
        // change in the very tick that stamped the tree would carry the
        // stamp's own time. A cleaner comes much later; so does this one.
        usleep(30000);
        ASSERT_EQ(zt::run("/bin/sh", {"-c", "cd \"$1\"/lib/Many && " + c.shell, "sh", tree}).status, 0) << c.what;
        r = w.run(exe);
        if (c.at_once) {
            EXPECT_EQ(r.out, expected()) << c.what << ": " << r.err;
        } else {
            age_stamp(tree);
            r = w.run(exe);
            EXPECT_EQ(r.out, expected()) << c.what << ": " << r.err;
        }
        EXPECT_EQ(zt::read_file(tree + "/lib/Many/d00/f00.txt"), World::text(0, 0)) << c.what;
        struct stat st;
        ASSERT_EQ(lstat((tree + "/lib/Many/d00/f00.txt").c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_nlink, 1u) << c.what;
        EXPECT_EQ(st.st_mode & 07777, 0400u) << c.what;
        EXPECT_TRUE(exists(tree + "/.made")) << c.what;
        EXPECT_TRUE(w.leftovers().empty()) << c.what << ": " << ::testing::PrintToString(w.leftovers());
        // Mended once: the run after sees the tree whole and writes nothing.
        struct stat before, after;
        lstat((tree + "/.made").c_str(), &before);
        r = w.run(exe);
        EXPECT_EQ(r.out, expected()) << c.what;
        lstat((tree + "/.made").c_str(), &after);
        EXPECT_EQ(before.st_ino, after.st_ino) << c.what << ": stamped again";
        unlink((w.root() + "second-name").c_str());
    }
}

// A program that writes to a file of its own tree (as root, whom the
// file's missing write bits do not stop) changes no file of another
// executable's tree, made before or after, and no store file; its own
// later runs read the bundled text again once the tree is looked at in
// full.
TEST(SharedFiles, AWriteThroughOneTreeReachesNoOther) {
    World w;
    std::string other_dir = w.scratch.file("other");
    mkdir(other_dir.c_str(), 0700);
    zt::write_file(other_dir + "/note.txt", "another file\n");
    std::string before = w.build("before", {"-a", "lib/Other=" + other_dir});
    std::string writer = w.build("writer");
    ASSERT_EQ(w.run(before, "d00/f00.txt").out, expected("d00/f00.txt"));

    zt::RunResult r = w.run(writer, "d00/f00.txt", true);
    EXPECT_EQ(r.out, expected("d00/f00.txt", "changed by one program\n")) << r.err << "the write is the writer's";

    std::string later = w.build("later", {"-a", "lib/Other=" + other_dir, "-a", "lib/More=" + other_dir});
    r = w.run(later, "d00/f00.txt");
    EXPECT_EQ(r.out, expected("d00/f00.txt")) << r.err << "a tree made after the write";
    r = w.run(before, "d00/f00.txt");
    EXPECT_EQ(r.out, expected("d00/f00.txt")) << r.err << "a tree made before the write";
    EXPECT_EQ(w.trees().size(), 3u);
    for (const std::string &n : zt::dir_names(w.root() + "store"))
        EXPECT_EQ(zt::read_file(w.root() + "store/" + n).find("changed by one program"), std::string::npos) << n;

    for (const std::string &t : w.trees()) age_stamp(t);
    r = w.run(writer, "d00/f00.txt");
    EXPECT_EQ(r.out, expected("d00/f00.txt")) << r.err << "the writer's own tree, looked at in full";
}


// Where the file system makes copy-on-write clones, trees take their files
// from the store: a store file changed (by anyone who can write there) is
// found out by its sum before a new tree takes it, and replaced; the new
// tree reads the bundled text. Skipped where no clones are made (the store
// then stays empty; TMPDIR on Btrfs or XFS runs it).
TEST(SharedFiles, AChangedStoreFileIsNeverCloned) {
    World w;
    std::string first = w.build("first");
    ASSERT_EQ(w.run(first).out, expected());
    std::string changed;
    for (const std::string &n : zt::dir_names(w.root() + "store"))
        if (zt::read_file(w.root() + "store/" + n) == World::text(0, 0)) changed = w.root() + "store/" + n;
    if (changed.empty()) GTEST_SKIP() << "no copy-on-write clones below " << w.root() << ": the store is unused";
    zt::write_file(changed + ".new", World::text(0, 0) + "changed in the store\n", 0400);
    ASSERT_EQ(rename((changed + ".new").c_str(), changed.c_str()), 0);

    std::string other_dir = w.scratch.file("other");
    mkdir(other_dir.c_str(), 0700);
    zt::write_file(other_dir + "/note.txt", "another file\n");
    std::string second = w.build("second", {"-a", "lib/Other=" + other_dir});
    zt::RunResult r = w.run(second, "d00/f00.txt");
    EXPECT_EQ(r.out, expected("d00/f00.txt")) << r.err;
    EXPECT_EQ(zt::read_file(changed), World::text(0, 0)) << "the store file was not replaced";
    EXPECT_TRUE(w.leftovers().empty()) << ::testing::PrintToString(w.leftovers());
}

/* Every file and directory below (and at) path aged days back. */
void age_all(const std::string &path, int days) {
    zt::run("/usr/bin/find", {path, "-exec", "touch", "-h", "-d", std::to_string(days) + " days ago", "{}", "+"});
}

/* Waits until the use lock of the tree at path is free (a run that has
   just ended may hold it a little longer: see zt::wait_until_lock_free),
   for the cases below, which are about trees that nothing uses. */
bool wait_until_unused(const std::string &tree) { return zt::wait_until_lock_free(tree + "/.used"); }

/* A program that reports that it runs and then waits for its standard
   input to close, keeping its tree and the interpreter library in use. */
const char kKeeperScript[] =
    "my ($dir) = grep { !ref && -d \"$_/Many\" } @INC;\n"
    "$| = 1; print \"up $dir\\n\"; my $x = <STDIN>; print \"done\\n\";\n";

struct Keeper {
    pid_t pid = -1;
    int in = -1, out = -1;
};

Keeper start_keeper(const std::string &exe) {
    Keeper k;
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return k;
    k.pid = fork();
    if (k.pid == 0) {
        dup2(to[0], 0);
        dup2(from[1], 1);
        close(to[1]);
        close(from[0]);
        // As for every run of the tests: the sanitizer build's interpreter
        // library is not freed at the end, which is no leak of ours.
        setenv("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0", 1);
        execl(exe.c_str(), exe.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(to[0]);
    close(from[1]);
    k.in = to[1];
    k.out = from[0];
    return k;
}

std::string read_line(int fd) {
    std::string s;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') s += c;
    return s;
}

int stop_keeper(Keeper &k) {
    close(k.in);
    std::string last = read_line(k.out);
    close(k.out);
    int status = 0;
    waitpid(k.pid, &status, 0);
    return last == "done" && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The daily prune: the first run after a day removes what has gone unused
// for ZANDREL_PRUNE_DAYS days (30 unless set; 0 never): a tree whose stamp
// is older, the store's old files, an interpreter library directory whose
// files nobody read since; never a tree whose use lock a running program
// holds, nor a library that a process has mapped. A second run within the
// day prunes nothing. Then `zandrel cache` shows both with their sizes and
// that they are in use, and --clear keeps them (and the $^X link of the
// running program) while the program runs,
// removes the rest (and the build cache), and removes them once it has
// ended; the programs run as before afterwards.
TEST(Prune, OldEntriesGoWhatRunsStays) {
    World w;
    std::string other_dir = w.scratch.file("other");
    mkdir(other_dir.c_str(), 0700);
    zt::write_file(other_dir + "/note.txt", "another file\n");
    std::string old_exe = w.build("old");
    std::string keeper_src = w.scratch.file("keeper.pl");
    zt::write_file(keeper_src, kKeeperScript);
    std::string keeper_exe = w.scratch.file("keeper");
    ASSERT_EQ(zt::run(zt::bin_dir() + "/zandrel", {"build", keeper_src, "-o", keeper_exe, "--tmpdir", w.tmp, "-a",
                                                   "lib/Many=" + w.many, "-a", "lib/Other=" + other_dir})
                  .status,
              0);
    std::string hello_src = w.scratch.file("hello.pl");
    zt::write_file(hello_src, "print \"hello\\n\";\n");
    std::string hello_exe = w.scratch.file("hello");
    ASSERT_EQ(zt::run(zt::bin_dir() + "/zandrel", {"build", hello_src, "-o", hello_exe, "--tmpdir", w.tmp}).status, 0);

    ASSERT_EQ(w.run(old_exe).out, expected());
    std::string old_tree = w.trees()[0];
    Keeper k = start_keeper(keeper_exe);
    std::string up = read_line(k.out);
    ASSERT_EQ(up.compare(0, 3, "up "), 0) << up;
    std::string kept_tree = up.substr(3, up.size() - 3 - 4);  // without "/lib"
    ASSERT_EQ(w.trees().size(), 2u);
    std::string library;
    for (const std::string &n : zt::dir_names(w.root()))
        if (n.size() == 32) library = w.root() + n;
    ASSERT_FALSE(library.empty());
    zt::write_file(w.root() + "store/" + std::string(32, 'b'), "an old store file\n", 0400);
    ASSERT_TRUE(wait_until_unused(old_tree)) << "the ended run still holds its tree";

    auto age_everything = [&] {
        age_all(w.root(), 40);
        unlink((w.root() + ".pruned").c_str());
    };
    age_everything();
    zt::RunOptions never = w.options();
    never.set_env["ZANDREL_PRUNE_DAYS"] = "0";
    ASSERT_EQ(zt::run(hello_exe, {}, never).out, "hello\n");
    EXPECT_TRUE(exists(old_tree)) << "pruned with ZANDREL_PRUNE_DAYS=0";
    EXPECT_FALSE(exists(w.root() + ".pruned"));

    ASSERT_EQ(w.run(hello_exe).out, "hello\n");
    EXPECT_FALSE(exists(old_tree)) << "an unused tree 40 days old";
    EXPECT_FALSE(exists(w.root() + "store/" + std::string(32, 'b'))) << "an old store file";
    EXPECT_TRUE(exists(kept_tree + "/lib/Many/d00/f00.txt")) << "the tree of a running program";
    EXPECT_TRUE(exists(library)) << "the library that processes have mapped";
    EXPECT_TRUE(exists(w.root() + ".pruned"));
    EXPECT_TRUE(w.leftovers().empty()) << ::testing::PrintToString(w.leftovers());

    // Within the day: nothing more.
    ASSERT_EQ(w.run(old_exe).out, expected());
    std::string again = w.trees()[0] == kept_tree ? w.trees()[1] : w.trees()[0];
    age_all(again, 40);
    ASSERT_EQ(w.run(hello_exe).out, "hello\n");
    EXPECT_TRUE(exists(again)) << "pruned twice in a day";

    // A library unused for that long, with no process left on it.
    EXPECT_EQ(stop_keeper(k), 0);
    ASSERT_TRUE(wait_until_unused(kept_tree)) << "the ended program still holds its tree";
    ASSERT_TRUE(wait_until_unused(again)) << "the ended run still holds its tree";
    age_everything();
    zt::RunOptions days = w.options();
    days.set_env["ZANDREL_PRUNE_DAYS"] = "50";
    ASSERT_EQ(zt::run(hello_exe, {}, days).out, "hello\n");
    EXPECT_TRUE(exists(again)) << "40 days old, kept for 50";
    unlink((w.root() + ".pruned").c_str());
    ASSERT_EQ(w.run(hello_exe).out, "hello\n");  // itself has the library mapped
    EXPECT_TRUE(exists(library));
    EXPECT_FALSE(exists(again));
    EXPECT_FALSE(exists(kept_tree)) << "the tree once its program has ended";

    // zandrel cache, while a program runs.
    k = start_keeper(keeper_exe);
    ASSERT_EQ(read_line(k.out).compare(0, 3, "up "), 0);
    ASSERT_EQ(w.run(old_exe).out, expected());
    std::string xdg = w.scratch.file("xdg");
    mkdir(xdg.c_str(), 0700);
    mkdir((xdg + "/zandrel").c_str(), 0700);
    zt::write_file(xdg + "/zandrel/stored-0123", std::string(3000, 'c'));
    zt::RunOptions tool;
    tool.set_env["XDG_CACHE_HOME"] = xdg;
    tool.unset_env.push_back("XDG_RUNTIME_DIR");
    zt::RunResult shown = zt::run(zt::bin_dir() + "/zandrel", {"cache", "--tmpdir", w.tmp}, tool);
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::string kept_name = kept_tree.substr(kept_tree.rfind('/') + 1);
    EXPECT_NE(shown.out.find("temporary root " + w.root() + ": "), std::string::npos) << shown.out;
    EXPECT_TRUE(std::regex_search(shown.out, std::regex(kept_name + " +[0-9.]+ KiB +[0-9]+ files  module tree; in use")))
        << shown.out;
    EXPECT_NE(shown.out.find("interpreter library and XS objects; in use: open in process"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("build cache " + xdg + "/zandrel: 2.9 KiB in 1 files"), std::string::npos) << shown.out;
    EXPECT_TRUE(exists(w.trees()[0]) && w.trees().size() == 2u) << "listing removed something";
    for (const std::string &t : w.trees()) {
        if (t != kept_tree) {
            ASSERT_TRUE(wait_until_unused(t)) << "the ended run still holds " << t;
        }
    }

    zt::RunResult cleared = zt::run(zt::bin_dir() + "/zandrel", {"cache", "--clear", "--tmpdir", w.tmp}, tool);
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_EQ(w.trees(), std::vector<std::string>{kept_tree}) << cleared.out;
    EXPECT_TRUE(exists(library)) << cleared.out;
    EXPECT_TRUE(zt::dir_names(xdg + "/zandrel").empty());
    int links = 0;
    for (const std::string &n : zt::dir_names(w.root())) {
        char target[4096];
        ssize_t len = readlink((w.root() + n + "/perl").c_str(), target, sizeof target - 1);
        if (n.compare(0, 5, "perl-") == 0 && len > 0) {
            EXPECT_EQ(std::string(target, (size_t)len), keeper_exe) << n << " stayed, though nothing runs it";
            ++links;
        }
    }
    EXPECT_EQ(links, 1) << "the $^X link of the running program:\n" << cleared.out;
    EXPECT_EQ(stop_keeper(k), 0) << "the program lost files it uses";
    ASSERT_TRUE(wait_until_unused(kept_tree)) << "the ended program still holds its tree";

    cleared = zt::run(zt::bin_dir() + "/zandrel", {"cache", "--clear", "--tmpdir", w.tmp}, tool);
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    for (const std::string &n : zt::dir_names(w.root()))
        EXPECT_EQ(n, ".pruned") << "left after a clear with nothing running:\n" << cleared.out;
    ASSERT_EQ(w.run(old_exe).out, expected());
    ASSERT_EQ(w.run(hello_exe).out, "hello\n");
}

}  // namespace
