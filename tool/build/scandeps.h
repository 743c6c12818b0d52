// Module::ScanDeps's findings for `zandrel build`: a perl of its own runs
// it on the program (perl/scandeps.pl) while the tracer compiles, reading
// files in several processes at once and remembering what each file yields
// in the build cache.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "build/trace.h"
#include "target/target.h"

/* One run of Module::ScanDeps on the program. */
struct scandeps_request {
    std::vector<std::string> perl = linux_target().perl_command; /* the perl that runs it (the target's) */
    std::string script;                /* the program */
    std::string scratch;               /* the build's scratch directory */
    std::vector<std::string> lib_dirs; /* -I, in order, before perl's own @INC */
    bool exact_inc = false;            /* use inc as the whole @INC instead */
    std::vector<std::string> inc;      /* ... that @INC */
    std::string cache_dir;             /* the build cache; empty for none */
    int jobs = 1;                      /* processes that may read files at once */
    bool again = false;                /* a second run: its own report file */
};

/* What it found. */
struct scandeps_report {
    bool installed = false;            /* Module::ScanDeps is installed */
    std::vector<std::string> inc;      /* the @INC it searched */
    std::vector<traced_file> files;    /* how "scandeps" */
    std::vector<std::pair<std::string, std::string>> uses; /* (REL, what it found through it) */
    std::vector<std::string> notes;    /* for the user */
};

/* Runs it; false after an error line. */
bool run_scandeps(const scandeps_request &req, scandeps_report *out);
