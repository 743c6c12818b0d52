/*
 * Turns a build request into the bytes that make up an executable, gathered in one build_inputs
 * that each step fills further. The tracer's list of files becomes a bundle keyed by entry name;
 * its shared objects are then asked for the libraries they link against, which join the same map
 * as entries of their own. Each step uses what earlier ones left behind, so their order is fixed.
 * The first step that fails ends the gathering with false and leaves *in partly filled.
 */
#include "build_gather.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "build_shared_libs.h"
#include "executable.h"
#include "md5.h"
#include "tool_util.h"
#include "zandrel_perl_build.h"

namespace {

/* The interpreter library that the launcher is built for. */
const char libperl_path[] = ZANDREL_LIBPERL_PATH;
// The closing dot keeps the prefix test in trace_program exact: a series of 5.4 would give "5.4.",
// which matches 5.4.2 but not 5.40.1.
const char perl_series[] = ZANDREL_PERL_SERIES ".";

std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* Reads the script and settles the output, which must not be the script
   itself; false after an error line. */
bool read_script(const build_request &req, build_inputs *in) {
    if (req.script == "-") {
        tool_error("the script must be a file, not standard input");
        return false;
    }
    struct stat script_st;
    if (stat(req.script.c_str(), &script_st) != 0) {
        tool_error("cannot read '%s': %s", req.script.c_str(), strerror(errno));
        return false;
    }
    if (!S_ISREG(script_st.st_mode)) {
        tool_error("'%s' is not a file", req.script.c_str());
        return false;
    }
    if (!read_whole_file(req.script, &in->script_text))
        return false;
    in->script_name = base_name(req.script);

    in->output = req.output;
    if (in->output.empty()) {
        in->output = in->script_name;
        // Only the last extension goes: "a.tar.pl" gives "a.tar". A leading dot is no extension,
        // so ".tool" stays whole rather than becoming empty.
        size_t dot = in->output.rfind('.');
        if (dot != std::string::npos && dot > 0)
            in->output.erase(dot);
    }
    struct stat out_st;
    // Device and inode are compared rather than names, so another spelling of the path, a symbolic
    // link or a hard link to the script is caught too. So is a script without an extension that is
    // built in its own directory without -o. An output that does not exist yet fails stat and
    // passes.
    if (stat(in->output.c_str(), &out_st) == 0 && out_st.st_dev == script_st.st_dev &&
        out_st.st_ino == script_st.st_ino) {
        tool_error("the output '%s' would overwrite the script; give -o OUT", in->output.c_str());
        return false;
    }
    return true;
}

/* Every -a file exists and is a regular file; false after an error line. */
bool check_data_files(const build_request &req) {
    // Checked ahead of the trace so that a mistyped -a fails before perl is run; read_contents
    // loads the bytes later.
    for (auto &[file, name] : req.data_files) {
        struct stat st;
        if (stat(file.c_str(), &st) != 0) {
            tool_error("cannot read '%s' (-a): %s", file.c_str(), strerror(errno));
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            tool_error("'%s' (-a) is not a file", file.c_str());
            return false;
        }
    }
    return true;
}

/* Compiles (and with -x runs) the program under the tracer; the files it
   found go to *files. false after an error line (or perl's messages). */
bool trace_program(const build_request &req, build_inputs *in, std::vector<traced_file> *files) {
    scratch_dir scratch;
    if (!scratch.make())
        return false;
    trace_request treq;
    treq.script = req.script;
    treq.scratch = scratch.path;
    treq.lib_dirs = req.lib_dirs;
    treq.modules = req.modules;
    treq.taint = in->taint;
    treq.scandeps = req.scandeps;
    if (req.debug)
        treq.extra_files.push_back("perl5db.pl");
    trace_report &rep = in->trace;
    if (!run_trace(treq, &rep))
        return false;
    if (rep.perl_version.compare(0, strlen(perl_series), perl_series) != 0) {
        tool_error("the build machine's perl is %s; the launcher runs perl %sx, whose modules it needs",
                   rep.perl_version.c_str(), perl_series);
        return false;
    }
    // Every module that failed is named before giving up, so one build shows them all.
    for (const std::string &e : rep.errors)
        tool_error("%s", e.c_str());
    if (!rep.errors.empty())
        return false;
    *files = rep.files;
    // The run is a second trace with the same settings. The -M modules are dropped because the
    // compile has already reported their files. Only files and notes are taken from its report;
    // the DATA handle's details and the versions stay those of the compile.
    if (req.trace_run) {
        trace_request run = treq;
        run.run = true;
        run.run_args = req.trace_args;
        run.modules.clear();
        trace_report ran;
        if (!run_trace(run, &ran))
            return false;
        // Repeated files are left in, since collect_bundle keeps the first mention and the
        // compile's files stand in front. in->trace.files itself still holds the compile's list
        // alone.
        files->insert(files->end(), ran.files.begin(), ran.files.end());
        rep.notes.insert(rep.notes.end(), ran.notes.begin(), ran.notes.end());
    }
    for (const std::string &n : rep.notes)
        fprintf(stderr, "zandrel: note: %s\n", n.c_str());
    return true;
}

/* Adds the libraries that each bundled shared object links against;
   false after an error line. */
bool add_linked_libraries(const std::string &launcher_path, bundle *b) {
    // What the launcher links is present wherever it runs, so linked_libraries leaves these names
    // out.
    std::set<std::string> base;
    if (!ldd_names(launcher_path, &base))
        return false;
    std::map<std::string, std::string> lib_paths;                 /* name => path */
    std::map<std::string, std::set<std::string>> lib_deps;        /* name => closure */
    for (auto &[md5_key, md5] : b->so_md5) {
        (void)md5;
        std::map<std::string, std::string> libs;
        if (!linked_libraries(b->files.at("lib/" + md5_key), base, &libs))
            return false;
        std::set<std::string> names;
        for (auto &[name, path] : libs) {
            names.insert(name);
            lib_paths[name] = path;
        }
        // A provisional order by name alone: what the libraries need of each other is known only
        // after the next loop, and the one after it sorts again.
        b->so_needs[md5_key] = load_order(names, {});
    }
    // One pass is enough, because ldd also lists indirect needs: lib_paths already has every
    // library to carry, and each set in lib_deps is a full closure, as load_order requires.
    for (auto &[name, path] : lib_paths) {
        std::map<std::string, std::string> libs;
        if (!linked_libraries(path, base, &libs))
            return false;
        for (auto &[dep, dep_path] : libs)
            lib_deps[name].insert(dep);
    }
    for (auto &[so, needs] : b->so_needs) {
        std::set<std::string> names(needs.begin(), needs.end());
        needs = load_order(names, lib_deps);
    }
    // The entry takes the name that objects link by, not that of the resolved file: libz.so.1 may
    // resolve to libz.so.1.3 but is still stored as "shlib/libz.so.1".
    for (auto &[name, path] : lib_paths)
        b->files["shlib/" + name] = path;
    return true;
}

/* The traced files under their entry names, the shared objects with their
   MD5 and libraries, and the libraries with theirs. false after an error
   line. */
bool collect_bundle(const std::vector<traced_file> &files, const std::string &dlext,
                    const std::string &launcher_path, bundle *b) {
    std::string so_suffix = "." + dlext;
    for (const traced_file &f : files) {
        std::string entry = "lib/" + f.rel;
        // The first mention of a file decides both its path and its how; a later "load" of the
        // same entry does not put it into at_start.
        if (b->files.count(entry))
            continue;
        b->files[entry] = f.path;
        if (f.how == "load")
            b->at_start.insert(entry);
        // The size test keeps the subtraction from wrapping on names shorter than the suffix. With
        // dlext "so", "auto/POSIX/POSIX.so" is taken and "auto/POSIX/autosplit.ix" is not. The
        // empty digest only registers the key; the next loop fills it in.
        if (f.rel.compare(0, 5, "auto/") == 0 && f.rel.size() > so_suffix.size() &&
            f.rel.compare(f.rel.size() - so_suffix.size(), so_suffix.size(), so_suffix) == 0)
            b->so_md5[f.rel] = "";
    }
    // The bytes stay in contents, so the digest belongs to exactly what is bundled and
    // read_contents does not read the file again.
    for (auto &[so, md5] : b->so_md5) {
        std::string &data = b->contents["lib/" + so];
        if (!read_whole_file(b->files["lib/" + so], &data))
            return false;
        md5 = md5_hex(data);
    }
    // Needs the keys of so_md5, and adds the "shlib/" entries that the loop below reads.
    if (!add_linked_libraries(launcher_path, b))
        return false;
    for (auto &[entry, path] : b->files) {
        if (entry.compare(0, 6, "shlib/") != 0)
            continue;
        std::string &data = b->contents[entry];
        if (!read_whole_file(path, &data))
            return false;
        b->lib_md5[entry.substr(6)] = md5_hex(data);
    }
    return true;
}

/* Reads the interpreter library (unless --no-bundle-perl), every bundled
   file not read yet, and the -a files. false after an error line. */
bool read_contents(const build_request &req, build_inputs *in) {
    if (req.bundle_perl) {
        char *real = realpath(libperl_path, nullptr);
        if (!real) {
            tool_error("cannot find the interpreter library %s: %s", libperl_path, strerror(errno));
            return false;
        }
        in->library_path = real;
        free(real);
        if (!read_whole_file(in->library_path, &in->library))
            return false;
    }
    // The count must come first: contents[entry] creates the entry, which would then look as if it
    // had been read.
    for (auto &[entry, path] : in->found.files)
        if (!in->found.contents.count(entry) && !read_whole_file(path, &in->found.contents[entry]))
            return false;
    // Sized up front so that data[i] belongs to data_files[i].
    in->data.resize(req.data_files.size());
    for (size_t i = 0; i < req.data_files.size(); ++i)
        if (!read_whole_file(req.data_files[i].first, &in->data[i]))
            return false;
    return true;
}

}  // namespace

bool gather_inputs(const build_request &req, build_inputs *in) {
    if (!read_script(req, in))
        return false;
    std::string launcher_path = default_launcher_path();
    if (launcher_path.empty() || !read_whole_file(launcher_path, &in->launcher))
        return false;
    if (!check_data_files(req))
        return false;

    // Parsed before the trace, because -T on the #! line must reach the tracer's perl through
    // in->taint.
    in->shebang = parse_shebang(in->script_text);
    for (char c : in->shebang.ignored)
        fprintf(stderr, "zandrel: note: the #! switch -%c is not carried into the executable\n", c);
    in->taint = req.taint || in->shebang.taint;

    std::vector<traced_file> files;
    // collect_bundle needs the dlext that the trace reported, and read_contents needs the entries
    // that collect_bundle made. The && stops at the first failure.
    return trace_program(req, in, &files) && collect_bundle(files, in->trace.dlext, launcher_path, &in->found) &&
           read_contents(req, in) && plan_lib_tree(req, in);
}
