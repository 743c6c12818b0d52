// The command line of `zandrel build`: its options (the table that also
// gives its --help) and the request they make.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "target/target.h"

/* Whether the program gets its bundled lib/ tree as files on disk. */
enum class lib_on_disk_choice {
    automatic, /* when the build finds that it needs one */
    forced,    /* --lib-on-disk */
    refused,   /* --no-lib-on-disk */
};

/* The command line of one build. Filled by read_build_command_line, read
   by the steps of the build; lives for the run. */
struct build_request {
    const build_target *target = &linux_target(); /* what the executable is made for */
    std::string script;                        /* SCRIPT: the first, the one traced with -x */
    std::vector<std::string> scripts;          /* every SCRIPT, in order (several: one executable for all) */
    std::string output;                        /* -o OUT; empty = default */
    std::vector<std::string> lib_dirs;         /* -I DIR, in order */
    std::vector<std::string> modules;          /* -M MODULE */
    std::vector<std::string> rule_dirs;        /* --rules DIR: more loader rules, in order */
    std::vector<std::pair<std::string, std::string>> data_files; /* -a: (FILE, NAME) */
    std::vector<std::string> excludes;         /* -X MODULE, as "Foo/Bar.pm", or a namespace "Foo::*" */
    std::vector<std::pair<std::string, std::string>> data_dirs;  /* -a DIR: (DIR, NAME), each file as NAME/... */
    lib_on_disk_choice lib_on_disk = lib_on_disk_choice::automatic; /* --lib-on-disk, --no-lib-on-disk */
    bool trace_run = false;                    /* -x */
    bool trace_run_may_fail = false;           /* --trace-run-may-fail */
    std::vector<std::string> trace_args;       /* arguments after "--" for -x */
    bool clean = false;                        /* --clean */
    bool taint = false;                        /* --taint */
    bool has_tmpdir = false;                   /* --tmpdir given */
    std::string tmpdir;                        /* its value */
    bool debug = false;                        /* --debug given */
    std::string debug_options;                 /* its value (may be empty) */
    bool bundle_perl = true;                   /* false with --no-bundle-perl */
    bool keep_system_inc = false;              /* --keep-system-inc */
    bool scandeps = true;                      /* false with --no-scandeps */
    bool optional = true;                      /* false with --no-optional */
    bool verbose = false;                      /* -v */
    int verbose_level = 0;                     /* how many -v: 2 (-vv) adds what was not found */
    bool quiet = false;                        /* -q: no notes, no progress line */
    bool print_version = false;                /* --version: print it and stop */
    bool cache = true;                         /* false with --no-cache */
    std::string min_glibc;                     /* --min-glibc VERSION; empty = none */
    bool store_interpreter = false;            /* --store-interpreter, or --clean without --compress-interpreter */
    bool compress_interpreter = false;         /* --compress-interpreter */
    bool compress_modules = false;             /* --compress-modules */
    std::string report_file;                   /* --report FILE; empty for none */
};

/* The @INC-relative file of a module named Foo::Bar or Foo/Bar.pm (or a
   .pl file); empty when name is neither. */
std::string module_file_name(const std::string &name);

/* Fills *req from the arguments (argv[0] is "build"), checking each value
   as it comes. Returns nothing when the build goes on; else its exit
   status: 0 after --help, 1 after an error line. */
std::optional<int> read_build_command_line(int argc, char **argv, build_request *req);
