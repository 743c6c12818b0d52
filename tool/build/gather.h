// Gathering, the first step of `zandrel build`: what goes into the
// executable. The script and the launcher are read and checked, the
// build machine's perl compiles (and with -x runs) the script under the
// tracer, the shared objects it found are given their libraries (ldd), and
// every file that goes in is read.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "build/ahead.h"
#include "build/command_line.h"
#include "build/lib_tree.h"
#include "build/shebang.h"
#include "build/trace.h"

/* The files the tracer found and what the XS loader needs to know of
   them, under their entry names ("lib/...", "shlib/..."). */
struct bundle {
    std::map<std::string, std::string> files;        /* entry name => path on disk */
    std::map<std::string, std::string> so_md5;       /* "auto/..." shared object => MD5 */
    std::map<std::string, std::vector<std::string>> so_needs; /* shared object => libraries, in order */
    std::map<std::string, std::string> lib_md5;      /* library file name => MD5 */
    std::map<std::string, std::string> contents;     /* entry name => bytes, every file's */
    std::set<std::string> at_start;                  /* entries that every start reads */
    std::map<std::string, std::string> why;          /* entry name => why it is in */
};

/* One program of the executable. */
struct program_script {
    std::string path;             /* as given */
    std::string name;             /* its base name: the entry it goes under */
    std::string command;          /* the name it runs under: name less its extension */
    std::string text;             /* the whole script */
    shebang_switches shebang;     /* its #! switches */
};

/* Everything a build puts into the executable, as read from disk and
   reported by the tracer. Filled by gather_inputs; lives for the run. */
struct build_inputs {
    std::string script_text;      /* the whole script (the first program's) */
    std::string script_name;      /* its base name: the entry it goes under */
    std::vector<program_script> programs; /* every program, the first one first */
    std::string output;           /* the executable to write: -o, or the script's name less its extension */
    std::string launcher;         /* the launcher's bytes */
    shebang_switches shebang;     /* the script's #! switches */
    bool taint = false;           /* --taint, or -T on the #! line */
    trace_report trace;           /* the compile's report (its files joined by the trace run's) */
    bundle found;                 /* the modules, shared objects and libraries */
    std::string library_path;     /* the interpreter library's real path; empty with --no-bundle-perl */
    std::string library;          /* its bytes */
    std::vector<std::pair<std::string, std::string>> data_files; /* -a: (FILE, NAME), directories' files one by one */
    std::vector<std::string> data; /* the bytes of each -a file, in data_files' order */
    std::vector<std::pair<std::string, std::string>> missing; /* looked for and not found: (name, where named) */
    std::set<std::pair<std::string, std::string>> optional_edges; /* (A, B) entry names: named only in evals */
    std::set<std::string> optional;  /* entries named only inside evals and not loaded (left out by --no-optional) */
    std::vector<runtime_load> own_loads; /* the program's own loads by names computed at run time */
    std::string cache_dir;        /* the build cache; empty for none */
    lib_tree_plan tree;           /* whether the program gets its modules' tree on disk, and why */
    std::shared_ptr<store_ahead> ahead; /* files read and stored forms made during the search; for the run */
};

/* The entries under "lib/" that -X takes out: each excluded module, and
   what it alone needs. edges: (A, B) when A needs B, both entry names, ""
   for the programs. An entry that nothing is known to need stays. */
std::set<std::string> excluded_entries(const std::set<std::string> &entries,
                                       const std::vector<std::pair<std::string, std::string>> &edges,
                                       const std::set<std::string> &excluded);

/* Fills *in for req. false after an error line (or perl's messages). */
bool gather_inputs(const build_request &req, build_inputs *in);
