// Whole-process tests: executables made by the real build tool from the
// real launcher, run as the user would run them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_util.h"
#include "bfs_format.h"
#include "proc.h"
#include "bfs_names.h"
#include "zandrel_perl_build.h"
#ifdef __GLIBC__
#include <gnu/libc-version.h>
#endif

namespace {

// Each pack below names one of these two launchers through --launcher, so a test always knows
// which binary its executable was made from.
const std::string LAUNCHER = zt::bin_dir() + "/zandrel-launcher";
const std::string FAILALLOC_LAUNCHER_PATH = FAILALLOC_LAUNCHER;

// Environment for the build tool and the finished executables alike. ASAN_OPTIONS is assigned
// after env is copied, so a value passed in for it is replaced.
zt::RunOptions options(const std::map<std::string, std::string> &env = {}) {
    zt::RunOptions o;
    o.set_env = env;
    // The interpreter's own allocations outlive the run by design.
    o.set_env["ASAN_OPTIONS"] = "detect_leaks=0";
    // A value inherited from the shell that runs the tests would make the failing-allocation
    // launcher fail in the case that expects a normal run.
    o.unset_env = {"ZANDREL_TEST_FAIL_ALLOC"};
    return o;
}

/* Packs dir/app from launcher with the given pack arguments, then breaks
   the compressed stream of entry `damaged` (when given) in the file. */
std::string pack(const zt::TempDir &dir, const std::string &launcher, std::vector<std::string> args,
                 const std::string &damaged = "") {
    std::string app = dir.file("app");
    // The fixed part goes in front, so the caller's arguments keep their own order after it.
    args.insert(args.begin(), {"pack", "-o", app, "--launcher", launcher});
    zt::RunResult r = zt::run(zt::bin_dir() + "/zandrel", args, options());
    // EXPECT_ is used in this function because ASSERT_ returns without a value and does not
    // compile in a function returning a string. The checks that guard later arithmetic are
    // therefore repeated as an if with a return.
    EXPECT_EQ(r.status, 0) << r.err;
    if (!damaged.empty()) {
        std::string image = zt::read_file(app);
        EXPECT_GT(image.size(), BFS_TRAILER_SIZE);
        if (image.size() <= BFS_TRAILER_SIZE) return app;
        // The archive ends the file and its trailer comes last. The 32-bit number at offset 8 of
        // the trailer is the size of the data before it: with the trailer at offset 1000 and a
        // size of 300, damage_entry gets bytes 700 to 999.
        size_t trailer = image.size() - BFS_TRAILER_SIZE;
        size_t size = bfs_get_u32((const unsigned char *)image.data() + trailer + 8);
        EXPECT_LT(size, trailer);
        // Without this return a size above trailer would wrap the unsigned subtraction below and
        // index far outside the image.
        if (size >= trailer) return app;
        EXPECT_TRUE(zt::damage_entry(&image[trailer - size], size, damaged)) << damaged;
        zt::write_file(app, image, 0755);
    }
    return app;
}

// The script shows its arguments joined by '|' and ends with status 3. The launcher failures
// expected below end with 1, so the status alone tells whether the script ran.
const std::vector<std::string> SCRIPT = {"--text", BFS_NAME_SCRIPTNAME "=app.pl", "--text",
                                         "app.pl=print join('|', @ARGV), qq(\\n); exit 3;"};

// The script's own entries come first, so an option in more, such as --compress for the script
// name, follows the entry it refers to.
std::vector<std::string> with_script(std::vector<std::string> more) {
    more.insert(more.begin(), SCRIPT.begin(), SCRIPT.end());
    return more;
}

TEST(LauncherProcess, BareLauncherHasNoArchive) {
    zt::RunResult r = zt::run(LAUNCHER, {"a"}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Panic: Can't find bfs section\n");
    EXPECT_EQ(r.out, "");
}

// A macro rather than a constant, because the cases below join it to neighbouring string literals
// at compile time.
#define kPerlIdentity ZANDREL_PERL_VERSION " " ZANDREL_PERL_ARCHNAME

struct ProcessCase {
    const char *what;
    std::vector<std::string> pack_args;
    // Each case that sets this also passes --compress for the same entry, so that there is a
    // compressed stream to break.
    std::string damaged; // entry whose stored stream is broken after packing
    int status;
    std::string out, err;
};

TEST(LauncherProcess, SettingsFailuresAndTheRunThatFollows) {
#ifdef __GLIBC__
    const std::string running_glibc = gnu_get_libc_version();
    /* The running version with its second part one higher: "2.36" gives "2.37". */
    size_t dot = running_glibc.find('.');
    // std::stoi stops at the first character that is no digit, so "2.36.1" also gives "2.37". The
    // part is raised as a number: "2.9" gives "2.10", which a plain text comparison would take for
    // the older version.
    const std::string newer_glibc = running_glibc.substr(0, dot + 1) +
                                    std::to_string(std::stoi(running_glibc.substr(dot + 1)) + 1);
#endif
    // A case that stops in the launcher expects status 1 and no output; one that reaches the
    // script expects 3 and the joined arguments. Messages are compared to the last character: the
    // two for a damaged script name follow each other without a newline.
    const ProcessCase cases[] = {
        {"no script name", {"--text", "app.pl=1;"}, "", 1, "", "Panic: scriptname not defined"},
        {"damaged script name", with_script({"--compress", BFS_NAME_SCRIPTNAME}), BFS_NAME_SCRIPTNAME, 1, "",
         "Panic: Can't extract scriptnamePanic: scriptname not defined"},
        {"script name naming an absent entry", {"--text", BFS_NAME_SCRIPTNAME "=missing.pl", "--text", "app.pl=1;"}, "",
         1, "", ""},
        {"damaged temporary root: its line, then the script runs",
         with_script({"--text", BFS_NAME_TMPDIR "=/var/tmp", "--compress", BFS_NAME_TMPDIR}), BFS_NAME_TMPDIR, 3, "--|-x|-e|a b\n",
         "Panic: Can't extract tmpdir"},
        {"the user's arguments reach the script unchanged", SCRIPT, "", 3, "--|-x|-e|a b\n", ""},
        {"built for this launcher's perl", with_script({"--text", BFS_NAME_PERL "=" kPerlIdentity}), "", 3,
         "--|-x|-e|a b\n", ""},
        {"built for another perl", with_script({"--text", BFS_NAME_PERL "=5.8.8 i686-linux"}),
         "", 1, "",
         "Panic: this executable was built for Perl 5.8.8 i686-linux; its launcher runs "
         "Perl " kPerlIdentity "\n"},
#ifdef __GLIBC__
        {"built for the C library that runs it", with_script({"--text", BFS_NAME_GLIBC "=" + running_glibc}), "", 3,
         "--|-x|-e|a b\n", ""},
        {"built for an older C library", with_script({"--text", BFS_NAME_GLIBC "=2.2.5"}), "", 3,
         "--|-x|-e|a b\n", ""},
        {"built for a newer C library", with_script({"--text", BFS_NAME_GLIBC "=" + newer_glibc}), "", 1, "",
         "Panic: this executable needs the GNU C library " + newer_glibc + " or newer; this system has " +
             running_glibc + "\n"},
#endif
    };
    for (const ProcessCase &c : cases) {
        SCOPED_TRACE(c.what);
        zt::TempDir dir;
        std::string app = pack(dir, LAUNCHER, c.pack_args, c.damaged);
        // The first three arguments look like switches perl itself would take, and the last holds
        // a space. The output "--|-x|-e|a b" proves that none was consumed, split or reordered.
        zt::RunResult r = zt::run(app, {"--", "-x", "-e", "a b"}, options());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(LauncherProcess, AllocationFailuresThroughTheTestOnlyLauncher) {
    struct AllocCase {
        const char *label; // "" runs without a failing allocation
        std::vector<std::string> pack_args;
        int status;
        std::string out, err;
    };
    // The 7 bytes for the script name are the six characters of "app.pl" and the closing NUL. The
    // first row, without a failure, shows that this launcher otherwise runs the script; with no
    // arguments the joined list is empty and only the newline is printed.
    const AllocCase cases[] = {
        {"", SCRIPT, 3, "\n", ""},
        {"PERL5DB", with_script({"--text", BFS_NAME_DEBUG "=NonStop=1"}), 1, "", "Panic: Can't alloc 200 bytes for PERL5DB"},
        {"scriptname", SCRIPT, 1, "", "Panic: Can't alloc 7 bytes for scriptnamePanic: scriptname not defined"},
        {"main argv", SCRIPT, 1, "", "Panic: Cannot reallocate argv"},
    };
    for (const AllocCase &c : cases) {
        SCOPED_TRACE(c.label);
        zt::TempDir dir;
        std::string app = pack(dir, FAILALLOC_LAUNCHER_PATH, c.pack_args);
        zt::RunOptions o = options();
        if (*c.label) {
            o.set_env["ZANDREL_TEST_FAIL_ALLOC"] = c.label;
            // options() lists the same variable for removal, so the list is emptied here to let
            // the label set above reach the launcher.
            o.unset_env.clear();
        }
        zt::RunResult r = zt::run(app, {}, o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(LauncherProcess, OnlyTheTestOnlyLauncherCarriesTheSeam) {
    const std::string name = "ZANDREL_TEST_FAIL_ALLOC";
    EXPECT_EQ(zt::read_file(LAUNCHER).find(name), std::string::npos);
    // Finding the name here shows that searching the raw bytes of a binary works, which gives the
    // absence checked above its meaning.
    EXPECT_NE(zt::read_file(FAILALLOC_LAUNCHER_PATH).find(name), std::string::npos);
}

}  // namespace
