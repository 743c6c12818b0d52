/*
 * Builds the full list of entries for the executable, each with its data, origin, reason and
 * storage choice, then sorts it by name. Settings, scripts and setup code go in first, then the
 * interpreter library, the bundled files and the data files. The C library setting, the tree table
 * and the report come last because they are computed from the entries listed before them. File
 * contents are moved out of the inputs along the way, so the later steps must read them from the
 * list.
 */
#include "build/plan.h"

#include "bfs_names.h"
#include "bfs_writer.h"
#include "build/report.h"
#include "build/setup_code.h"
#include "common/executable.h"
#include "common/md5.h"
#include "common/errors.h"
#include "common/names.h"

namespace {

/* The entry list as it grows, with where each entry came from (for the
   error line about two files for one entry). */
struct entry_list {
    // Both references point into the build inputs, which must outlive the list. Only contents are
    // moved out of the bundle, so at_start stays readable throughout.
    const bundle &found;
    const std::string &script_name;
    std::vector<bfs_write_entry> entries;
    // Runs parallel to entries: sources[i] is the origin of entries[i], in the order of the add
    // calls.
    std::vector<std::string> sources;
    // Keyed by entry name, so a second add under the same name replaces the reason, while entries
    // keeps both for the duplicate check at the end.
    std::map<std::string, std::string> reasons;

    /* What every start reads is stored uncompressed, so that starting does
       not inflate it each time (with --store-interpreter, or --clean
       without --compress-interpreter, the interpreter library too; with
       --compress-modules not the modules); the rest is compressed where
       that helps. */
    bool store_interpreter;
    bool compress_modules;

    // A module read at start loses its uncompressed storage under compress_modules, but the script
    // and the '*' names other than the debug and report entries keep theirs whatever the options.
    bool read_at_every_start(const std::string &name) const {
        return (found.at_start.count(name) && !compress_modules) || (store_interpreter && name == BFS_NAME_LIBRARY) ||
               (name[0] == '*' && name != BFS_NAME_DEBUG && name != BFS_NAME_REPORT) || name == script_name;
    }

    // Takes the data by value so that callers can move large files in without a copy. No check for
    // duplicates happens here.
    void add(const std::string &name, std::string data, const std::string &from, const std::string &why) {
        reasons[name] = why;
        bfs_write_entry e;
        e.name = name;
        e.data = std::move(data);
        e.store = read_at_every_start(name) ? bfs_store::stored : bfs_store::automatic;
        entries.push_back(std::move(e));
        sources.push_back(from);
    }
};

}  // namespace

bool data_file_may_be_named(const build_target &target, const std::string &name) {
    return !target.is_reserved_name(name);
}

// On failure *entries and *reasons are left untouched, but *in may already have lost its library
// and file contents, so it can't be planned a second time.
bool plan_entries(const build_request &req, build_inputs *in, std::vector<bfs_write_entry> *entries,
                  std::map<std::string, std::string> *reasons) {
    const trace_report &rep = in->trace;
    std::string script_part = in->script_text, data_part;
    if (rep.has_data) {
        // An offset equal to the size is accepted and gives an empty data part; only a larger one
        // would make substr throw.
        if (rep.data_offset > in->script_text.size()) {
            tool_error("the tracer reported a __DATA__ offset beyond the end of '%s'", req.script.c_str());
            return false;
        }
        // With a script of 100 bytes and an offset of 80, the script entry gets bytes 0 to 79 and
        // the data entry the last 20.
        script_part = in->script_text.substr(0, rep.data_offset);
        data_part = in->script_text.substr(rep.data_offset);
    }

    entry_list list{in->found, in->script_name, {}, {}, {}, req.store_interpreter, req.compress_modules};
    list.add(BFS_NAME_SCRIPTNAME, in->script_name, "(setting)", "launch setting: the script");
    const build_target &target = *req.target;
    list.add(BFS_NAME_PERL, std::string(target.perl_version) + " " + target.archname, "(setting)",
             "launch setting: the perl it was built for");
    list.add(in->script_name, script_part, req.script, "the script " + req.script);
    // The table has one "command, tab, entry name" line per program, the first included. The first
    // program's text is not added in the loop, since the main script's entry is already in the
    // list.
    if (in->programs.size() > 1) {
        std::string table;
        for (size_t i = 0; i < in->programs.size(); ++i) {
            const program_script &p = in->programs[i];
            table += p.command + "\t" + p.name + "\n";
            if (i > 0)
                list.add(p.name, p.text, p.path, "the script " + p.path);
        }
        list.add(BFS_NAME_SCRIPTS, table, "(setting)", "launch setting: the programs and their names");
    }
    if (rep.has_data)
        list.add(BFS_NAME_DATA, data_part, req.script + " (__DATA__)", "the script's __DATA__ section");
    list.add(BFS_NAME_SETUP, setup_text(req, *in), "(setup code)", "setup code");
    list.add(BFS_NAME_SETUP_XS, setup_xs_text(*in), "(setup code)", "setup code: the XS loader");
    list.add(BFS_NAME_SETUP_LATE, setup_late_text(*in), "(setup code)",
             "setup code: use lib ordering, DynaLoader's bootstrap and XSLoader");
    if (rep.has_data)
        list.add(BFS_NAME_SETUP_DATA, setup_data_text(), "(setup code)", "setup code: the DATA handle");
    if (in->found.files.count("lib/Pod/Usage.pm"))
        list.add(BFS_NAME_SETUP_POD, setup_pod_text(), "(setup code)", "setup code: Pod::Usage reads the script");
    // The entry has no content: its presence alone carries the setting, as with the taint entry
    // below.
    if (req.clean)
        list.add(BFS_NAME_CLEAN, "", "(setting)", "launch setting: --clean");
    if (in->taint)
        list.add(BFS_NAME_TAINT, "", "(setting)", req.taint ? "launch setting: --taint" : "launch setting: #! -T");
    if (req.has_tmpdir)
        list.add(BFS_NAME_TMPDIR, req.tmpdir, "(setting)", "launch setting: --tmpdir");
    if (req.debug)
        list.add(BFS_NAME_DEBUG, req.debug_options, "(setting)", "launch setting: --debug");
    if (req.bundle_perl) {
        // Both values are computed before the library is moved into its entry; afterwards
        // in->library no longer holds the bytes to sum.
        std::string sum = md5_hex(in->library);
        std::string states = bfs_part_states(in->library);
        list.add(BFS_NAME_LIBRARY, std::move(in->library), in->library_path,
                 "the interpreter library " + in->library_path);
        list.add(BFS_NAME_LIBRARY_MD5, sum, "(checksum)", "the interpreter library's MD5");
        if (!states.empty())
            list.add(BFS_NAME_LIBRARY_STATES, std::move(states), "(checksum)",
                     "the interpreter library's MD5 part by part, for the first run to check the parts side by side");
    }
    // The map's value is the path on the build machine, used as the origin in a duplicate error.
    // The content is looked up under the entry name and moved, leaving the bundle with names and
    // paths only.
    for (auto &[entry, path] : in->found.files) {
        auto why = in->found.why.find(entry);
        list.add(entry, std::move(in->found.contents[entry]), path,
                 why == in->found.why.end() ? std::string("found by the trace") : why->second);
    }
    // data_files and data are parallel: the pair holds the source path and the entry name, and
    // data[i] the content.
    for (size_t i = 0; i < in->data_files.size(); ++i)
        list.add(in->data_files[i].second, std::move(in->data[i]), in->data_files[i].first,
                 "-a " + in->data_files[i].first);
    // A target may leave this hook unset, which counts as no requirement. It runs after the
    // modules and data files were added so that it sees the shared objects among them.
    std::string glibc = target.c_library_needed ? target.c_library_needed(list.entries) : std::string();
    if (!glibc.empty())
        list.add(BFS_NAME_GLIBC, glibc, "(setting)", "launch setting: the oldest C library its objects load on");
    // The table is made from list.entries, as the contents have left the bundle by now. A refused
    // tree still gets its table, but the setup code below goes in only for a needed one.
    std::string tree = lib_tree_table(*in, list.entries);
    if (!tree.empty())
        list.add(BFS_NAME_TREE, std::move(tree), "(module tree)", "the modules' tree: its files and checksums");
    if (in->tree.needed)
        list.add(BFS_NAME_SETUP_TREE, setup_tree_text(*in), "(setup code)", "setup code: the modules' tree on disk");
    // The reason is set ahead of the add call because report_json reads the reasons before the
    // report becomes an entry; this way the report can account for itself, though it is not yet
    // among the entries.
    list.reasons[BFS_NAME_REPORT] = "the build report";
    list.add(BFS_NAME_REPORT, report_json(req, *in, list.entries, list.reasons, nullptr), "(report)",
             "the build report");

    size_t first = 0, second = 0;
    // Names from the bundle, the data files and the scripts meet here for the first time, so a
    // clash between them stops the build at this point.
    if (!sort_entries_by_name(&list.entries, &first, &second)) {
        tool_error("two files for entry '%s' ('%s' and '%s')", escape_name(list.entries[second].name).c_str(),
                   list.sources[first].c_str(), list.sources[second].c_str());
        return false;
    }
    *entries = std::move(list.entries);
    *reasons = std::move(list.reasons);
    return true;
}
