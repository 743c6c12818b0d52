// What the build's scans read as code, and what follows from it: the
// shared Perl masker (perl/code_scan.pl) put into the tracer and the
// Module::ScanDeps runner, the optional modules (named only inside evals
// and not loaded by the trace), and the lines that tell the user where the
// program loads modules by names computed at run time.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "build/trace.h"

/* perl with its marker line "#@ZANDREL_CODE_SCAN@" replaced by the masker's
   code. */
std::string with_code_scan(const std::string &perl);

/* The entries ("lib/REL") that are optional: found only by a scan (how
   "static" or "scandeps"), and reached from the programs and the loaded
   files only through edges in optional_edges (both entry names, "" for the
   programs). An entry that no edge leads to counts as needed, as one that
   the programs name. */
std::set<std::string> optional_entries(const std::vector<traced_file> &files,
                                       const std::vector<std::pair<std::string, std::string>> &edges,
                                       const std::set<std::pair<std::string, std::string>> &optional_edges);

/* The directories of the program's own code, for the tracer: the script's
   (as given and as its real path) and the -I directories. */
std::vector<std::string> own_code_dirs(const std::string &script, const std::vector<std::string> &lib_dirs);

/* Of the loads by computed names, the program's own: in a script, below an
   -I directory or below a script's directory. */
std::vector<runtime_load> own_runtime_loads(const std::vector<runtime_load> &loads,
                                            const std::vector<std::string> &scripts,
                                            const std::vector<std::string> &lib_dirs);

/* Tells the user of the program's own loads by computed names on standard
   error: a few lines, then how many more, or all of them when verbose. */
void tell_runtime_loads(const std::vector<runtime_load> &own, bool verbose, bool trace_run);
