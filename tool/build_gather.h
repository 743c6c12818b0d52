// Gathering, the first step of `zandrel build`: what goes into the
// executable. The script and the launcher are read and checked, the
// build machine's perl compiles (and with -x runs) the script under the
// tracer, the shared objects it found are given their libraries (ldd), and
// every file that goes in is read.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "build_command_line.h"
#include "build_lib_tree.h"
#include "build_shebang.h"
#include "build_trace.h"

/* The files the tracer found and what the XS loader needs to know of
   them, under their entry names ("lib/...", "shlib/..."). */
struct bundle {
    std::map<std::string, std::string> files;        /* entry name => path on disk */
    std::map<std::string, std::string> so_md5;       /* "auto/..." shared object => MD5 */
    std::map<std::string, std::vector<std::string>> so_needs; /* shared object => libraries, in order */
    std::map<std::string, std::string> lib_md5;      /* library file name => MD5 */
    std::map<std::string, std::string> contents;     /* entry name => bytes, every file's */
    std::set<std::string> at_start;                  /* entries that every start reads */
};

/* Everything a build puts into the executable, as read from disk and
   reported by the tracer. Filled by gather_inputs; lives for the run. */
struct build_inputs {
    std::string script_text;      /* the whole script */
    std::string script_name;      /* its base name: the entry it goes under */
    std::string output;           /* the executable to write: -o, or the script's name less its extension */
    std::string launcher;         /* the launcher's bytes */
    shebang_switches shebang;     /* the script's #! switches */
    bool taint = false;           /* --taint, or -T on the #! line */
    trace_report trace;           /* the compile's report (its files joined by the trace run's) */
    bundle found;                 /* the modules, shared objects and libraries */
    std::string library_path;     /* the interpreter library's real path; empty with --no-bundle-perl */
    std::string library;          /* its bytes */
    std::vector<std::string> data; /* the bytes of each -a file, in req.data_files' order */
    lib_tree_plan tree;           /* whether the program gets its modules' tree on disk, and why */
};

/* Fills *in for req. false after an error line (or perl's messages). */
bool gather_inputs(const build_request &req, build_inputs *in);
