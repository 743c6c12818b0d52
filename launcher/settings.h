// Launch settings: the archive's "*" entries, read once at start-up into one
// record that every later step reads.
#pragma once

#include "bfs.h"

/* Written only by launcher_init, then read-only. Every text is a block the
   launcher allocated (exe_path: what exe_path() returned; startup_arg "-d"
   is a constant) and lives until the process ends. */
struct launch_settings_t {
    bfs archive;             /* the mapped archive; main's first step; read by everything */
    const char *exe_path;    /* executable path (exe_path of argv[0]); read by Zandrel::exe */
    const char *tmpdir;      /* temporary root setting or null; root for every get_temp_dir call */
    const char *script_name; /* script name setting; the script's entry and file name */
    const char *script_text; /* the script's source, from the entry named script_name */
    const char *startup_arg; /* "-d" in debug mode, else the setup -e argument */
    const char *debugger_env[2]; /* debug mode: the PERL5DB and PERLDB_OPTS assignments
                                    made (null where none); put again after the scrub
                                    of inherited PERL variables */
    bool clean;              /* clean setting present: per-process directory, clean-up at exit */
    bool taint;              /* taint setting present: -T */
    bool initialized;        /* all of the above are in place */
};
extern launch_settings_t launch_settings;

/* The launch settings steps that follow the mapping of the archive:
   fills launch_settings from the archive's "*" entries and, in debug mode,
   puts PERL5DB (and PERLDB_OPTS) into the environment. 0 when
   launch_settings.initialized has been set, 1 after a failure. */
int read_launch_settings(const char *argv0);

/* A whole entry of the mapped archive as a new NUL-terminated text, or null
   (silently when there is no such entry; after a panic line naming label
   when it cannot be allocated or extracted). */
char *read_entry_string(const char *name, const char *label);
