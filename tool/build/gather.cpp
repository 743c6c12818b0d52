#include "build/gather.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <algorithm>
#include <dirent.h>
#include <thread>
#include <unistd.h>

#include "build/beside_script.h"
#include "build/cache.h"
#include "build/code_scan.h"
#include "build/data_section.h"
#include "build/namespaces.h"
#include "common/progress.h"
#include "build/scandeps.h"
#include "build/shared_libs.h"
#include "common/executable.h"
#include "common/md5.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/text.h"
#include "zandrel_perl_build.h"

namespace {

std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* Reads one script; false after an error line. */
bool read_one_script(const std::string &path, program_script *p, struct stat *st) {
    if (path == "-") {
        tool_error("the script must be a file, not standard input");
        return false;
    }
    if (stat(path.c_str(), st) != 0) {
        tool_error("cannot read '%s': %s", path.c_str(), strerror(errno));
        return false;
    }
    if (!S_ISREG(st->st_mode)) {
        tool_error("'%s' is not a file", path.c_str());
        return false;
    }
    if (!read_whole_file(path, &p->text))
        return false;
    p->path = path;
    p->name = base_name(path);
    p->command = p->name;
    size_t dot = p->command.rfind('.');
    if (dot != std::string::npos && dot > 0)
        p->command.erase(dot);
    p->shebang = parse_shebang(p->text);
    return true;
}

/* -o DIR/, or -o naming a directory: the executable goes into it under
   name. false after an error line (DIR/ that is no directory). */
bool output_into_directory(const std::string &name, std::string *output) {
    struct stat st;
    bool is_dir = stat(output->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (output->back() != '/' && !is_dir)
        return true;
    if (!is_dir) {
        tool_error("-o '%s': no such directory", output->c_str());
        return false;
    }
    while (output->size() > 1 && output->back() == '/')
        output->pop_back();
    *output += (output->back() == '/' ? "" : "/") + name;
    return true;
}

/* Whether the file at path is Perl source rather than an executable: a
   text whose name ends in .pl or .pm, or whose first line is a #! line
   that runs perl. */
bool is_perl_source(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char head[256];
    size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    std::string h(head, n);
    if (h.compare(0, 4, "\x7f" "ELF") == 0 || h.compare(0, 2, "MZ") == 0 || h.find('\0') != std::string::npos)
        return false;
    size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : path.substr(dot);
    if (ext == ".pl" || ext == ".pm")
        return true;
    std::string first = h.substr(0, h.find('\n'));
    return first.compare(0, 2, "#!") == 0 && first.find("perl") != std::string::npos;
}

/* Reads the scripts and settles the output, which must not be a script
   itself; false after an error line. */
bool read_script(const build_request &req, build_inputs *in) {
    std::vector<struct stat> stats(req.scripts.size());
    in->programs.resize(req.scripts.size());
    for (size_t i = 0; i < req.scripts.size(); ++i) {
        if (!read_one_script(req.scripts[i], &in->programs[i], &stats[i]))
            return false;
        for (size_t j = 0; j < i; ++j)
            if (in->programs[j].command == in->programs[i].command) {
                tool_error("'%s' and '%s' would both run as '%s'", req.scripts[j].c_str(), req.scripts[i].c_str(),
                           in->programs[i].command.c_str());
                return false;
            }
    }
    in->script_text = in->programs[0].text;
    in->script_name = in->programs[0].name;

    in->output = req.output;
    const char *suffix = req.target->output_suffix;
    if (in->output.empty() && req.scripts.size() > 1) {
        tool_error("an executable of several programs needs -o OUT");
        return false;
    }
    if (in->output.empty())
        in->output = in->programs[0].command + suffix;
    else if (!output_into_directory(in->programs[0].command + suffix, &in->output))
        return false;
    struct stat out_st;
    if (stat(in->output.c_str(), &out_st) == 0) {
        for (size_t i = 0; i < stats.size(); ++i)
            if (out_st.st_dev == stats[i].st_dev && out_st.st_ino == stats[i].st_ino) {
                if (req.output.empty())
                    tool_error("the output '%s' would overwrite the script '%s' (a script without an extension "
                               "needs -o OUT)", in->output.c_str(), req.scripts[i].c_str());
                else
                    tool_error("-o '%s' names the script '%s' itself: the executable would overwrite the script; "
                               "give -o another name (-o %s)", req.output.c_str(), req.scripts[i].c_str(),
                               (in->programs[i].command + suffix).c_str());
                return false;
            }
        if (S_ISREG(out_st.st_mode) && is_perl_source(in->output)) {
            tool_error("-o '%s' is a Perl script, not an executable: the build would overwrite it; give -o "
                       "another name (or remove it first)", in->output.c_str());
            return false;
        }
    }
    return true;
}

/* The regular files below dir (not following links to directories), as
   paths relative to it, in name order; false after an error line. */
bool files_below(const std::string &dir, const std::string &prefix, std::vector<std::string> *out) {
    DIR *d = opendir((dir + (prefix.empty() ? "" : "/" + prefix)).c_str());
    if (!d) {
        tool_error("cannot read directory '%s' (-a): %s", dir.c_str(), strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string rel = prefix.empty() ? n : prefix + "/" + n;
        std::string path = dir + "/" + rel;
        struct stat lst, st;
        if (lstat(path.c_str(), &lst) != 0)
            continue;
        if (S_ISDIR(lst.st_mode)) {
            if (!files_below(dir, rel, out))
                return false;
        } else if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            out->push_back(rel);
        }
    }
    return true;
}

/* Every -a FILE is a regular file, or a directory whose files go in one by
   one, as NAME/...; the list goes to in->data_files. false after an error
   line. */
bool check_data_files(const build_request &req, build_inputs *in) {
    for (auto &[file, name] : req.data_files) {
        struct stat st;
        if (stat(file.c_str(), &st) != 0) {
            tool_error("cannot read '%s' (-a): %s", file.c_str(), strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> rels;
            if (!files_below(file, "", &rels))
                return false;
            for (const std::string &r : rels)
                in->data_files.push_back({file + "/" + r, name + "/" + r});
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            tool_error("'%s' (-a) is not a file or directory", file.c_str());
            return false;
        }
        in->data_files.push_back({file, name});
    }
    return true;
}

/* A note for each file or directory beside a script that its code names
   and that no -a adds: built, the script looks for it beside the
   executable. */
void note_files_beside_scripts(const build_request &req, const build_inputs &in) {
    std::set<std::string> added, added_dirs;
    for (auto &[file, name] : in.data_files)
        if (char *real = realpath(file.c_str(), nullptr)) {
            added.insert(real);
            free(real);
        }
    for (auto &[dir, name] : req.data_dirs)
        if (char *real = realpath(dir.c_str(), nullptr)) {
            added_dirs.insert(std::string(real) + "/");
            free(real);
        }
    for (const program_script &p : in.programs)
        for (const beside_file &f : files_beside_script(p.path, p.text)) {
            char *real = realpath(f.path.c_str(), nullptr);
            if (!real)
                continue;
            std::string r = real;
            free(real);
            // Added itself, inside an added directory, or (a directory)
            // holding an added file.
            bool in_already = added.count(r) > 0 || added_dirs.count(r + "/") > 0;
            for (const std::string &d : added_dirs)
                in_already = in_already || r.compare(0, d.size(), d) == 0;
            for (const std::string &a : added)
                in_already = in_already || (f.directory && a.compare(0, r.size() + 1, r + "/") == 0);
            if (in_already)
                continue;
            if (f.program) {
                tool_note("%s line %d names the program %s beside the script, which the "
                                "executable does not carry (built, it looks beside the executable)",
                        p.path.c_str(), f.line, f.rel.c_str());
                continue;
            }
            std::string add = f.path == f.rel ? f.rel : f.rel + "=" + f.path;
            tool_note("%s line %d names %s%s beside the script, which the executable "
                            "lacks (built, it looks beside the executable): -a %s adds it (README: \"Data files "
                            "beside the script\")",
                    p.path.c_str(), f.line, f.rel.c_str(), f.directory ? "/" : "", add.c_str());
        }
}

/* How many processes may work at once: the machine's processors. */
int job_count() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > max_scan_jobs ? max_scan_jobs : int(n);
}

/* The bytes of a bundled file: as read ahead, else from disk. false after
   an error line. */
bool read_bundled_file(const store_ahead &ahead, const std::string &path, std::string *out) {
    return ahead.contents(path, out) || read_whole_file(path, out);
}

/* What the module search of one build learns, beside the files. */
struct search_state {
    std::vector<traced_file> files;                          /* in the order found */
    std::vector<std::pair<std::string, std::string>> edges;  /* (A, B) entry names: A needs B; "" the programs */
    std::set<std::string> launcher_libs;                     /* what the launcher links */
};

/* The modules of -M for the tracer: a namespace (Foo::*, Foo::**) becomes
   the modules it takes from the build's @INC directories, each as
   "REL<TAB>NAMESPACE" (one that cannot be loaded is then left out with a
   note, not an error). false after an error line, also for a namespace
   that takes nothing. */
bool expand_module_namespaces(const build_request &req, bool taint, std::vector<std::string> *out) {
    std::vector<std::string> inc;
    for (const std::string &m : req.modules) {
        if (!is_namespace_pattern(m)) {
            out->push_back(m);
            continue;
        }
        if (inc.empty() && !build_perl_inc(req, taint, &inc))
            return false;
        std::vector<std::string> rels = expand_namespace(m, inc);
        if (rels.empty()) {
            std::string ns = m.substr(0, m.rfind("::"));
            tool_error("-M %s: no module %s %s:: in the @INC directories (-I and perl's own)", m.c_str(),
                       m.compare(m.size() - 3, 3, "::*") == 0 ? "directly below" : "below", ns.c_str());
            return false;
        }
        for (const std::string &rel : rels)
            out->push_back(rel + "\t" + m);
    }
    return true;
}

/* Compiles each program under the tracer while Module::ScanDeps reads it
   and ldd reads the launcher, all at the same time; then, with -x, runs
   the first program. false after an error line (or perl's messages). */
bool trace_program(const build_request &req, const std::vector<std::string> &modules, build_inputs *in,
                   const std::string &launcher_path, search_state *st) {
    const build_target &target = *req.target;
    scratch_dir scratch;
    if (!scratch.make())
        return false;
    size_t n = in->programs.size();
    std::vector<trace_request> treqs(n);
    std::vector<trace_report> reps(n);
    std::vector<scandeps_request> sreqs(n);
    std::vector<scandeps_report> sreps(n);
    std::vector<char> traced(n, 0), scanned(n, 0);
    char launcher_ok = !target.gathers_shared_libraries;
    int jobs = job_count();
    std::vector<loader_rule> loader_rules;
    if (!loader_rules_with(req.rule_dirs, &loader_rules))
        return false;
    for (size_t i = 0; i < n; ++i) {
        trace_request &t = treqs[i];
        t.loader_rules = loader_rules;
        t.loader_notes = !req.trace_run;
        t.perl = target.perl_command;
        t.script = req.scripts[i];
        t.scratch = scratch.path;
        t.lib_dirs = req.lib_dirs;
        t.modules = i == 0 ? modules : std::vector<std::string>();
        t.taint = in->taint;
        if (req.debug && i == 0)
            t.extra_files.push_back("perl5db.pl");
        scandeps_request &r = sreqs[i];
        r.perl = target.perl_command;
        r.script = req.scripts[i];
        r.scratch = scratch.path;
        r.lib_dirs = req.lib_dirs;
        r.cache_dir = in->cache_dir;
        r.jobs = jobs;
    }
    progress_show("finding modules");
    // The programs go one after the other (they share the scratch
    // directory); each compiles while Module::ScanDeps reads it, and the
    // launcher's libraries are read beside the first.
    for (size_t i = 0; i < n; ++i) {
        std::thread scan;
        if (req.scandeps)
            scan = std::thread([&, i] { scanned[i] = run_scandeps(sreqs[i], &sreps[i]); });
        std::thread launcher, links;
        if (i == 0 && target.gathers_shared_libraries)
            launcher = std::thread([&] { launcher_ok = ldd_names(launcher_path, &st->launcher_libs); });
        traced[i] = run_trace(treqs[i], &reps[i]);
        // While Module::ScanDeps still reads, the modules the trace found
        // and that are compressed in the archive (all but those every start
        // loads) are read and compressed.
        if (traced[i] && i == 0) {
            for (const traced_file &f : reps[i].files)
                if (f.how != "load")
                    in->ahead->add_file(f.path, bfs_store::automatic);
            // And ldd reads the shared objects it loaded.
            if (target.gathers_shared_libraries) {
                std::string so_suffix = "." + reps[i].dlext;
                std::vector<std::string> objects;
                for (const traced_file &f : reps[i].files)
                    if (f.rel.compare(0, 5, "auto/") == 0 && f.rel.size() > so_suffix.size() &&
                        f.rel.compare(f.rel.size() - so_suffix.size(), so_suffix.size(), so_suffix) == 0)
                        objects.push_back(f.path);
                links = std::thread([&, objects] { learn_linked_libraries(target, objects, in->cache_dir, jobs); });
            }
        }
        if (scan.joinable())
            scan.join();
        if (launcher.joinable())
            launcher.join();
        if (links.joinable())
            links.join();
        if (!traced[i])
            return false;
        if (n > 1 && reps[i].has_data) {
            // POD after __END__ is what it usually is: the script's text
            // whole (POD and all) is in the executable, and no DATA
            // handle is set up for it.
            std::string why = data_section_refusal(in->programs[i].text, reps[i].data_offset);
            if (!why.empty()) {
                tool_error("'%s' %s, which an executable of several programs cannot carry; build it alone",
                           req.scripts[i].c_str(), why.c_str());
                return false;
            }
            reps[i].has_data = false;
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (!traced[i])
            return false;
    if (!launcher_ok)
        return false;
    trace_report &rep = in->trace;
    rep = reps[0];
    const std::string perl_series = std::string(target.perl_series) + ".";
    if (rep.perl_version.compare(0, perl_series.size(), perl_series) != 0) {
        tool_error("the build machine's perl is %s; the launcher runs perl %sx, whose modules it needs",
                   rep.perl_version.c_str(), perl_series.c_str());
        return false;
    }
    for (const std::string &e : rep.errors)
        tool_error("%s", e.c_str());
    if (!rep.errors.empty())
        return false;
    for (size_t i = 0; i < n; ++i) {
        const trace_report &r = reps[i];
        st->files.insert(st->files.end(), r.files.begin(), r.files.end());
        for (auto &[from, to] : r.edges)
            st->edges.push_back({from.empty() ? "" : "lib/" + from, "lib/" + to});
        in->missing.insert(in->missing.end(), r.missing.begin(), r.missing.end());
        for (auto &[from, to] : r.optional_edges)
            in->optional_edges.insert({from.empty() ? "" : "lib/" + from, "lib/" + to});
        std::vector<runtime_load> own = own_runtime_loads(r.loads, req.scripts, req.lib_dirs);
        in->own_loads.insert(in->own_loads.end(), own.begin(), own.end());
        if (i > 0)
            rep.notes.insert(rep.notes.end(), r.notes.begin(), r.notes.end());
    }
    for (size_t i = 0; req.scandeps && i < n; ++i) {
        if (!scanned[i])
            return false;
        scandeps_report &sr = sreps[i];
        // Module::ScanDeps searched perl's own @INC; a program that changes
        // its @INC ("use lib") is scanned again with the @INC it has.
        if (sr.installed && sr.inc != reps[i].inc) {
            scandeps_request again = sreqs[i];
            again.exact_inc = true;
            again.inc = reps[i].inc;
            again.again = true;
            sr = scandeps_report();
            if (!run_scandeps(again, &sr))
                return false;
        }
        st->files.insert(st->files.end(), sr.files.begin(), sr.files.end());
        // What Module::ScanDeps alone found is read and compressed beside
        // the steps that follow.
        // By their names below @INC: the scan and the trace may name one
        // file by two paths (a relative `use lib` directory).
        std::set<std::string> loaded;
        for (const traced_file &f : reps[i].files)
            if (f.how == "load")
                loaded.insert(f.rel);
        for (const traced_file &f : sr.files)
            if (!loaded.count(f.rel))
                in->ahead->add_file(f.path, bfs_store::automatic);
        for (auto &[from, to] : sr.uses)
            st->edges.push_back({"lib/" + from, "lib/" + to});
        rep.notes.insert(rep.notes.end(), sr.notes.begin(), sr.notes.end());
    }
    if (req.trace_run) {
        progress_show("trace run (-x)");
        progress_end();
        trace_request run = treqs[0];
        if (!target.run_command.empty())
            run.perl = target.run_command;
        else if (!target.own_module_dir.empty())
            tool_note("the trace run (-x) runs under the build machine's perl: no Wine "
                            "was found to run the %s perl", target.name);
        run.run = true;
        run.run_args = req.trace_args;
        run.run_may_fail = req.trace_run_may_fail;
        run.modules.clear();
        trace_report ran;
        if (!run_trace(run, &ran))
            return false;
        for (traced_file f : ran.files) {
            if (target.host_path)
                f.path = target.host_path(f.path);
            if (f.how == "load" || f.how == "extra")
                f.how = "run";
            st->files.push_back(f);
        }
        for (auto &[from, to] : ran.edges)
            st->edges.push_back({from.empty() ? "" : "lib/" + from, "lib/" + to});
        rep.notes.insert(rep.notes.end(), ran.notes.begin(), ran.notes.end());
    }
    progress_end();
    std::set<std::string> told; /* the compile and the -x run may tell the same */
    for (const std::string &n : rep.notes)
        if (told.insert(n).second)
            tool_note("%s", n.c_str());
    tell_runtime_loads(in->own_loads, req.verbose, req.trace_run);
    return true;
}

/* The module (Foo::Bar) whose shared object rel is ("auto/Foo/Bar/Bar.so"),
   or empty when rel is none with that extension. */
std::string shared_object_module(const std::string &rel, const std::string &dlext) {
    std::string suffix = "." + dlext;
    if (rel.compare(0, 5, "auto/") != 0 || rel.size() <= 5 + suffix.size() ||
        rel.compare(rel.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::string();
    std::string dir = rel.substr(5, rel.rfind('/') - 5);
    std::string module;
    for (const std::string &part : split_text(dir, '/'))
        module += (module.empty() ? "" : "::") + part;
    return module;
}

/* For a target with a Perl of its own: each file the build machine's perl
   found becomes the target Perl's file of that name. A file that only the
   build machine has stays when it is pure Perl from outside the build
   perl's own architecture directory (-I, use lib, the vendor and site
   directories); the build machine's shared objects and auto/ files go (the
   target's come with its modules' auto/ files). A module whose shared
   object the target's Perl lacks is refused by name. false after an error
   line. */
bool files_for_target(const build_request &req, const std::string &host_dlext, search_state *st) {
    const build_target &target = *req.target;
    const std::set<std::string> excluded(req.excludes.begin(), req.excludes.end());
    std::vector<traced_file> kept;
    std::set<std::string> refused, optional_xs;
    std::map<std::string, std::string> how_of; /* rel => how it was found (the first way) */
    for (const traced_file &f : st->files)
        how_of.emplace(f.rel, f.how);
    const std::string archlib = std::string(ZANDREL_PERL_ARCHLIB) + "/";
    struct stat sb;
    for (traced_file f : st->files) {
        std::string own = target.own_module_dir + f.rel;
        bool ours = f.path.compare(0, target.own_module_dir.size(), target.own_module_dir) == 0;
        if (ours) {
            kept.push_back(f);
            continue;
        }
        std::string xs = shared_object_module(f.rel, host_dlext);
        if (!xs.empty()) {
            std::string stem = f.rel.substr(0, f.rel.size() - host_dlext.size());
            if (stat((target.own_module_dir + stem + target.own_dlext).c_str(), &sb) == 0)
                continue;
            // A module the program loaded (compiling, -M, or in the -x run)
            // cannot go without; one that only a scan names may be optional.
            const std::string &how = f.how == "auto" && how_of.count(f.why) ? how_of[f.why] : f.how;
            std::string xs_rel = module_file_name(xs);
            if (excluded.count(xs_rel) || std::any_of(excluded.begin(), excluded.end(), [&](const std::string &x) {
                    return namespace_takes(x, xs_rel);
                }))
                continue;
            if (how == "load" || how == "run" || how == "child" || how == "extra" || how == "auto")
                refused.insert(xs);
            else
                optional_xs.insert(xs);
            continue;
        }
        if (f.rel.compare(0, 5, "auto/") == 0)
            continue;
        if (stat(own.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
            f.path = own;
            kept.push_back(f);
        } else if (f.path.compare(0, archlib.size(), archlib) != 0) {
            kept.push_back(f);
        } else {
            tool_note("%s is left out: the %s Perl has no such file", f.rel.c_str(),
                    target.name);
        }
    }
    // What the bundled modules load on the target alone, from its Perl.
    if (target.load_rules) {
        std::set<std::string> have;
        for (const traced_file &f : kept)
            have.insert(f.rel);
        for (size_t i = 0; i < kept.size(); ++i)
            for (const lazy_module_rule &r : target.load_rules())
                if (r.trigger == kept[i].rel)
                    for (const std::string &m : r.modules) {
                        std::string rel = module_file_name(m);
                        if (rel.empty() || have.count(rel) ||
                            stat((target.own_module_dir + rel).c_str(), &sb) != 0)
                            continue;
                        have.insert(rel);
                        kept.push_back({rel, target.own_module_dir + rel, "target",
                                        "loaded by " + kept[i].rel + " on " + target.name});
                    }
    }
    // An optional XS module goes whole: its .pm would fail to load it.
    std::set<std::string> gone;
    for (const std::string &m : optional_xs) {
        if (refused.count(m))
            continue;
        gone.insert(module_file_name(m));
        tool_note("%s is left out: an XS module with no %s build, which only the scan "
                        "names (the program did not load it while it was traced)", m.c_str(), target.name);
    }
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const traced_file &f) { return gone.count(f.rel) > 0; }),
               kept.end());
    for (const std::string &m : refused)
        tool_error("%s is an XS module with no %s build: the %s Perl in %s has no shared object for it "
                   "(-X %s builds without it, for a program that can do without it)",
                   m.c_str(), target.name, target.name, target.own_module_dir.c_str(), m.c_str());
    if (!refused.empty())
        return false;
    st->files = std::move(kept);
    return true;
}

/* Every file directly in the auto/ directory of a bundled module (shared
   object, autoload index, autoloaded subs), but the bootstrap files. */
void add_auto_files(search_state *st) {
    std::set<std::string> have;
    for (const traced_file &f : st->files)
        have.insert(f.rel);
    std::vector<traced_file> modules;
    for (const traced_file &f : st->files)
        if (f.rel.size() > 3 && f.rel.compare(f.rel.size() - 3, 3, ".pm") == 0)
            modules.push_back(f);
    std::set<std::string> done;
    for (const traced_file &m : modules) {
        if (!done.insert(m.rel).second || m.path.size() < m.rel.size() ||
            m.path.compare(m.path.size() - m.rel.size(), m.rel.size(), m.rel) != 0)
            continue;
        std::string stem = m.rel.substr(0, m.rel.size() - 3);
        std::string dir = m.path.substr(0, m.path.size() - m.rel.size()) + "auto/" + stem;
        DIR *d = opendir(dir.c_str());
        if (!d)
            continue;
        std::vector<std::string> names;
        while (struct dirent *e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            struct stat fst;
            std::string path = dir + "/" + name;
            if (name[0] == '.' || (name.size() > 3 && name.compare(name.size() - 3, 3, ".bs") == 0) ||
                stat(path.c_str(), &fst) != 0 || !S_ISREG(fst.st_mode))
                continue;
            std::string rel = "auto/" + stem + "/" + name;
            st->edges.push_back({"lib/" + m.rel, "lib/" + rel});
            if (have.insert(rel).second)
                st->files.push_back({rel, path, "auto", m.rel});
        }
    }
}

/* Why a file the search found is in. */
std::string reason(const traced_file &f) {
    if (f.how == "load")
        return f.why.empty() ? "loaded by the trace" : "use at " + f.why + " (loaded by the trace)";
    if (f.how == "run")
        return "loaded by the trace run (-x)";
    if (f.how == "child")
        return "loaded by a child process in the trace run (-x)";
    if (f.how == "extra")
        return f.why.empty() ? "-M" : f.why;
    if (f.how == "lazy")
        return f.why.empty() ? "loaded by the trace for a feature" : f.why + " (loaded by the trace)";
    if (f.how == "static")
        return f.why.empty() ? "found by the scan" : "use at " + f.why + " (found by the scan)";
    if (f.how == "scandeps")
        return "found by Module::ScanDeps";
    if (f.how == "target" || f.how == "rule")
        return f.why;
    if (f.how == "auto")
        return f.why.empty() ? "shared object loaded by the trace" : "auto/ file of " + f.why;
    return f.how;
}

/* The optional entries (code_scan.h); --no-optional leaves them out. */
void settle_optional(const build_request &req, build_inputs *in, search_state *st) {
    in->optional = optional_entries(st->files, st->edges, in->optional_edges);
    if (req.optional || in->optional.empty())
        return;
    // What -X names stays for -X to take out (with what only it needs).
    const std::set<std::string> excluded(req.excludes.begin(), req.excludes.end());
    st->files.erase(std::remove_if(st->files.begin(), st->files.end(),
                                   [&](const traced_file &f) {
                                       return in->optional.count("lib/" + f.rel) > 0 && !excluded.count(f.rel);
                                   }),
                    st->files.end());
}

/* An optional entry's reason says so. */
void note_optional(const build_inputs &in, bundle *b) {
    for (const std::string &e : in.optional) {
        auto it = b->why.find(e);
        if (it != b->why.end())
            it->second += "; optional: named only inside an eval and not loaded by the trace (--no-optional "
                          "leaves it out)";
    }
}

/* Adds the libraries that each bundled shared object links against;
   false after an error line. */
bool add_linked_libraries(const build_target &target, const search_state &st, const std::string &cache_dir,
                          bundle *b, std::vector<std::pair<std::string, std::string>> *edges) {
    const std::set<std::string> &base = st.launcher_libs;
    int jobs = job_count();
    std::vector<std::string> objects;
    for (auto &[so, md5] : b->so_md5)
        objects.push_back(b->files.at("lib/" + so));
    std::vector<std::map<std::string, std::string>> found;
    if (!linked_libraries_all(target, objects, base, cache_dir, jobs, &found))
        return false;
    std::map<std::string, std::string> lib_paths;                 /* name => path */
    std::map<std::string, std::set<std::string>> lib_deps;        /* name => closure */
    size_t i = 0;
    for (auto &[so, md5] : b->so_md5) {
        std::set<std::string> names;
        for (auto &[name, path] : found[i]) {
            names.insert(name);
            lib_paths[name] = path;
            b->why.emplace("shlib/" + name, "linked by lib/" + so);
            edges->push_back({"lib/" + so, "shlib/" + name});
        }
        b->so_needs[so] = load_order(names, {});
        ++i;
    }
    std::vector<std::string> libs;
    for (auto &[name, path] : lib_paths)
        libs.push_back(path);
    if (!linked_libraries_all(target, libs, base, cache_dir, jobs, &found))
        return false;
    i = 0;
    for (auto &[name, path] : lib_paths) {
        for (auto &[dep, dep_path] : found[i])
            lib_deps[name].insert(dep);
        ++i;
    }
    for (auto &[so, needs] : b->so_needs) {
        std::set<std::string> names(needs.begin(), needs.end());
        needs = load_order(names, lib_deps);
    }
    for (auto &[name, path] : lib_paths)
        b->files["shlib/" + name] = path;
    return true;
}

/* The traced files under their entry names (less those -X takes out), the
   shared objects with their MD5 and libraries, and the libraries with
   theirs. false after an error line. */
bool collect_bundle(const build_request &req, search_state *st, const std::string &dlext,
                    const std::string &cache_dir, const store_ahead &ahead, bundle *b) {
    std::string so_suffix = "." + dlext;
    std::set<std::string> excluded;
    if (!req.excludes.empty()) {
        std::set<std::string> entries, wanted;
        for (const traced_file &f : st->files)
            entries.insert("lib/" + f.rel);
        for (const std::string &x : req.excludes) {
            if (is_namespace_pattern(x)) {
                bool any = false;
                for (const traced_file &f : st->files)
                    if (namespace_takes(x, f.rel)) {
                        wanted.insert("lib/" + f.rel);
                        any = true;
                    }
                if (!any) {
                    tool_error("-X %s: the program needs no module %s %s::", x.c_str(),
                               x.compare(x.size() - 3, 3, "::*") == 0 ? "directly below" : "below",
                               x.substr(0, x.rfind("::")).c_str());
                    return false;
                }
                continue;
            }
            if (!entries.count("lib/" + x)) {
                tool_error("-X %s: the program does not need that module", x.c_str());
                return false;
            }
            wanted.insert("lib/" + x);
        }
        excluded = excluded_entries(entries, st->edges, wanted);
    }
    for (const traced_file &f : st->files) {
        std::string entry = "lib/" + f.rel;
        if (b->files.count(entry) || excluded.count(entry))
            continue;
        b->files[entry] = f.path;
        b->why[entry] = reason(f);
        if (f.how == "load")
            b->at_start.insert(entry);
        if (f.rel.compare(0, 5, "auto/") == 0 && f.rel.size() > so_suffix.size() &&
            f.rel.compare(f.rel.size() - so_suffix.size(), so_suffix.size(), so_suffix) == 0)
            b->so_md5[f.rel] = "";
    }
    for (auto &[so, md5] : b->so_md5) {
        std::string &data = b->contents["lib/" + so];
        if (!read_bundled_file(ahead, b->files["lib/" + so], &data))
            return false;
        md5 = md5_hex(data);
    }
    if (req.target->gathers_shared_libraries && !add_linked_libraries(*req.target, *st, cache_dir, b, &st->edges))
        return false;
    for (auto &[entry, path] : b->files) {
        if (entry.compare(0, 6, "shlib/") != 0)
            continue;
        std::string &data = b->contents[entry];
        if (!read_bundled_file(ahead, path, &data))
            return false;
        b->lib_md5[entry.substr(6)] = md5_hex(data);
    }
    return true;
}

/* Reads the interpreter library (unless --no-bundle-perl), every bundled
   file not read yet, and the -a files. false after an error line. */
bool read_contents(const build_request &req, build_inputs *in) {
    if (req.bundle_perl) {
        const char *libperl_path = req.target->library_path;
        char *real = realpath(libperl_path, nullptr);
        if (!real) {
            tool_error("cannot find the interpreter library %s: %s", libperl_path, strerror(errno));
            return false;
        }
        in->library_path = real;
        free(real);
        // Read ahead already prepared; read here, prepared here.
        if (!in->ahead->contents(in->library_path, &in->library)) {
            if (!read_whole_file(in->library_path, &in->library))
                return false;
            if (req.target->prepare_library) req.target->prepare_library(&in->library);
        }
    }
    for (auto &[entry, path] : in->found.files)
        if (!in->found.contents.count(entry) && !read_bundled_file(*in->ahead, path, &in->found.contents[entry]))
            return false;
    in->data.resize(in->data_files.size());
    for (size_t i = 0; i < in->data_files.size(); ++i)
        if (!read_whole_file(in->data_files[i].first, &in->data[i]))
            return false;
    return true;
}

}  // namespace

std::set<std::string> excluded_entries(const std::set<std::string> &entries,
                                       const std::vector<std::pair<std::string, std::string>> &edges,
                                       const std::set<std::string> &excluded) {
    std::map<std::string, std::vector<std::string>> needs;
    std::set<std::string> has_need;
    for (auto &[from, to] : edges) {
        needs[from].push_back(to);
        has_need.insert(to);
    }
    auto closure = [&](std::vector<std::string> todo, const std::set<std::string> &stop) {
        std::set<std::string> seen;
        while (!todo.empty()) {
            std::string e = todo.back();
            todo.pop_back();
            if (stop.count(e) || !seen.insert(e).second)
                continue;
            for (const std::string &to : needs[e])
                todo.push_back(to);
        }
        return seen;
    };
    // What the excluded modules need, directly or not; of those, what is
    // still needed from elsewhere (the programs, an entry outside that set,
    // or an entry that nothing is known to need) stays.
    std::set<std::string> below = closure(std::vector<std::string>(excluded.begin(), excluded.end()), {});
    std::vector<std::string> roots = {""};
    for (const std::string &e : entries)
        if (!below.count(e) || (!has_need.count(e) && !excluded.count(e)))
            roots.push_back(e);
    std::set<std::string> kept = closure(roots, excluded);
    std::set<std::string> out;
    for (const std::string &e : below)
        if (entries.count(e) && !kept.count(e))
            out.insert(e);
    return out;
}

bool gather_inputs(const build_request &req, build_inputs *in) {
    if (!read_script(req, in))
        return false;
    std::string launcher_path = default_launcher_path(req.target->launcher_file);
    if (launcher_path.empty() || !read_whole_file(launcher_path, &in->launcher))
        return false;
    if (!check_data_files(req, in))
        return false;
    note_files_beside_scripts(req, *in);

    in->shebang = in->programs[0].shebang;
    for (const program_script &p : in->programs)
        for (char c : p.shebang.ignored)
            tool_note("the #! switch -%c is not carried into the executable", c);
    in->taint = req.taint || in->shebang.taint;
    in->cache_dir = cache_directory(req.cache);

    // The interpreter library is the largest entry: compressing it starts
    // now, beside the search.
    in->ahead = std::make_shared<store_ahead>(unsigned(job_count() + 1) / 2, in->cache_dir);
    if (req.bundle_perl && !req.store_interpreter)
        if (char *real = realpath(req.target->library_path, nullptr)) {
            in->ahead->add_file(real, bfs_store::automatic, req.target->prepare_library);
            free(real);
        }

    std::vector<std::string> modules;
    if (!expand_module_namespaces(req, in->taint, &modules))
        return false;
    search_state st;
    if (!trace_program(req, modules, in, launcher_path, &st))
        return false;
    add_auto_files(&st);
    if (!req.target->own_module_dir.empty()) {
        // The build machine's auto/ files were added to tell its XS
        // modules; the target's come with the modules as mapped.
        if (!files_for_target(req, in->trace.dlext, &st))
            return false;
        in->trace.dlext = req.target->own_dlext;
        add_auto_files(&st);
    }
    settle_optional(req, in, &st);
    progress_show("reading " + std::to_string(st.files.size()) + " files");
    bool ok = collect_bundle(req, &st, in->trace.dlext, in->cache_dir, *in->ahead, &in->found) &&
              (note_optional(*in, &in->found), true) &&
              read_contents(req, in) &&
              plan_lib_tree(req, in);
    progress_end();
    return ok;
}
