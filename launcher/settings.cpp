// Launch settings: the archive's "*" entries read once at start-up, the
// interpreter's start-up argument, and the debugger's environment.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "settings.h"

#include "bfs.h"
#include "diag.h"
#include "interp_vars.h"
#include "platform.h"
#include "bfs_names.h"

launch_settings_t launch_settings;

namespace {
/* The name under which the archive lookup is offered to the interpreter,
   and the entry that holds the setup code. */
const char INC_NAME[] = "INC";
const char SETUP_ENTRY[] = BFS_NAME_SETUP;
char DEBUG_SWITCH[] = "-d";
}  // namespace

char *read_entry_string(const char *name, const char *label) {
    bfs_iter it;
    if (!bfs_find(launch_settings.archive, name, strlen(name), &it)) return NULL;
    uint32_t n = bfs_entity_size(&it);
    /* n comes from the archive: a size whose block cannot be counted in an
       int is reported as an allocation that cannot be made. */
    int size = n < (uint32_t)INT_MAX ? (int)n + 1 : -1;
    char *text = (char *)alloc_or_panic(size, label);
    if (!text) return NULL;
    if (!bfs_extract(&it, text)) {
        diag_print("Panic: Can't extract %s", label);
        free(text);
        return NULL;
    }
    text[n] = '\0';
    return text;
}

namespace {

/* Debug mode: the debugger's start-up code in PERL5DB, and its options in
   PERLDB_OPTS unless they begin with "-". 0, or 1 after a panic line. */
int set_debugger_environment(const char *debugger_options) {
    char *perl5db = (char *)alloc_or_panic(200, "PERL5DB");
    if (!perl5db) return 1;
    snprintf(perl5db, 200,
             "PERL5DB=BEGIN { $Zandrel::P=$^P; $^P=0; delete %s; eval %s('%s'); die $@ if $@; "
             "$^P=$Zandrel::P;}BEGIN { require 'perl5db.pl' }",
             "$ENV{PERL5DB}", INC_NAME, SETUP_ENTRY);
    plat_putenv(perl5db); /* the environment keeps a copy of its own */
    launch_settings.debugger_env[0] = perl5db;
    if (debugger_options[0] != '-') {
        size_t len = strlen(debugger_options);
        int size = len < (size_t)INT_MAX - 16 ? (int)len + 16 : -1;
        char *opts = (char *)alloc_or_panic(size, "PERLDB_OPTS");
        if (!opts) return 1;
        snprintf(opts, (size_t)size, "PERLDB_OPTS=%s", debugger_options);
        plat_putenv(opts); /* "PERLDB_OPTS=" alone deletes the variable */
        launch_settings.debugger_env[1] = opts;
    }
    return 0;
}

/* The interpreter the archive was built for, when it says, must be the one
   the launcher was built for: its modules and shared objects fit no other.
   0, or 1 after a panic line naming both. */
int check_perl_identity(void) {
    const char *expected = interp_expected_identity();
    if (!expected) return 0;
    char *bound = read_entry_string(BFS_NAME_PERL, "perl identity");
    int rc = 0;
    if (bound && strcmp(bound, expected) != 0) {
        diag_print("Panic: this executable was built for Perl %s; its launcher runs Perl %s\n", bound,
                   expected);
        rc = 1;
    }
    free(bound);
    return rc;
}

/* <0, 0, >0 as the dotted version a ("2.31") is older than, equal to or
   newer than b; missing parts count as 0. */
static int version_compare(const char *a, const char *b) {
    while (*a || *b) {
        char *a_end, *b_end;
        unsigned long x = strtoul(a, &a_end, 10), y = strtoul(b, &b_end, 10);
        if (x != y) return x < y ? -1 : 1;
        a = *a_end == '.' ? a_end + 1 : a_end;
        b = *b_end == '.' ? b_end + 1 : b_end;
        /* Anything but digits and dots ends the comparison. */
        if ((a == a_end && *a) || (b == b_end && *b)) return 0;
    }
    return 0;
}

/* The archive's oldest C library (when it names one) against the running
   one: a line and 1 when the running one is older. */
static int check_c_library(void) {
    const char *have = plat_c_library_version();
    if (!have) return 0;
    char *need = read_entry_string(BFS_NAME_GLIBC, "C library version");
    int rc = 0;
    if (need && version_compare(have, need) < 0) {
        diag_print("Panic: this executable needs the GNU C library %s or newer; this system has %s\n", need,
                   have);
        rc = 1;
    }
    free(need);
    return rc;
}

/* Normal mode: the argument that evaluates the setup code. */
char *make_setup_arg(void) {
    char *arg = (char *)alloc_or_panic(80, "setup");
    if (!arg) return NULL;
    snprintf(arg, 80, "-eBEGIN { eval %s('%s') }", INC_NAME, SETUP_ENTRY);
    return arg;
}

/* An executable of several programs: the table of their names ("NAME\tENTRY"
   lines), kept while the choice is open. */
char *program_table = NULL;
bool program_pending = false;
char *pending_debugger_options = NULL;

/* The entry of the program called name in the table, as a new text; null
   when the table has no such name. */
char *program_entry(const char *name) {
    size_t name_len = strlen(name);
    for (const char *line = program_table; line && *line;) {
        const char *end = strchr(line, '\n');
        size_t len = end ? (size_t)(end - line) : strlen(line);
        const char *tab = (const char *)memchr(line, '\t', len);
        if (tab && (size_t)(tab - line) == name_len && memcmp(line, name, name_len) == 0) {
            size_t entry_len = len - name_len - 1;
            char *entry = (char *)malloc(entry_len + 1);
            if (!entry) return NULL;
            memcpy(entry, tab + 1, entry_len);
            entry[entry_len] = '\0';
            return entry;
        }
        line = end ? end + 1 : line + len;
    }
    return NULL;
}

const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* The settings that depend on the script, once its entry is known. */
int finish_settings(char *script_name, char *debugger_options) {
    launch_settings_t *s = &launch_settings;
    s->script_name = script_name;
    s->script_text = read_entry_string(script_name, "script");
    if (!s->script_text) return 1;
    if (debugger_options) {
        if (set_debugger_environment(debugger_options) != 0) return 1;
        s->startup_arg = DEBUG_SWITCH;
    } else {
        s->startup_arg = make_setup_arg();
        if (!s->startup_arg) return 1;
    }
    s->initialized = true;
    return 0;
}

int read_settings_steps(const char *argv0, char *&debugger_options) {
    launch_settings_t *s = &launch_settings;
    if (check_perl_identity() != 0 || check_c_library() != 0) return 1;
    s->exe_path = exe_path(argv0);
    s->tmpdir = read_entry_string(BFS_NAME_TMPDIR, "tmpdir");
    debugger_options = read_entry_string(BFS_NAME_DEBUG, "debugger options");
    s->clean = bfs_find(s->archive, BFS_NAME_CLEAN, BFS_NAME_LEN(BFS_NAME_CLEAN), NULL) != 0;
    s->taint = bfs_find(s->archive, BFS_NAME_TAINT, BFS_NAME_LEN(BFS_NAME_TAINT), NULL) != 0;
    program_table = read_entry_string(BFS_NAME_SCRIPTS, "programs");
    if (program_table) {
        /* Several programs: the one named as the executable was started, or
           (decided with the arguments) the one its first argument names.
           Started as perl (its perl link), the first one stands. */
        const char *name = base_name(argv0);
        char *entry = program_entry(name);
        if (!entry && strcmp(name, "perl") == 0) {
            const char *tab = strchr(program_table, '\t');
            char first[256];
            size_t len = tab ? (size_t)(tab - program_table) : 0;
            if (len > 0 && len < sizeof first) {
                memcpy(first, program_table, len);
                first[len] = '\0';
                entry = program_entry(first);
            }
        }
        if (!entry) {
            program_pending = true;
            pending_debugger_options = debugger_options;
            debugger_options = NULL;
            return 0;
        }
        return finish_settings(entry, debugger_options);
    }
    char *script_name = read_entry_string(BFS_NAME_SCRIPTNAME, "scriptname");
    if (!script_name) {
        diag_print("Panic: scriptname not defined");
        return 1;
    }
    return finish_settings(script_name, debugger_options);
}

}  // namespace

int choose_program_by_argument(int argc, char **argv, int *consumed) {
    *consumed = 0;
    if (!program_pending) return 0;
    char *entry = argc > 1 ? program_entry(argv[1]) : NULL;
    if (!entry) {
        /* Neither the executable's name nor its first argument names a
           program: the programs are listed, and the status is 2. */
        fprintf(stderr, "%s: name a program: start it under one of these names, or give one as the first "
                        "argument:\n", base_name(argv[0]));
        for (const char *line = program_table; *line;) {
            const char *tab = strchr(line, '\t');
            const char *end = strchr(line, '\n');
            if (!tab || (end && tab > end)) break;
            fprintf(stderr, "  %.*s\n", (int)(tab - line), line);
            line = end ? end + 1 : tab + strlen(tab);
        }
        exit(2);
    }
    *consumed = 1;
    program_pending = false;
    char *debugger_options = pending_debugger_options;
    pending_debugger_options = NULL;
    int rc = finish_settings(entry, debugger_options);
    free(debugger_options);
    return rc;
}

int read_launch_settings(const char *argv0) {
    /* The debugger options are needed only while the settings are read. */
    char *debugger_options = NULL;
    int rc = read_settings_steps(argv0, debugger_options);
    free(debugger_options);
    return rc;
}
