// The tracer of `zandrel build`: the build machine's perl compiles (and
// with -x runs) the program with the tracer loaded first, and reports every
// file it loaded, what a static scan of those files adds, and the lazily
// loaded core modules that features in them call for.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "build/rules.h"
#include "target/target.h"

/* One file that the program needs, as the tracer found it. */
struct traced_file {
    std::string rel;  /* name relative to an @INC directory: "Foo/Bar.pm" */
    std::string path; /* where it lies on the build machine */
    std::string how;  /* load, extra, lazy, static, rule, scandeps or auto */
    std::string why;  /* where it is named ("Foo.pm line 3"), or empty */
};

/* A place where a text loads a module by a name computed at run time. */
struct runtime_load {
    std::string path;  /* the text's file */
    std::string where; /* "FILE line N" */
    std::string what;  /* the code that does it: "require $class" */
};

/* What one run of the tracer reported. */
struct trace_report {
    std::string perl_version;         /* the build perl's version, as perl prints it */
    std::string dlext;                /* shared-object extension, "so" */
    std::string xsloader_version;     /* XSLoader's $VERSION */
    std::vector<std::string> inc;     /* the program's @INC (its directories) */
    std::vector<traced_file> files;   /* in the order found */
    bool has_data = false;            /* the script has a DATA handle */
    std::string data_package;         /* its package */
    size_t data_offset = 0;           /* byte offset of the data in the script */
    bool data_utf8 = false;           /* the handle decodes UTF-8 */
    std::vector<std::pair<std::string, std::string>> edges;   /* (FROM, TO): FROM names TO; "" the script */
    std::vector<std::pair<std::string, std::string>> optional_edges; /* edges named only inside evals */
    std::vector<std::pair<std::string, std::string>> missing; /* (REL, where named): in no @INC directory */
    std::vector<runtime_load> loads;  /* loads by names computed at run time */
    std::vector<std::string> errors;  /* modules of -M that cannot be loaded */
    std::vector<std::string> notes;   /* things to tell the user */
};

/* One run of the build machine's perl under the tracer. */
struct trace_request {
    std::vector<std::string> perl = linux_target().perl_command; /* the perl that runs it (the target's) */
    std::string script;                    /* the program */
    std::string scratch;                   /* private scratch directory */
    std::vector<std::string> lib_dirs;     /* -I, in order */
    std::vector<std::string> modules;      /* -M, loaded after the program compiled */
    std::vector<std::string> extra_files;  /* files added as a static scan adds them (perl5db.pl) */
    bool taint = false;                    /* run perl with -T */
    bool run = false;                      /* run the program (else compile only) */
    std::vector<std::string> run_args;     /* its arguments when run */
    bool run_may_fail = false;             /* a run that fails still counts (--trace-run-may-fail) */
    std::vector<loader_rule> loader_rules; /* the run-time loaders' rules (the tool's and --rules DIR's) */
    bool loader_notes = true;              /* tell where the rules found no name (not with -x) */
};

/* Runs the tracer and reads its report. A program that does not compile
   has perl's own messages copied to standard error, then an error line.
   false after an error line. */
bool run_trace(const trace_request &req, trace_report *out);

/* At most this many processes read files for Module::ScanDeps at once. */
constexpr int max_scan_jobs = 16;

/* The names of the files that the build's perl runs write into the scratch
   directory, for its removal. */
extern const char *const scratch_file_names[];
extern const size_t scratch_file_count;

/* A private scratch directory for the tracer, removed with its files when
   it goes out of scope, and also when the build is ended by SIGINT,
   SIGTERM or SIGHUP (the signal then ends the tool as it would have). */
struct scratch_dir {
    std::string path; /* empty until made */
    scratch_dir() = default;
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    ~scratch_dir();
    /* Makes it below $TMPDIR (when absolute) or /tmp; false after an error
       line. */
    bool make();
};
