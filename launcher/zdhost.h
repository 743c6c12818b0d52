// The launcher's run: launch settings read from the archive, temporary
// directories, the interpreter's command line, its run and teardown, and the
// native functions offered to the script.
#pragma once

#include <stdint.h>

#include "bfs.h"

/* ---- launch settings (one record per process) ------------------------ */

/* Written only by launcher_init, then read-only. Every text is a block the
   launcher allocated (exe_path: what exe_path() returned; startup_arg "-d"
   is a constant) and lives until the process ends. */
struct launch_settings_t {
    bfs archive;             /* the mapped archive; main's first step; read by everything */
    const char *exe_path;    /* executable path (exe_path of argv[0]); read by Zandrel::exe */
    const char *tmpdir;      /* "*TMPDIR" text or null; root for every get_temp_dir call */
    const char *script_name; /* "*SCRIPTNAME" text; the script's entry and file name */
    const char *script_text; /* the script's source, from the entry named script_name */
    const char *startup_arg; /* "-d" in debug mode, else the setup -e argument */
    bool clean;              /* "*CLEAN" present: per-process directory, clean-up at exit */
    bool taint;              /* "*TAINT" present: -T */
    bool initialized;        /* all of the above are in place */
};
extern launch_settings_t launch_settings;

/* Process entry helpers (launcher.cpp). */
int launcher_init(const char *argv0);
int launch(int argc, char **argv, char **envp);

/* A whole entry as a new NUL-terminated text, or null. */
char *read_entry_string(const char *name, const char *label);

/* ---- temporary directories and removal ------------------------------- */

/* mode 0: the temporary root; mode 2: the per-process directory only if
   already set up; other modes: the per-process directory, created on first
   use. root (or null for the system's) is used only until the root is set
   up. Returns a static buffer that the next call rewrites, or null. */
char *get_temp_dir(int mode, const char *root);

/* Removes path and everything below it without following links.
   0 when path is gone, -1 otherwise. */
int rmtree(const char *path);

/* Directory enumeration over the platform's find-file calls. */
struct dir_enum {
    void *find_handle;          /* the open search */
    uint32_t entry_attributes;  /* Windows attribute bits; bare 0x80 stored as 0 */
    uint32_t entry_size;        /* low 32 bits of the size */
    char entry_name[260];       /* current entry's name */
    bool first_pending;         /* dir_open's entry not handed out yet */
};
dir_enum *dir_open(const char *path);
dir_enum *dir_read(dir_enum *d);
int dir_close(dir_enum *d);

/* ---- interpreter run ---------------------------------------------------- */

/* The host record of one run: from run_script to the end of end_script. */
struct ZDHOST {
    void *interp;   /* interpreter from perl_alloc; freed in end_script */
    char *hashline; /* "-e#line 1 \"<script>\"" argument; freed in end_script */
    void *library;  /* interpreter library handle; unloaded only when cleaning */
};

/* Runs the script. Hands back the record through host_out once the
   interpreter exists; returns the run's status. */
int run_script(ZDHOST **host_out, int argc, char **argv, char **envp);

/* Destroys the interpreter and, in clean mode, unloads and removes the
   per-process directory. Always 0. */
int end_script(ZDHOST *host);

/* Library handles registered by the script through Zandrel::dl_reg. */
#define DL_HANDLES_MAX 128
extern intptr_t dl_handles[DL_HANDLES_MAX];
extern int dl_count;
