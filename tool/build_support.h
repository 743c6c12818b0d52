// Pieces of `zandrel build` that its tests reach directly: the MD5 text of
// a byte string, the #! line of a script, and the order in which bundled
// shared libraries are loaded.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/* The MD5 digest of data as 32 lower-case hex digits. */
std::string md5_hex(std::string_view data);

/* What the script's first line asks of perl, when it is a #! line that
   names perl: the switches that the executable carries over, and those it
   cannot. */
struct shebang_switches {
    bool warnings = false;            /* -w */
    bool taint = false;               /* -T */
    std::vector<char> ignored;        /* every other switch letter, in order */
};
shebang_switches parse_shebang(std::string_view script);

/* Orders libraries so that each comes after the libraries it needs. deps
   maps a library to everything it needs directly or indirectly; a library
   that needs more comes later, ties broken by name. */
std::vector<std::string> load_order(const std::set<std::string> &libs,
                                    const std::map<std::string, std::set<std::string>> &deps);

/* One file that the program needs, as the tracer found it. */
struct traced_file {
    std::string rel;  /* name relative to an @INC directory: "Foo/Bar.pm" */
    std::string path; /* where it lies on the build machine */
    std::string how;  /* load, extra, lazy, static or auto */
};

/* What one run of the tracer reported. */
struct trace_report {
    std::string perl_version;         /* the build perl's version, as perl prints it */
    std::string dlext;                /* shared-object extension, "so" */
    std::string xsloader_version;     /* XSLoader's $VERSION */
    std::vector<traced_file> files;   /* in the order found */
    bool has_data = false;            /* the script has a DATA handle */
    std::string data_package;         /* its package */
    size_t data_offset = 0;           /* byte offset of the data in the script */
    bool data_utf8 = false;           /* the handle decodes UTF-8 */
    std::vector<std::string> errors;  /* modules of -M that cannot be loaded */
    std::vector<std::string> notes;   /* things to tell the user */
};

/* One run of the build machine's perl under the tracer. */
struct trace_request {
    std::string script;                    /* the program */
    std::string scratch;                   /* private scratch directory */
    std::vector<std::string> lib_dirs;     /* -I, in order */
    std::vector<std::string> modules;      /* -M, loaded after the program compiled */
    std::vector<std::string> seed_files;   /* files added like a static find (perl5db.pl) */
    bool taint = false;                    /* run perl with -T */
    bool scandeps = true;                  /* let Module::ScanDeps add its findings */
    bool run = false;                      /* run the program (else compile only) */
    std::vector<std::string> run_args;     /* its arguments when run */
};

/* Runs the tracer and reads its report. A program that does not compile
   has perl's own messages copied to standard error. false after an error
   line (or perl's messages). */
bool run_trace(const trace_request &req, trace_report *out);

/* The libraries that a shared object links against, directly or
   indirectly, leaving out the C library's own and those the launcher itself
   links (present wherever it runs): library file name => path. false after
   an error line when ldd cannot be run or names a library it cannot find. */
bool linked_libraries(const std::string &object, const std::set<std::string> &base,
                      std::map<std::string, std::string> *libs);

/* The library file names that ldd lists for a program (for the launcher's
   own). */
bool ldd_names(const std::string &object, std::set<std::string> *names);

/* True for the libraries that every system has with the C library. */
bool is_system_library(const std::string &name);
