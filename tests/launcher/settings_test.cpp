// Launch settings read from a real archive: the fields, the start-up
// argument, the debugger's environment, and every failure of the table,
// allocation failures included (through the test seam). Each case runs in a
// child of its own: the settings record and the environment are
// process-wide.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "archive_util.h"
#include "bfs.h"
#include "child.h"
#include "bfs_names.h"
#include "settings.h"

namespace {

// Perl runs this text to load its debugger under -d. The first block saves the debugging flags in
// $^P and sets them to 0 while the setup code runs, then restores them; it also deletes PERL5DB so
// that child processes do not inherit it. The second block loads the debugger proper. The test
// compares the text byte for byte, so a change in the launcher must be made here too.
const char PERL5DB_TEXT[] =
    "BEGIN { $Zandrel::P=$^P; $^P=0; delete $ENV{PERL5DB}; eval INC('*SETUP'); die $@ if $@; "
    "$^P=$Zandrel::P;}BEGIN { require 'perl5db.pl' }";
// In normal mode the setup code travels in this argument, and BEGIN makes it run while perl is
// still compiling. In debug mode the argument is '-d' and PERL5DB carries the setup instead.
const char SETUP_ARG[] = "-eBEGIN { eval INC('*SETUP') }";

// The quotes keep an empty string, shown as '', apart from a null pointer, shown as null; several
// cases differ in just that.
std::string show(const char *s) { return s ? std::string("'") + s + "'" : "null"; }
std::string show_env(const char *name) { return show(getenv(name)); }

struct SettingsCase {
    const char *what;
    std::vector<bfs_write_entry> entries;
    // The name must belong to an entry made with compressed set to true, as each case that uses it
    // does.
    const char *damaged;    // entry (stored compressed) whose stream is broken, or null
    const char *fail_alloc; // label of the allocation that fails, or null
    // Also decides the expected initialized flag, which is 1 exactly when rc is 0.
    int rc;
    std::string err;
    // Compared as one line of text, so the order and spelling must match what run_settings prints.
    std::string fields; // tmpdir, script name, script text, start-up argument, clean, taint
    std::string env;    // PERL5DB and PERLDB_OPTS afterwards (PERLDB_OPTS starts as 'inherited')
};

bfs_write_entry entry(const std::string &name, const std::string &data, bool compressed = false) {
    bfs_write_entry e;
    e.name = name;
    e.data = data;
    e.store = compressed ? bfs_store::compressed : bfs_store::stored;
    return e;
}

// Must run in a child, as it changes the environment and the global launch_settings. A set-up
// failure returns a short text that cannot equal an expected transcript, so the case fails and
// shows the reason.
std::string run_settings(const SettingsCase &c) {
    // The string lives until the function returns, so its bytes outlast every use of the archive
    // opened on them.
    std::string archive = zt::make_archive(c.entries);
    if (c.damaged && !zt::damage_entry(&archive[0], archive.size(), c.damaged)) return "cannot damage";
    // Both variables get a known state, whatever the caller's environment holds. 'inherited' lets
    // a case tell whether PERLDB_OPTS was left alone, replaced or deleted.
    unsetenv("PERL5DB");
    setenv("PERLDB_OPTS", "inherited", 1);
    // The label is set just before the settings are read and removed straight after, so building
    // the archive above is not affected.
    if (c.fail_alloc) setenv("ZANDREL_TEST_FAIL_ALLOC", c.fail_alloc, 1);
    launch_settings.archive = bfs_open_memory(archive.data(), archive.size());
    if (!launch_settings.archive) return "no archive";
    static char argv0[] = "/opt/app/prog";
    int rc = read_launch_settings(argv0);
    unsetenv("ZANDREL_TEST_FAIL_ALLOC");
    const launch_settings_t &s = launch_settings;
    // exe_path is compared as a pointer: "argv0" is printed only when the launcher kept the very
    // pointer it was given. A copy with equal text would be printed in quotes and fail the case.
    std::string out = "rc=" + std::to_string(rc) + " initialized=" + std::to_string(s.initialized) +
                      " exe_path=" + (s.exe_path == argv0 ? "argv0" : show(s.exe_path)) + "\n";
    out += "tmpdir=" + show(s.tmpdir) + " name=" + show(s.script_name) + " text=" + show(s.script_text) +
           " arg=" + show(s.startup_arg) + " clean=" + std::to_string(s.clean) +
           " taint=" + std::to_string(s.taint) + "\n";
    out += "PERL5DB=" + show_env("PERL5DB") + " PERLDB_OPTS=" + show_env("PERLDB_OPTS") + "\n";
    return out;
}

// The environment of every case that does not reach debug mode: PERL5DB stays unset and
// PERLDB_OPTS keeps its starting value.
const std::string NORMAL_ENV = "PERL5DB=null PERLDB_OPTS='inherited'";
const std::string DEBUG_5DB = std::string("PERL5DB='") + PERL5DB_TEXT + "'";
const std::string SETUP = std::string("'") + SETUP_ARG + "'";

// The pair that most cases start from. The byte counts in the allocation messages follow from it:
// 7 for "app.pl" and 9 for "print 1;", each with its closing NUL.
const bfs_write_entry NAME = entry(BFS_NAME_SCRIPTNAME, "app.pl");
const bfs_write_entry SCRIPT = entry("app.pl", "print 1;");

// The expected fields also fix how far a failed start gets. Without memory for PERL5DB the script
// text is already there but the start-up argument is null; without memory for PERLDB_OPTS, PERL5DB
// is already set while PERLDB_OPTS still reads 'inherited'. In the NUL case the length 8 covers
// the six characters of "app.pl", the NUL and the x, of which only the first six count. A lost
// temporary root or lost debug options print a message yet give rc 0, and the run goes on as if
// the entry were absent.
std::vector<SettingsCase> cases() {
    return {
        {"normal mode", {NAME, SCRIPT}, nullptr, nullptr, 0, "",
         "tmpdir=null name='app.pl' text='print 1;' arg=" + SETUP + " clean=0 taint=0", NORMAL_ENV},
        {"switches count whatever they hold; compressed texts",
         {entry(BFS_NAME_SCRIPTNAME, "app.pl", true), entry("app.pl", "print 1;", true), entry(BFS_NAME_CLEAN, ""),
          entry(BFS_NAME_TAINT, "0"), entry(BFS_NAME_TMPDIR, "/var/tmp/x", true)},
         nullptr, nullptr, 0, "",
         "tmpdir='/var/tmp/x' name='app.pl' text='print 1;' arg=" + SETUP + " clean=1 taint=1", NORMAL_ENV},
        {"a text ends at its first NUL byte", {entry(BFS_NAME_SCRIPTNAME, std::string("app.pl\0x", 8)), SCRIPT},
         nullptr, nullptr, 0, "",
         "tmpdir=null name='app.pl' text='print 1;' arg=" + SETUP + " clean=0 taint=0", NORMAL_ENV},
        {"empty script name looks up the empty name", {entry(BFS_NAME_SCRIPTNAME, ""), entry("", "1;")}, nullptr,
         nullptr, 0, "", "tmpdir=null name='' text='1;' arg=" + SETUP + " clean=0 taint=0", NORMAL_ENV},
        {"debug mode with options", {NAME, SCRIPT, entry(BFS_NAME_DEBUG, "NonStop=1")}, nullptr, nullptr, 0, "",
         "tmpdir=null name='app.pl' text='print 1;' arg='-d' clean=0 taint=0",
         DEBUG_5DB + " PERLDB_OPTS='NonStop=1'"},
        {"debug options beginning with '-' leave PERLDB_OPTS alone", {NAME, SCRIPT, entry(BFS_NAME_DEBUG, "-x")},
         nullptr, nullptr, 0, "", "tmpdir=null name='app.pl' text='print 1;' arg='-d' clean=0 taint=0",
         DEBUG_5DB + " PERLDB_OPTS='inherited'"},
        {"empty debug options delete PERLDB_OPTS", {NAME, SCRIPT, entry(BFS_NAME_DEBUG, "")}, nullptr, nullptr, 0,
         "", "tmpdir=null name='app.pl' text='print 1;' arg='-d' clean=0 taint=0",
         DEBUG_5DB + " PERLDB_OPTS=null"},
        // Failures that stop the run.
        {"no script name", {SCRIPT}, nullptr, nullptr, 1, "Panic: scriptname not defined",
         "tmpdir=null name=null text=null arg=null clean=0 taint=0", NORMAL_ENV},
        {"script name naming an absent entry", {NAME}, nullptr, nullptr, 1, "",
         "tmpdir=null name='app.pl' text=null arg=null clean=0 taint=0", NORMAL_ENV},
        {"damaged script name", {entry(BFS_NAME_SCRIPTNAME, "app.pl", true), SCRIPT}, BFS_NAME_SCRIPTNAME, nullptr, 1,
         "Panic: Can't extract scriptnamePanic: scriptname not defined",
         "tmpdir=null name=null text=null arg=null clean=0 taint=0", NORMAL_ENV},
        {"damaged script", {NAME, entry("app.pl", "print 1;", true)}, "app.pl", nullptr, 1,
         "Panic: Can't extract script", "tmpdir=null name='app.pl' text=null arg=null clean=0 taint=0",
         NORMAL_ENV},
        {"no memory for the script name", {NAME, SCRIPT}, nullptr, "scriptname", 1,
         "Panic: Can't alloc 7 bytes for scriptnamePanic: scriptname not defined",
         "tmpdir=null name=null text=null arg=null clean=0 taint=0", NORMAL_ENV},
        {"no memory for the script", {NAME, SCRIPT}, nullptr, "script", 1,
         "Panic: Can't alloc 9 bytes for script",
         "tmpdir=null name='app.pl' text=null arg=null clean=0 taint=0", NORMAL_ENV},
        {"no memory for PERL5DB", {NAME, SCRIPT, entry(BFS_NAME_DEBUG, "NonStop=1")}, nullptr, "PERL5DB", 1,
         "Panic: Can't alloc 200 bytes for PERL5DB",
         "tmpdir=null name='app.pl' text='print 1;' arg=null clean=0 taint=0", NORMAL_ENV},
        {"no memory for PERLDB_OPTS", {NAME, SCRIPT, entry(BFS_NAME_DEBUG, "NonStop=1")}, nullptr, "PERLDB_OPTS", 1,
         "Panic: Can't alloc 25 bytes for PERLDB_OPTS",
         "tmpdir=null name='app.pl' text='print 1;' arg=null clean=0 taint=0",
         DEBUG_5DB + " PERLDB_OPTS='inherited'"},
        {"no memory for the setup argument", {NAME, SCRIPT}, nullptr, "setup", 1,
         "Panic: Can't alloc 80 bytes for setup",
         "tmpdir=null name='app.pl' text='print 1;' arg=null clean=0 taint=0", NORMAL_ENV},
        // Failures that the run goes on after.
        {"damaged temporary root", {NAME, SCRIPT, entry(BFS_NAME_TMPDIR, "/var/tmp/x", true)}, BFS_NAME_TMPDIR, nullptr,
         0, "Panic: Can't extract tmpdir",
         "tmpdir=null name='app.pl' text='print 1;' arg=" + SETUP + " clean=0 taint=0", NORMAL_ENV},
        {"no memory for the temporary root", {NAME, SCRIPT, entry(BFS_NAME_TMPDIR, "/var/tmp/x")}, nullptr, "tmpdir",
         0, "Panic: Can't alloc 11 bytes for tmpdir",
         "tmpdir=null name='app.pl' text='print 1;' arg=" + SETUP + " clean=0 taint=0", NORMAL_ENV},
        {"damaged debug options select normal mode", {NAME, SCRIPT, entry(BFS_NAME_DEBUG, "NonStop=1", true)},
         BFS_NAME_DEBUG, nullptr, 0, "Panic: Can't extract debugger options",
         "tmpdir=null name='app.pl' text='print 1;' arg=" + SETUP + " clean=0 taint=0", NORMAL_ENV},
        {"no memory for the debug options selects normal mode", {NAME, SCRIPT, entry(BFS_NAME_DEBUG, "NonStop=1")},
         nullptr, "debugger options", 0, "Panic: Can't alloc 10 bytes for debugger options",
         "tmpdir=null name='app.pl' text='print 1;' arg=" + SETUP + " clean=0 taint=0", NORMAL_ENV},
    };
}

TEST(LaunchSettings, FieldsMessagesAndEnvironmentForEachCase) {
    for (const SettingsCase &c : cases()) {
        SCOPED_TRACE(c.what);
        // A fresh child for each case means that settings and variables left by one cannot reach
        // the next.
        zt::ChildResult r = zt::in_child([&c] { return run_settings(c); });
        // This is the exit status of the child, which is 0 even where the settings fail; the
        // launcher's own result is the rc inside the transcript.
        EXPECT_EQ(r.status, 0);
        // Rebuilt in the layout run_settings prints, so the two must change together. A case with
        // rc 1 starts with "rc=1 initialized=0 exe_path=argv0": the path is expected even when the
        // rest fails.
        std::string want = "rc=" + std::to_string(c.rc) + " initialized=" + std::to_string(c.rc == 0) +
                           " exe_path=argv0\n" + c.fields + "\n" + c.env + "\n";
        EXPECT_EQ(r.transcript, want);
        // An exact match, so a case with an empty err also proves that nothing was printed.
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
