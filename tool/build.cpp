// zandrel build: a Perl program and everything it needs in one executable.
//
// The build machine's perl compiles the program under the tracer, which
// lists every file it loads plus what a static scan and the list of lazily
// loaded core modules add. The executable is a copy of the launcher followed
// by an archive of (reserved names in bfs_names.h):
//
//   script name setting   the script's base name
//   <script name>          the script (up to and with its __DATA__ line)
//   data entry             the text after __DATA__/__END__, when there is one
//   setup entries          the setup code: the @INC hook, XS loading entry
//                          points; the XS loader with a table of the shared
//                          objects; the DATA handle, when the script has one
//   settings               clean, taint, tmpdir, debug, when asked for
//   library, checksum      the interpreter library and its MD5
//   "lib/<name>"           modules, XS objects and autoload files under their
//                          @INC-relative names ("lib/Foo/Bar.pm")
//   "shlib/<soname>"       libraries the XS objects link against
//   <NAME>                 data files given with -a
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bfs_writer.h"
#include "build_support.h"
#include "commands.h"
#include "tool_util.h"
#include "zd_perl_setup.h"
#include "zd_perl_setup_data.h"
#include "zd_perl_setup_xs.h"
#include "bfs_names.h"
#include "zandrel_perl_build.h"

namespace {

// Adjacent string literals are joined at compile time, with the library's name spliced in from
// ZANDREL_LIBPERL_NAME. cmd_build prints the text with fputs, not as a format, so a percent sign
// in it needs no doubling. The defaults described here are implemented in parse_args and
// cmd_build, so a change there needs one here too.
const char build_help[] =
    "usage: zandrel build SCRIPT [-o OUT] [OPTIONS]\n"
    "\n"
    "Writes OUT (default: the script's name without its extension, in the\n"
    "current directory), an executable that runs SCRIPT with the modules,\n"
    "shared objects and interpreter library it needs, on a machine that has\n"
    "no Perl. The build machine's perl compiles SCRIPT to find what it loads;\n"
    "a script that does not compile fails the build with perl's messages.\n"
    "\n"
    "  -o, --output OUT      the executable to write\n"
    "  -I, --lib DIR         look for modules in DIR first (may be repeated)\n"
    "  -M, --module MODULE   also bundle MODULE and what it loads (repeatable;\n"
    "                        Foo::Bar, Foo/Bar.pm or a .pl file)\n"
    "  -a, --add FILE[=NAME] bundle FILE as entry NAME (default: FILE as given,\n"
    "                        or its base name when absolute); the program reads\n"
    "                        it with INC(\"NAME\")\n"
    "  -x, --trace-run       run the program once at build time and bundle what\n"
    "                        it loaded while running; arguments for that run\n"
    "                        follow a \"--\"\n"
    "  --clean               extract to a per-process directory that is removed\n"
    "                        when the program ends\n"
    "  --taint               run the program in taint mode (-T)\n"
    "  --tmpdir DIR          the temporary root at run time (default: $TMPDIR,\n"
    "                        else /tmp)\n"
    "  --debug[=OPTIONS]     start the program under the Perl debugger, with\n"
    "                        PERLDB_OPTS=OPTIONS; bundles the debugger\n"
    "  --no-bundle-perl      leave the interpreter library out: the executable\n"
    "                        uses the system's " ZANDREL_LIBPERL_NAME "\n"
    "  --keep-system-inc     keep the interpreter's own @INC directories after\n"
    "                        the archive's modules\n"
    "  --no-scandeps         do not ask Module::ScanDeps (used when installed)\n"
    "  -v, --verbose         list each file added with its size, then a summary\n"
    "  -h, --help            this text\n"
    "\n"
    "Options taking a value also accept --option=VALUE and -oVALUE.\n"
    "Exit status: 0 when OUT was written, else 1 after a message on standard\n"
    "error; OUT is written under a temporary name and renamed into place.\n";

/* The interpreter library that the launcher is built for. */
const char libperl_path[] = ZANDREL_LIBPERL_PATH;
// The dot at the end makes the prefix test in cmd_build stop at a whole number: a series of "5.3"
// becomes "5.3.", which "5.36.0" does not begin with. The error message there adds an "x" to it,
// giving "5.3.x".
const char perl_series[] = ZANDREL_PERL_SERIES ".";

/* The command line of one build. Filled by parse_args, read by cmd_build;
   lives for the run. */
struct build_request {
    std::string script;                        /* SCRIPT */
    std::string output;                        /* -o OUT; empty = default */
    std::vector<std::string> lib_dirs;         /* -I DIR, in order */
    std::vector<std::string> modules;          /* -M MODULE */
    // add_data_file has checked only the text of these pairs; whether FILE exists is tested in
    // cmd_build.
    std::vector<std::pair<std::string, std::string>> data_files; /* -a: (FILE, NAME) */
    bool trace_run = false;                    /* -x */
    std::vector<std::string> trace_args;       /* arguments after "--" for -x */
    bool clean = false;                        /* --clean */
    bool taint = false;                        /* --taint */
    bool has_tmpdir = false;                   /* --tmpdir given */
    std::string tmpdir;                        /* its value */
    bool debug = false;                        /* --debug given */
    // Stays empty for a plain --debug, so the flag above, not this string, tells whether the
    // debugger was asked for.
    std::string debug_options;                 /* its value (may be empty) */
    bool bundle_perl = true;                   /* false with --no-bundle-perl */
    bool keep_system_inc = false;              /* --keep-system-inc */
    bool scandeps = true;                      /* false with --no-scandeps */
    bool verbose = false;                      /* -v */
    bool help = false;                         /* --help */
};

// Splits the argument at its first '=', so "a=b=c" means file "a" under the name "b=c", and a file
// whose own name holds '=' cannot be given directly. Nothing is appended to req unless both halves
// pass the checks; false means that an error line was printed.
bool add_data_file(build_request *req, const std::string &arg) {
    std::string file = arg, name;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
        file = arg.substr(0, eq);
        name = arg.substr(eq + 1);
        if (name.empty()) {
            tool_error("-a '%s' gives an empty entry name", arg.c_str());
            return false;
        }
    } else if (!file.empty() && file[0] == '/') {
        // "/etc/app/site.conf" becomes "site.conf". A path ending in a slash leaves the name
        // empty, which the reserved-name check below turns away.
        name = file.substr(file.rfind('/') + 1);
    } else {
        name = file;
        // Repeated prefixes go too: "././a.txt" becomes "a.txt". A path such as "../a.txt" keeps
        // its dots, since its first two characters are "..".
        while (name.compare(0, 2, "./") == 0)
            name.erase(0, 2);
    }
    if (file.empty()) {
        tool_error("-a '%s' names no file", arg.c_str());
        return false;
    }
    // Names beginning with '*' are kept for settings and setup code, and the library and its
    // checksum are refused by name. A clash with the script, a module or another -a file is not
    // visible yet; the pairwise check in cmd_build finds it.
    if (name.empty() || name[0] == '*' || name == BFS_NAME_LIBRARY || name == BFS_NAME_LIBRARY_MD5) {
        tool_error("-a '%s': entry name '%s' is reserved (use FILE=NAME)", arg.c_str(), name.c_str());
        return false;
    }
    req->data_files.push_back({file, name});
    return true;
}

/* Fills req from the arguments; false after an error line. */
bool parse_args(int argc, char **argv, build_request *req) {
    // option_value receives the address of i, so the index can move past a value given as a
    // separate argument. Its result is 0 when the argument is not that option, negative on
    // failure, and otherwise value holds the text.
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // The options are read from left to right, so -x has to stand before "--"; in "build a.pl
        // -- -x" the -x comes too late and the build stops.
        if (strcmp(a, "--") == 0) {
            if (!req->trace_run) {
                tool_error("arguments after '--' are for the trace run and need -x");
                return false;
            }
            // The rest is copied without being interpreted, dashes included. When "--" is the last
            // argument, the range is empty and the run gets no arguments.
            req->trace_args.assign(argv + i + 1, argv + argc);
            break;
        }
        // A lone "-" counts as a script name here, not as an option; cmd_build then refuses it
        // with a message of its own.
        if (a[0] != '-' || a[1] == '\0') {
            if (!req->script.empty()) {
                tool_error("more than one script given ('%s' and '%s')", req->script.c_str(), a);
                return false;
            }
            req->script = a;
            continue;
        }
        std::string value;
        int got;
        // Help ends the parsing at once, so what follows it is not checked, while a bad option
        // before it still fails.
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            req->help = true;
            return true;
        } else if ((got = option_value(argc, argv, &i, "build", "-o", "--output", &value)) != 0) {
            if (got < 0)
                return false;
            if (value.empty()) {
                tool_error("-o needs a file name");
                return false;
            }
            req->output = value;
        } else if ((got = option_value(argc, argv, &i, "build", "-I", "--lib", &value)) != 0) {
            if (got < 0)
                return false;
            struct stat st;
            if (stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                tool_error("-I '%s' is not a directory", value.c_str());
                return false;
            }
            // Appended in command-line order, and passed on to the tracer in that order.
            req->lib_dirs.push_back(value);
        } else if ((got = option_value(argc, argv, &i, "build", "-M", "--module", &value)) != 0) {
            if (got < 0)
                return false;
            if (value.empty() || value.find_first_of("\n\t") != std::string::npos) {
                tool_error("-M '%s' is not a module name", value.c_str());
                return false;
            }
            req->modules.push_back(value);
        } else if ((got = option_value(argc, argv, &i, "build", "-a", "--add", &value)) != 0) {
            if (got < 0 || !add_data_file(req, value))
                return false;
        } else if ((got = option_value(argc, argv, &i, "build", nullptr, "--tmpdir", &value)) != 0) {
            if (got < 0)
                return false;
            if (value.empty()) {
                tool_error("--tmpdir needs a directory");
                return false;
            }
            req->has_tmpdir = true;
            req->tmpdir = value;
        } else if (strcmp(a, "--debug") == 0) {
            req->debug = true;
        } else if (strncmp(a, "--debug=", 8) == 0) {
            // The value must be attached with '='; in "--debug foo" the word foo is taken as the
            // script. The 8 is the length of "--debug=", and "--debug=" with nothing after it
            // leaves the same empty options as a plain --debug.
            req->debug = true;
            req->debug_options = a + 8;
        } else if (strcmp(a, "-x") == 0 || strcmp(a, "--trace-run") == 0) {
            req->trace_run = true;
        } else if (strcmp(a, "--clean") == 0) {
            req->clean = true;
        } else if (strcmp(a, "--taint") == 0) {
            req->taint = true;
        } else if (strcmp(a, "--no-bundle-perl") == 0) {
            req->bundle_perl = false;
        } else if (strcmp(a, "--keep-system-inc") == 0) {
            req->keep_system_inc = true;
        } else if (strcmp(a, "--no-scandeps") == 0) {
            req->scandeps = false;
        } else if (strcmp(a, "-v") == 0 || strcmp(a, "--verbose") == 0) {
            req->verbose = true;
        } else {
            tool_error("unknown option '%s' (see zandrel build --help)", a);
            return false;
        }
    }
    return true;
}

// "dir/app.pl" gives "app.pl", a name without a slash comes back whole, and a path that ends in a
// slash gives an empty string.
std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* A private scratch directory for the tracer, removed with its files when
   the build ends. */
struct scratch_dir {
    std::string path; /* empty until made */
    // Runs on each return from cmd_build after the object is made, failures included. rmdir
    // removes only an empty directory, so a further file left in it by the tracer must be added to
    // this list or the directory stays behind. Results are ignored because a listed file may not
    // have been written. Do not copy the object: the copy's destructor would remove the directory
    // while the original still uses it.
    ~scratch_dir() {
        if (path.empty())
            return;
        for (const char *f : {"zandrel_trace.pm", "report-check", "report-run", "messages"})
            unlink((path + "/" + f).c_str());
        rmdir(path.c_str());
    }
    bool make() {
        // A TMPDIR that is unset, empty or relative is passed over in favour of /tmp, so the
        // resulting path does not depend on the current directory.
        const char *t = getenv("TMPDIR");
        std::string root = t && t[0] == '/' ? t : "/tmp";
        std::string templ = root + "/zandrel-build-XXXXXX";
        // mkdtemp replaces the six X characters in place and creates the directory with access for
        // its owner alone. The path member is set after it succeeds, so on failure the destructor
        // has nothing to remove.
        if (!mkdtemp(&templ[0])) {
            tool_error("cannot create a scratch directory in '%s': %s", root.c_str(), strerror(errno));
            return false;
        }
        path = templ;
        return true;
    }
};

/* A Perl single-quoted string literal of s. */
std::string perl_quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) {
        // Inside Perl's single quotes just the quote and the backslash are special, so "it's"
        // becomes 'it\'s', while '$' and '@' stay literal and nothing is interpolated.
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

/* The files and settings that go into the archive, gathered from the
   request and the tracer. Lives for the run. */
struct bundle {
    // Being a map, this holds one path per entry name. Keys carry the "lib/" or "shlib/" prefix,
    // unlike those of so_md5, so_needs and lib_md5.
    std::map<std::string, std::string> files;        /* entry name => path on disk */
    std::map<std::string, std::string> so_md5;       /* "auto/..." shared object => MD5 */
    std::map<std::string, std::vector<std::string>> so_needs; /* shared object => libraries, in order */
    std::map<std::string, std::string> lib_md5;      /* library file name => MD5 */
    // Holds the bytes of the shared objects and libraries that were hashed, so that the archive
    // gets exactly what the checksum was computed from, even if the file on disk changes during
    // the build.
    std::map<std::string, std::string> contents;     /* entry name => bytes, once read */
    std::set<std::string> at_start;                  /* entries that every start reads */
};

/* Adds the libraries that each bundled shared object links against;
   false after an error line. */
bool add_linked_libraries(const std::string &launcher_path, bundle *b) {
    // Needs so_md5 and files filled in first. It works in passes: collect the libraries of each
    // shared object, find what each of those libraries links against in turn, then order the lists
    // by that knowledge. The launcher's own library names serve as the same base set for both
    // kinds of lookup.
    std::set<std::string> base;
    if (!ldd_names(launcher_path, &base))
        return false;
    std::map<std::string, std::string> lib_paths;                 /* name => path */
    std::map<std::string, std::set<std::string>> lib_deps;        /* name => closure */
    for (auto &[md5_key, md5] : b->so_md5) {
        (void)md5;
        std::map<std::string, std::string> libs;
        // at() throws if the entry is missing, so whatever adds a key to so_md5 must also add
        // "lib/" plus that key to files, as cmd_build does.
        if (!linked_libraries(b->files.at("lib/" + md5_key), base, &libs))
            return false;
        std::set<std::string> names;
        for (auto &[name, path] : libs) {
            names.insert(name);
            // Libraries are identified by file name alone: when two shared objects report
            // different paths for one name, the later path replaces the earlier and a single copy
            // is bundled.
            lib_paths[name] = path;
        }
        // A provisional order, made without dependency information, which is not complete until
        // every shared object has been looked at. The last pass replaces it.
        b->so_needs[md5_key] = load_order(names, {});
    }
    for (auto &[name, path] : lib_paths) {
        std::map<std::string, std::string> libs;
        if (!linked_libraries(path, base, &libs))
            return false;
        for (auto &[dep, dep_path] : libs)
            lib_deps[name].insert(dep);
    }
    for (auto &[so, needs] : b->so_needs) {
        // The list is turned back into a set and ordered again, now with lib_deps. needs is a
        // reference, so the assignment changes b->so_needs itself.
        std::set<std::string> names(needs.begin(), needs.end());
        needs = load_order(names, lib_deps);
    }
    for (auto &[name, path] : lib_paths)
        b->files["shlib/" + name] = path;
    return true;
}

/* Perl code as stored: lines that hold only a comment are left out (the
   code has no here-documents or multi-line strings that such a line could
   belong to). */
std::string without_comment_lines(const unsigned char *code, size_t len) {
    // Works on whole lines, so a '#' that follows code on its line is kept, as are blank lines.
    // For "a;\n  # x\nb;\n" the second line spans 3 to 9 with its first visible character, '#', at
    // 5; it is dropped and "a;\nb;\n" remains.
    std::string in(reinterpret_cast<const char *>(code), len), out;
    size_t start = 0;
    while (start < in.size()) {
        size_t end = in.find('\n', start);
        end = end == std::string::npos ? in.size() : end + 1;
        // The newline is not in the skipped set, so on a blank line first points at it and the
        // line is kept. If nothing but blanks is left, the result is npos, which is at least end,
        // and the test below then stops before indexing with it.
        size_t first = in.find_first_not_of(" \t", start);
        if (first >= end || in[first] != '#')
            out.append(in, start, end - start);
        start = end;
    }
    return out;
}

/* "*SETUP": the settings that every start reads, then the setup code. */
std::string setup_text(const build_request &req, const trace_report &rep, const shebang_switches &sw) {
    std::string t;
    t += "$Zandrel::xsloader_version = " + perl_quote(rep.xsloader_version) + ";\n";
    t += std::string("$Zandrel::keep_inc = ") + (req.keep_system_inc ? "1" : "0") + ";\n";
    t += std::string("$Zandrel::warnings = ") + (sw.warnings ? "1" : "0") + ";\n";
    // The list is empty when the script has no data section; otherwise it holds the package and a
    // flag, for example ('main', 1).
    t += "@Zandrel::data = (";
    if (rep.has_data)
        t += perl_quote(rep.data_package) + ", " + (rep.data_utf8 ? "1" : "0");
    t += ");\n";
    // Comment stripping is applied to the fixed code alone. The lines built above hold quoted
    // values, and a value with a newline followed by '#' would lose part of itself if it were
    // filtered too.
    return t + without_comment_lines(zd_perl_setup, zd_perl_setup_len);
}

/* "*SETUP-XS": the table of shared objects and libraries, then the loader. */
std::string setup_xs_text(const trace_report &rep, const bundle &b) {
    // To be called once so_md5, so_needs and lib_md5 are final; a checksum still missing would go
    // into the table as an empty string without any error. The checksums are placed between quotes
    // directly because hexadecimal digits need no escaping.
    std::string t = "$Zandrel::dlext = " + perl_quote(rep.dlext) + ";\n%Zandrel::xs = (\n";
    for (auto &[so, md5] : b.so_md5)
        t += "  " + perl_quote(so) + " => '" + md5 + "',\n";
    t += ");\n%Zandrel::needs = (\n";
    for (auto &[so, needs] : b.so_needs) {
        if (needs.empty())
            continue;
        t += "  " + perl_quote(so) + " => [";
        // The array keeps the order set by add_linked_libraries, giving lines such as
        // 'auto/Foo/Foo.so' => ['liba.so.1', 'libb.so.2']. Objects that need no library have no
        // key in this table.
        for (size_t i = 0; i < needs.size(); ++i)
            t += (i ? ", " : "") + perl_quote(needs[i]);
        t += "],\n";
    }
    t += ");\n%Zandrel::shlib = (\n";
    for (auto &[name, md5] : b.lib_md5)
        t += "  " + perl_quote(name) + " => '" + md5 + "',\n";
    t += ");\n";
    return t + without_comment_lines(zd_perl_setup_xs, zd_perl_setup_xs_len);
}

// Plain decimal digits without a unit, which the caller's format supplies. A 64-bit value has at
// most 20 digits, so the buffer cannot cut it short.
std::string format_size(size_t n) {
    char buf[32];
    snprintf(buf, sizeof buf, "%zu", n);
    return buf;
}

}  // namespace

// Cheap checks come first, then the trace, the gathering of files, the entries and the write. The
// output is not touched before replace_file near the end, so a failure up to that point leaves an
// existing one as it was. A plain "return 1" follows a helper that has reported the error itself.
int cmd_build(int argc, char **argv) {
    auto started = std::chrono::steady_clock::now();
    build_request req;
    if (!parse_args(argc, argv, &req))
        return 1;
    if (req.help) {
        fputs(build_help, stdout);
        return 0;
    }
    if (req.script.empty())
        return tool_error("build needs a SCRIPT (see zandrel build --help)");

    std::string script_text;
    if (req.script == "-")
        return tool_error("the script must be a file, not standard input");
    struct stat script_st;
    // stat follows symbolic links, so a link to a script is accepted. The result is kept for the
    // comparison with the output file below.
    if (stat(req.script.c_str(), &script_st) != 0)
        return tool_error("cannot read '%s': %s", req.script.c_str(), strerror(errno));
    if (!S_ISREG(script_st.st_mode))
        return tool_error("'%s' is not a file", req.script.c_str());
    if (!read_whole_file(req.script, &script_text))
        return 1;
    std::string script_name = base_name(req.script);

    if (req.output.empty()) {
        req.output = script_name;
        // "hello.pl" gives "hello" and "tool.v2.pl" gives "tool.v2". A dot in first place is no
        // extension, so ".hidden" stays whole. A script without an extension keeps its name too,
        // and when it lies in the current directory the next check stops the build.
        size_t dot = req.output.rfind('.');
        if (dot != std::string::npos && dot > 0)
            req.output.erase(dot);
    }
    struct stat out_st;
    // Device and inode are compared instead of the path texts, so the script is recognised under
    // another spelling, through a symbolic link or as a hard link. An output that does not exist
    // yet makes stat fail and passes.
    if (stat(req.output.c_str(), &out_st) == 0 && out_st.st_dev == script_st.st_dev &&
        out_st.st_ino == script_st.st_ino)
        return tool_error("the output '%s' would overwrite the script; give -o OUT", req.output.c_str());

    std::string launcher_dir = running_program_dir();
    if (launcher_dir.empty())
        return 1;
    // The launcher is expected beside the running tool. The test for "/" avoids a doubled slash
    // when that directory is the root.
    std::string launcher_path = launcher_dir + (launcher_dir == "/" ? "" : "/") + "zandrel-launcher";
    std::string launcher;
    if (!read_whole_file(launcher_path, &launcher))
        return 1;

    // Done ahead of the trace so that a mistyped name fails early; the contents are read when the
    // entries are made.
    for (auto &[file, name] : req.data_files) {
        struct stat st;
        if (stat(file.c_str(), &st) != 0)
            return tool_error("cannot read '%s' (-a): %s", file.c_str(), strerror(errno));
        if (!S_ISREG(st.st_mode))
            return tool_error("'%s' (-a) is not a file", file.c_str());
    }

    shebang_switches sw = parse_shebang(script_text);
    for (char c : sw.ignored)
        fprintf(stderr, "zandrel: note: the #! switch -%c is not carried into the executable\n", c);
    bool taint = req.taint || sw.taint;

    // Dependencies: compile (and with -x run) the program under the tracer.
    scratch_dir scratch;
    // The object lives until cmd_build returns, so the directory is there for both traces and is
    // removed on the early returns as well.
    if (!scratch.make())
        return 1;
    trace_request treq;
    treq.script = req.script;
    treq.scratch = scratch.path;
    treq.lib_dirs = req.lib_dirs;
    treq.modules = req.modules;
    treq.taint = taint;
    treq.scandeps = req.scandeps;
    // The script does not load the debugger by itself, so its file is named to the tracer to get
    // it and what it loads into the bundle.
    if (req.debug)
        treq.seed_files.push_back("perl5db.pl");
    trace_report rep;
    if (!run_trace(treq, &rep))
        return 1;
    if (rep.perl_version.compare(0, strlen(perl_series), perl_series) != 0)
        return tool_error("the build machine's perl is %s; the launcher runs perl %sx, whose modules it needs",
                          rep.perl_version.c_str(), perl_series);
    // All the errors are printed before the build stops, so that one attempt shows the whole list.
    for (const std::string &e : rep.errors)
        tool_error("%s", e.c_str());
    if (!rep.errors.empty())
        return 1;
    std::vector<traced_file> files = rep.files;
    if (req.trace_run) {
        // The second trace starts from a copy of the first request. The -M modules are dropped
        // because the first trace has already handled them. Files and notes are merged, while the
        // data offset, the shared object suffix and the XSLoader version stay those of the compile
        // trace.
        trace_request run = treq;
        run.run = true;
        run.run_args = req.trace_args;
        run.modules.clear();
        trace_report ran;
        if (!run_trace(run, &ran))
            return 1;
        files.insert(files.end(), ran.files.begin(), ran.files.end());
        rep.notes.insert(rep.notes.end(), ran.notes.begin(), ran.notes.end());
    }
    for (const std::string &n : rep.notes)
        fprintf(stderr, "zandrel: note: %s\n", n.c_str());

    bundle b;
    std::string so_suffix = "." + rep.dlext;
    for (const traced_file &f : files) {
        std::string entry = "lib/" + f.rel;
        // The first record of a name wins, path and kind alike. Files from the compile trace
        // precede those of the run, so the run only adds names that were not there yet.
        if (b.files.count(entry))
            continue;
        b.files[entry] = f.path;
        if (f.how == "load")
            b.at_start.insert(entry);
        // With the suffix ".so", "auto/List/Util/Util.so" is taken and "auto/POSIX/autosplit.ix"
        // is not. The length test comes before the subtraction, which would otherwise wrap around
        // for a short name. The empty checksum is a placeholder that the next loop fills.
        if (f.rel.compare(0, 5, "auto/") == 0 && f.rel.size() > so_suffix.size() &&
            f.rel.compare(f.rel.size() - so_suffix.size(), so_suffix.size(), so_suffix) == 0)
            b.so_md5[f.rel] = "";
    }
    for (auto &[so, md5] : b.so_md5) {
        std::string &data = b.contents["lib/" + so];
        if (!read_whole_file(b.files["lib/" + so], &data))
            return 1;
        md5 = md5_hex(data);
    }
    // Has to follow the loop that finds the shared objects and precede the one below, which hashes
    // the "shlib/" entries added here.
    if (!add_linked_libraries(launcher_path, &b))
        return 1;
    for (auto &[entry, path] : b.files) {
        if (entry.compare(0, 6, "shlib/") != 0)
            continue;
        std::string &data = b.contents[entry];
        if (!read_whole_file(path, &data))
            return 1;
        // The key drops the six characters of "shlib/": the entry "shlib/libz.so.1" is recorded as
        // "libz.so.1".
        b.lib_md5[entry.substr(6)] = md5_hex(data);
    }

    // The entries.
    std::vector<bfs_write_entry> entries;
    // Runs parallel to entries: sources[i] belongs to entries[i], which the message about
    // duplicate entries relies on. Add to both through the lambda below.
    std::vector<std::string> sources; /* where each entry came from, for -v */
    // What every start reads is stored uncompressed, so that starting does
    // not inflate it each time; the rest is compressed where that helps.
    auto add = [&](const std::string &name, std::string data, const std::string &from) {
        bfs_write_entry e;
        e.name = name;
        e.data = std::move(data);
        // Debug options are the exception among the '*' names. A -a file cannot fall under the '*'
        // test, since add_data_file refuses such names.
        bool start = b.at_start.count(name) || (name[0] == '*' && name != BFS_NAME_DEBUG) || name == script_name;
        e.store = start ? bfs_store::stored : bfs_store::automatic;
        entries.push_back(std::move(e));
        sources.push_back(from);
    };
    std::string script_part = script_text, data_part;
    if (rep.has_data) {
        // An offset equal to the length is accepted and gives an empty data part; a larger one
        // would make substr throw. With 120 bytes of text and an offset of 100, the script entry
        // gets 100 bytes and the data entry 20.
        if (rep.data_offset > script_text.size())
            return tool_error("the tracer reported a __DATA__ offset beyond the end of '%s'", req.script.c_str());
        script_part = script_text.substr(0, rep.data_offset);
        data_part = script_text.substr(rep.data_offset);
    }
    add(BFS_NAME_SCRIPTNAME, script_name, "(setting)");
    add(script_name, script_part, req.script);
    if (rep.has_data)
        add(BFS_NAME_DATA, data_part, req.script + " (__DATA__)");
    add(BFS_NAME_SETUP, setup_text(req, rep, sw), "(setup code)");
    add(BFS_NAME_SETUP_XS, setup_xs_text(rep, b), "(setup code)");
    if (rep.has_data)
        add(BFS_NAME_SETUP_DATA, without_comment_lines(zd_perl_setup_data, zd_perl_setup_data_len), "(setup code)");
    // The clean and taint entries carry no bytes; their presence in the archive is the setting.
    if (req.clean)
        add(BFS_NAME_CLEAN, "", "(setting)");
    if (taint)
        add(BFS_NAME_TAINT, "", "(setting)");
    if (req.has_tmpdir)
        add(BFS_NAME_TMPDIR, req.tmpdir, "(setting)");
    if (req.debug)
        add(BFS_NAME_DEBUG, req.debug_options, "(setting)");
    if (req.bundle_perl) {
        // realpath resolves symbolic links, so the message about duplicates names the actual file.
        // It returns memory from malloc, which is freed once the string has its copy.
        char *real = realpath(libperl_path, nullptr);
        if (!real)
            return tool_error("cannot find the interpreter library %s: %s", libperl_path, strerror(errno));
        std::string lib_file = real;
        free(real);
        std::string lib;
        if (!read_whole_file(lib_file, &lib))
            return 1;
        // The checksum must be taken before the next line, which moves the bytes out of lib.
        std::string sum = md5_hex(lib);
        add(BFS_NAME_LIBRARY, std::move(lib), lib_file);
        add(BFS_NAME_LIBRARY_MD5, sum, "(checksum)");
    }
    for (auto &[entry, path] : b.files) {
        std::string data;
        auto have = b.contents.find(entry);
        if (have != b.contents.end()) {
            // Moving is fine because this loop meets an entry name once and contents is not read
            // again afterwards. Files without a checksum are read from disk here.
            data = std::move(have->second);
        } else if (!read_whole_file(path, &data)) {
            return 1;
        }
        add(entry, std::move(data), path);
    }
    for (auto &[file, name] : req.data_files) {
        std::string data;
        if (!read_whole_file(file, &data))
            return 1;
        add(name, std::move(data), file);
    }
    // Compares each entry with those before it, which catches a -a name equal to the script's, to
    // a module's or to another -a name. It must run before the sort below, which moves the entries
    // away and leaves the sources behind.
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (entries[i].name == entries[j].name)
                return tool_error("two files for entry '%s' ('%s' and '%s')", escape_name(entries[i].name).c_str(),
                                  sources[j].c_str(), sources[i].c_str());

    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Indices are sorted instead of the entries, so no file contents move during the sort. The
    // names are distinct by now, so the order is fully determined and does not depend on the order
    // of the add calls.
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return entries[x].name < entries[y].name; });
    std::vector<bfs_write_entry> sorted;
    size_t bytes_in = 0;
    for (size_t i : order) {
        // The size and the name are used before the move below, which leaves entries[i] without
        // reliable contents.
        bytes_in += entries[i].data.size();
        if (req.verbose)
            printf("  %10zu  %s\n", entries[i].data.size(), escape_name(entries[i].name).c_str());
        sorted.push_back(std::move(entries[i]));
    }

    std::string archive, error;
    if (!bfs_write_archive(sorted, bfs_write_options(), &archive, &error))
        return tool_error("cannot lay out the archive: %s", error.c_str());
    std::string trailer = bfs_make_trailer(archive);
    // The order of the parts matters: the launcher has to come first for the file to run as a
    // program, and the trailer, computed from the finished archive, comes last. Mode 0755 makes
    // the result executable.
    if (!replace_file(req.output, {launcher, archive, trailer}, 0755))
        return 1;
    if (req.verbose) {
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // This total includes the launcher, while bytes_in counts only the uncompressed entry
        // data, so a small program can show more bytes out than in. The time covers the whole
        // command, traces included.
        size_t bytes_out = launcher.size() + archive.size() + trailer.size();
        printf("%s: %zu entries, %s bytes in, %s bytes out, %.2f s\n", req.output.c_str(), sorted.size(),
               format_size(bytes_in).c_str(), format_size(bytes_out).c_str(), seconds);
    }
    return 0;
}
