// What a built executable is made for: its launcher, its interpreter
// library and the perl whose modules it carries, the names that only the
// build may give entries, how its objects' shared libraries are found and
// checked, and how its program is traced. The steps of `zandrel build` read
// these facts from one value of build_target (the request's target) instead
// of asking which system they build for.
//
// Linux (target/linux.cpp) is the only value today. Another target is one
// more value beside it: its launcher file (an .exe), its interpreter library
// and module directories taken from that Perl's own prefix, an output name
// suffix, no shared-library gathering and no C library check (null
// functions), and the perl command that traces (one under an emulator) or
// none.
#pragma once

#include <string>
#include <vector>

#include "bfs_writer.h"
#include "build/rules.h"

struct build_target {
    const char *name; /* "linux" */

    /* The launcher the executable starts with: this file beside the tool,
       or in PREFIX/lib/zandrel/ for an installed tool. */
    const char *launcher_file;
    /* Added to the script's name less its extension for the default
       output name (without -o). */
    const char *output_suffix;

    /* The interpreter library that the executable carries (its real path is
       read), and the name a program without it (--no-bundle-perl) uses. */
    const char *library_path;
    const char *library_name;
    /* The perl the launcher runs: "5.36" (the build perl's version must
       begin with it and a dot), its full version and archname as the
       settings and the report give them. */
    const char *perl_series;
    const char *perl_version;
    const char *archname;

    /* The command that runs the target's perl on the build machine: the
       tracer, Module::ScanDeps and the listing of @INC run under it. */
    std::vector<std::string> perl_command;
    /* The module directories of the target's perl, when they are not the
       @INC that perl_command lists (a Perl prefix of another system);
       empty to ask that perl. */
    std::vector<std::string> module_dirs;

    /* A target with a Perl of its own beside the build machine's: its
       module directory ("PREFIX/lib/", ending in '/'), from which every
       module the build machine's perl found is taken by its name; empty
       when the build machine's perl is the target's. */
    std::string own_module_dir;
    /* That Perl's shared-object extension ("dll"); empty with no Perl of
       its own. */
    std::string own_dlext;
    /* What bundled modules load on the target besides what they load on
       the build machine, whose perl traces (files of own_module_dir); null
       for none. */
    const std::vector<lazy_module_rule> &(*load_rules)();
    /* The command that runs the program for the trace run (-x): the
       target's own perl (under an emulator); empty for perl_command. */
    std::vector<std::string> run_command;
    /* The path on the build machine of a path that the run command's perl
       reported ("Z:/tmp/x.pm" under Wine is "/tmp/x.pm"); null for the
       same path. */
    std::string (*host_path)(const std::string &reported);

    /* Whether a path (--tmpdir) is absolute where the executable runs. */
    bool (*is_absolute_path)(const std::string &path);
    /* Whether the name of a data file (-a) is one that only the build
       gives (the settings and setup, the interpreter library's). */
    bool (*is_reserved_name)(const std::string &name);

    /* Whether the target's launcher can give the program its modules'
       tree on disk (a program that needs its modules as files). */
    bool gives_module_tree;
    /* Whether the bundled shared objects are followed to the libraries
       they link (ldd), which are bundled beside them. */
    bool gathers_shared_libraries;
    /* The libraries every system of the target has, never bundled. */
    bool (*is_system_library)(const std::string &name);
    /* Whether an entry is an object the target's loader maps (the
       interpreter library, shared objects, libraries). */
    bool (*is_object_entry)(const std::string &name);
    /* The newest C library version that the objects among entries ask
       for ("2.34"; empty for none); null when the target has no such
       check. */
    std::string (*c_library_needed)(const std::vector<bfs_write_entry> &entries);
    /* --min-glibc: one warning line for the launcher and each object that
       needs a newer C library; the number of warnings. Null when the
       target has no such check. */
    int (*warn_newer_c_library)(const std::string &min_glibc, const std::string &launcher,
                                const std::vector<bfs_write_entry> &entries);
    /* What the build does to the interpreter library's bytes before they
       go in: binds the library's references to its own symbols (see
       target/elf_bind.h); null to take them as they are. */
    void (*prepare_library)(std::string *bytes);
};

/* The target the build tool was configured for: Linux, with the perl
   and interpreter library that CMake found. */
const build_target &linux_target();
