#include "build/command_line.h"
#include "bfs_names.h"
#include "target/linux.h"
#include "target/win32.h"

#include <cctype>
#include <cstdio>
#include <sys/stat.h>

#include "build/namespaces.h"
#include "build/plan.h"
#include "options.h"
#include "common/errors.h"
#include "zandrel_perl_build.h"

namespace {

enum build_option_id {
    opt_output = 1,
    opt_lib,
    opt_module,
    opt_add,
    opt_trace_run,
    opt_clean,
    opt_taint,
    opt_tmpdir,
    opt_debug,
    opt_no_bundle_perl,
    opt_keep_system_inc,
    opt_no_scandeps,
    opt_verbose,
    opt_exclude,
    opt_trace_run_may_fail,
    opt_no_cache,
    opt_report,
    opt_min_glibc,
    opt_lib_on_disk,
    opt_no_lib_on_disk,
    opt_store_interpreter,
    opt_compress_interpreter,
    opt_compress_modules,
    opt_target,
    opt_no_optional,
    opt_rules,
    opt_quiet,
    opt_version,
};

const tool_option build_rows[] = {
    with_value(opt_output, 'o', "output", "OUT",
               "the executable to write (-o DIR/, or a directory: DIR/NAME, NAME the first script's less its "
               "extension)"),
    with_value(opt_lib, 'I', "lib", "DIR", "look for modules in DIR first (may be repeated)"),
    with_value(opt_module, 'M', "module", "MODULE",
               "also bundle MODULE and what it loads (repeatable; Foo::Bar, Foo/Bar.pm or a .pl file; Foo::* "
               "the modules directly below Foo:: in the @INC directories and -I, Foo::** all below it: one that "
               "matches nothing fails the build)"),
    with_value(opt_exclude, 'X', "exclude", "MODULE",
               "leave MODULE out, with what only it needs (repeatable; Foo::Bar or Foo/Bar.pm; Foo::* and "
               "Foo::** the bundled modules below Foo::, as for -M)"),
    with_value(opt_rules, 0, "rules", "DIR",
               "also apply the loader rules of every *.rules file in DIR (repeatable): what a module that loads "
               "others by computed names needs, in the format of the tool's own rules (docs/options.md: "
               "loader rules)"),
    with_value(opt_add, 'a', "add", "[NAME=]FILE",
               "bundle FILE as entry NAME, or every file below a directory FILE as NAME/... (default NAME: FILE "
               "as given without a leading ./, or its base name when absolute); the program reads it with "
               "INC(\"NAME\"); under lib/NAME a directory's files join the modules' tree on disk"),
    flag(opt_trace_run, 'x', "trace-run",
         "run the program once at build time and bundle what it loaded while running; arguments for that run "
         "follow a \"--\"; a run that fails fails the build"),
    flag(opt_trace_run_may_fail, 0, "trace-run-may-fail", "build even when the trace run (-x) fails"),
    flag(opt_clean, 0, "clean", "extract to a per-process directory that is removed when the program ends"),
    flag(opt_taint, 0, "taint", "run the program in taint mode (-T)"),
    with_value(opt_tmpdir, 0, "tmpdir", "DIR", "the temporary root at run time (default: $TMPDIR, else /tmp)"),
    flag(opt_store_interpreter, 0, "store-interpreter",
         "keep the interpreter library uncompressed: a larger executable (by about 2.5 MB) whose first "
         "start does not inflate it; the default with --clean, whose every start would"),
    flag(opt_compress_interpreter, 0, "compress-interpreter",
         "keep the interpreter library compressed also with --clean: a smaller executable whose every "
         "clean-mode start inflates it"),
    flag(opt_compress_modules, 0, "compress-modules",
         "compress also the modules that every start reads: a smaller executable (a third or less of a "
         "module-heavy one's size) whose every start inflates them, a few percent of their compile time"),
    with_value(opt_target, 0, "target", "SYSTEM",
               "the system the executable runs on: linux (the default: this machine's kind) or win32 (32-bit "
               "Windows: writes OUT.exe with the Windows launcher and the Windows Perl that "
               "scripts/win32-setup.sh makes)"),
    with_value(opt_min_glibc, 0, "min-glibc", "VERSION",
               "warn when the launcher or a bundled object needs a newer C library than VERSION, the "
               "oldest your targets have (e.g. 2.31, Debian 11's); without it nothing is checked"),
    optional_value(opt_debug, "debug", "OPTIONS",
                   "start the program under the Perl debugger, with PERLDB_OPTS=OPTIONS; bundles the debugger"),
    flag(opt_no_bundle_perl, 0, "no-bundle-perl",
         "leave the interpreter library out: the executable uses the system's " ZANDREL_LIBPERL_NAME
         " (with --target win32, a " BFS_NAME_LIBRARY " on the Windows search path)"),
    flag(opt_keep_system_inc, 0, "keep-system-inc",
         "keep the interpreter's own @INC directories after the archive's modules"),
    flag(opt_no_scandeps, 0, "no-scandeps", "do not ask Module::ScanDeps (used when installed)"),
    flag(opt_no_optional, 0, "no-optional",
         "leave out the optional modules: those that only an eval or try block names and that the trace did "
         "not load (with what only they need)"),
    flag(opt_no_cache, 0, "no-cache", "neither use nor fill the build cache ($XDG_CACHE_HOME/zandrel)"),
    flag(opt_quiet, 'q', "quiet", "print no notes and no progress line (warnings and errors still)"),
    flag(opt_version, 0, "version", "print Zandrel's version and the Perl it builds for, and stop"),
    flag(opt_verbose, 'v', "verbose",
         "list each entry with its size, stored size and why it is in, then a summary; -vv also "
         "lists the modules that a use or require names and no @INC directory has, with where, and the "
         "optional entries"),
    with_value(opt_report, 0, "report", "FILE",
               "write the build report as JSON to FILE: entries, why each is in, sizes, what was looked for and "
               "not found, the build's inputs"),
    flag(opt_lib_on_disk, 0, "lib-on-disk",
         "give the program its modules as files on disk at run time, also when the build finds no need"),
    flag(opt_no_lib_on_disk, 0, "no-lib-on-disk",
         "never give the program its modules as files on disk (the files found beside modules are left out)"),
    help_option(),
    tail_after_end("the arguments after it are the trace run's (-x)"),
};

const command_syntax build_syntax = {
    "build",
    "SCRIPT... [-o OUT] [OPTIONS] [-- ARGS]",
    "Writes OUT (default: the script's name without its extension, in the\n"
    "current directory), an executable that runs SCRIPT with the modules,\n"
    "shared objects and interpreter library it needs, on a machine that has\n"
    "no Perl. The build machine's perl compiles SCRIPT to find what it loads;\n"
    "a script that does not compile fails the build with perl's messages.\n"
    "\n"
    "Several scripts make one executable for all of them (-o is needed):\n"
    "started under a script's name less its extension (a link or a copy so\n"
    "named), it runs that script; started under another name with such a\n"
    "name as its first argument, it runs that one; otherwise it lists them\n"
    "and exits with status 2. Modules they share are stored once.\n",
    build_rows,
    sizeof build_rows / sizeof build_rows[0],
    "Exit status: 0 when OUT was written, else 1 after a message on standard\n"
    "error; OUT is written under a temporary name and renamed into place.\n",
};

/* -a [NAME=]FILE, split at the first '=' as pack's NAME=FILE is; false
   after an error line. */
bool add_data_file(build_request *req, const std::string &arg) {
    std::string file = arg, name;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        file = arg.substr(eq + 1);
        if (name.empty()) {
            tool_error("-a '%s' gives an empty entry name", arg.c_str());
            return false;
        }
    } else if (!file.empty() && file[0] == '/') {
        name = file.substr(file.rfind('/') + 1);
    } else {
        name = file;
        while (name.compare(0, 2, "./") == 0)
            name.erase(0, 2);
    }
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    if (file.empty()) {
        tool_error("-a '%s' names no file", arg.c_str());
        return false;
    }
    if (!data_file_may_be_named(*req->target, name)) {
        tool_error("-a '%s': entry name '%s' is reserved (use NAME=FILE)", arg.c_str(), name.c_str());
        return false;
    }
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        req->data_dirs.push_back({file, name});
        return true;
    }
    req->data_files.push_back({file, name});
    return true;
}

/* Takes one option or operand into *req; false after an error line. */
bool take_build_arg(build_request *req, const parsed_arg &a) {
    std::string value = a.value ? a.value : "";
    switch (a.id) {
    case arg_operand:
        if (value.empty()) {
            tool_error("an empty script name");
            return false;
        }
        if (req->script.empty())
            req->script = value;
        req->scripts.push_back(value);
        return true;
    case opt_tail:
        if (!req->trace_run) {
            tool_error("arguments after '--' are for the trace run and need -x");
            return false;
        }
        req->trace_args.assign(a.tail, a.tail + a.tail_count);
        return true;
    case opt_output:
        if (value.empty()) {
            tool_error("-o needs a file name");
            return false;
        }
        req->output = value;
        return true;
    case opt_lib: {
        struct stat st;
        if (stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            tool_error("-I '%s' is not a directory", value.c_str());
            return false;
        }
        req->lib_dirs.push_back(value);
        return true;
    }
    case opt_module:
        if (value.empty() || value.find_first_of("\n\t") != std::string::npos) {
            tool_error("-M '%s' is not a module name", value.c_str());
            return false;
        }
        if (value.find('*') != std::string::npos && !is_namespace_pattern(value)) {
            tool_error("-M '%s' is neither a module name nor a namespace (Foo::* or Foo::**)", value.c_str());
            return false;
        }
        req->modules.push_back(value);
        return true;
    case opt_add:
        return add_data_file(req, value);
    case opt_rules: {
        struct stat st;
        if (stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            tool_error("--rules '%s' is not a directory", value.c_str());
            return false;
        }
        req->rule_dirs.push_back(value);
        return true;
    }
    case opt_tmpdir:
        if (value.empty()) {
            tool_error("--tmpdir needs a directory");
            return false;
        }
        req->has_tmpdir = true;
        req->tmpdir = value;
        return true;
    case opt_debug:
        req->debug = true;
        req->debug_options = value;
        return true;
    case opt_trace_run:
        req->trace_run = true;
        return true;
    case opt_clean:
        req->clean = true;
        return true;
    case opt_taint:
        req->taint = true;
        return true;
    case opt_no_bundle_perl:
        req->bundle_perl = false;
        return true;
    case opt_keep_system_inc:
        req->keep_system_inc = true;
        return true;
    case opt_no_scandeps:
        req->scandeps = false;
        return true;
    case opt_verbose:
        req->verbose = true;
        ++req->verbose_level;
        return true;
    case opt_quiet:
        req->quiet = true;
        return true;
    case opt_version:
        req->print_version = true;
        return true;
    case opt_exclude: {
        std::string rel = is_namespace_pattern(value) ? value : module_file_name(value);
        if (rel.empty()) {
            tool_error("-X '%s' is not a module name", value.c_str());
            return false;
        }
        req->excludes.push_back(rel);
        return true;
    }
    case opt_trace_run_may_fail:
        req->trace_run_may_fail = true;
        return true;
    case opt_no_optional:
        req->optional = false;
        return true;
    case opt_no_cache:
        req->cache = false;
        return true;
    case opt_store_interpreter:
        req->store_interpreter = true;
        return true;
    case opt_compress_interpreter:
        req->compress_interpreter = true;
        return true;
    case opt_compress_modules:
        req->compress_modules = true;
        return true;
    case opt_target:
        if (value == "linux") {
            req->target = &linux_target();
        } else if (value == "win32") {
            req->target = win32_target();
            if (!req->target)
                return false;
        } else {
            tool_error("--target '%s': the systems are linux and win32", value.c_str());
            return false;
        }
        return true;
    case opt_min_glibc:
        if (!is_c_library_version(value)) {
            tool_error("--min-glibc '%s' is not a C library version such as 2.31", value.c_str());
            return false;
        }
        req->min_glibc = value;
        return true;
    case opt_report:
        if (value.empty()) {
            tool_error("--report needs a file name");
            return false;
        }
        req->report_file = value;
        return true;
    case opt_lib_on_disk:
        req->lib_on_disk = lib_on_disk_choice::forced;
        return true;
    case opt_no_lib_on_disk:
        req->lib_on_disk = lib_on_disk_choice::refused;
        return true;
    }
    return true;
}

}  // namespace

std::string module_file_name(const std::string &name) {
    if (name.empty() || name.find_first_of("\n\t\0 ") != std::string::npos || name[0] == '/' ||
        name.find("..") != std::string::npos)
        return std::string();
    if (name.size() > 3 && (name.compare(name.size() - 3, 3, ".pm") == 0 || name.compare(name.size() - 3, 3, ".pl") == 0))
        return name;
    std::string rel;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, 2, "::") == 0) {
            rel += '/';
            ++i;
        } else if (isalnum((unsigned char)name[i]) || name[i] == '_') {
            rel += name[i];
        } else {
            return std::string();
        }
    }
    if (rel.empty() || rel.front() == '/' || rel.back() == '/' || rel.find("//") != std::string::npos)
        return std::string();
    return rel + ".pm";
}

std::optional<int> read_build_command_line(int argc, char **argv, build_request *req) {
    if (std::optional<int> stop = read_command_line(build_syntax, argc, argv,
                                                    [req](const parsed_arg &a) { return take_build_arg(req, a); }))
        return stop;
    if (req->print_version) {
        printf("zandrel %s (builds programs for Perl %s, %s)\n", ZANDREL_VERSION, ZANDREL_PERL_VERSION,
               ZANDREL_PERL_ARCHNAME);
        return 0;
    }
    if (req->quiet && req->verbose)
        return tool_error("-q and -v cannot go together");
    set_tool_quiet(req->quiet);
    if (req->script.empty())
        return tool_error("build needs a SCRIPT (see zandrel build --help)");
    if (req->trace_run_may_fail && !req->trace_run)
        return tool_error("--trace-run-may-fail is for the trace run and needs -x");
    if (req->store_interpreter && req->compress_interpreter)
        return tool_error("--store-interpreter and --compress-interpreter cannot go together");
    /* A clean-mode start makes the library afresh every time: inflating it
       would cost every start more than the whole of a small program. */
    if (req->clean && !req->compress_interpreter)
        req->store_interpreter = true;
    if (req->lib_on_disk == lib_on_disk_choice::forced && !req->target->gives_module_tree)
        return tool_error("--lib-on-disk: the %s launcher does not give the program its modules' tree on disk",
                          req->target->name);
    if (!req->min_glibc.empty() && !req->target->warn_newer_c_library)
        return tool_error("--min-glibc is for executables that run on Linux, not on %s", req->target->name);
    if (req->has_tmpdir && !req->target->is_absolute_path(req->tmpdir))
        return tool_error("--tmpdir '%s' is not an absolute path%s", req->tmpdir.c_str(),
                          req->target->own_module_dir.empty() ? "" : " of the executable's system");
    if (req->has_tmpdir && req->target->own_module_dir.empty()) {
        struct stat st;
        if (stat(req->tmpdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            fprintf(stderr, "zandrel: warning: --tmpdir '%s' is no directory on this machine; the program needs "
                    "it where it runs\n", req->tmpdir.c_str());
    }
    return std::nullopt;
}
