#include "build/lib_tree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "bfs_names.h"
#include "build/gather.h"
#include "build/rules.h"
#include "common/child_process.h"
#include "common/md5.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/names.h"
#include "common/text.h"
#include "common/parallel.h"

namespace fs = std::filesystem;

namespace {

bool starts_with(const std::string &s, const std::string &head) { return s.compare(0, head.size(), head) == 0; }

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_perl_file(const std::string &name) {
    for (const char *ext : {".pm", ".pl", ".pod", ".pmc"})
        if (ends_with(name, ext))
            return true;
    return false;
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* Whether word occurs in text on its own: no word character right before
   or after it. */
bool names(const std::string &text, const std::string &word) {
    for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) {
        size_t end = p + word.size();
        if ((p == 0 || !is_word_char(text[p - 1])) && (end >= text.size() || !is_word_char(text[end])))
            return true;
    }
    return false;
}

/* Whether the line (from p, n bytes) is the token tok alone, or followed by
   something that is no word character ("__DATA__ # templates"). */
bool line_is_token(const std::string &text, size_t p, size_t n, const char *tok) {
    size_t len = strlen(tok);
    return n >= len && text.compare(p, len, tok) == 0 && (n == len || !is_word_char(text[p + len]));
}

/* The lines of a Perl text outside its POD blocks, handed to take(start,
   length) until take returns false. */
template <typename F> void code_lines(const std::string &text, F take) {
    bool pod = false;
    for (size_t p = 0; p < text.size();) {
        size_t nl = text.find('\n', p);
        size_t n = (nl == std::string::npos ? text.size() : nl) - p;
        if (n >= 2 && text[p] == '=' && ((text[p + 1] >= 'a' && text[p + 1] <= 'z') ||
                                          (text[p + 1] >= 'A' && text[p + 1] <= 'Z'))) {
            pod = !line_is_token(text, p, n, "=cut");
        } else if (!pod && !take(p, n)) {
            return;
        }
        p += n + 1;
    }
}

/* The length of a line of code without its comment: from a '#' at the
   start or after a blank, outside quotes (as far as counting the quotes
   before it tells). */
size_t without_comment(const std::string &text, size_t p, size_t n) {
    int single = 0, dbl = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[p + i];
        if (c == '\\') {
            ++i;
        } else if (c == '\'' && !(dbl & 1)) {
            ++single;
        } else if (c == '"' && !(single & 1)) {
            ++dbl;
        } else if (c == '#' && !(single & 1) && !(dbl & 1) &&
                   (i == 0 || text[p + i - 1] == ' ' || text[p + i - 1] == '\t')) {
            return i;
        }
    }
    return n;
}

/* The code of a Perl text: its POD blocks, comments and what follows
   __END__ left out (a __DATA__ section stays: the templates there name
   files too). */
std::string code_of(const std::string &text) {
    std::string code;
    /* At most the text's size (and a line break): every module's code is
       held at once, so none takes the room that growing by appends leaves. */
    code.reserve(text.size() + 1);
    code_lines(text, [&](size_t p, size_t n) {
        if (line_is_token(text, p, n, "__END__"))
            return false;
        code.append(text, p, without_comment(text, p, n)).push_back('\n');
        return true;
    });
    code.shrink_to_fit();
    return code;
}

/* Whether code reads a directory or tests a path: opendir, readdir, glob,
   or a file test -e, -f, -d, -r. */
bool reads_paths(const std::string &code) {
    for (const char *reader : {"opendir", "readdir", "glob"})
        if (names(code, reader))
            return true;
    for (size_t p = code.find('-'); p != std::string::npos; p = code.find('-', p + 1)) {
        bool test = p + 2 < code.size() && strchr("edfr", code[p + 1]) && strchr(" $(\"", code[p + 2]);
        if (test && (p == 0 || !(is_word_char(code[p - 1]) || strchr("$@%&-", code[p - 1]))))
            return true;
    }
    return false;
}

/* Whether the script reads the @INC directories itself: a line that goes
   through @INC (for, foreach, map or grep before it), whose loop body or
   rest of statement reads a directory or tests a path. */
bool script_reads_inc_dirs(const std::string &code) {
    for (size_t at = code.find("@INC"); at != std::string::npos; at = code.find("@INC", at + 1)) {
        if (at + 4 < code.size() && is_word_char(code[at + 4]))
            continue;
        size_t line = code.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        std::string before = code.substr(line, at - line);
        if (!names(before, "for") && !names(before, "foreach") && !names(before, "map") && !names(before, "grep"))
            continue;
        size_t end = code.find_first_of(";{", at);
        if (end != std::string::npos && code[end] == '{') {
            int depth = 0;
            for (; end < code.size() && end < at + 4000; ++end) {
                depth += code[end] == '{' ? 1 : code[end] == '}' ? -1 : 0;
                if (depth == 0)
                    break;
            }
        }
        if (reads_paths(code.substr(at, end == std::string::npos ? std::string::npos : end - at)))
            return true;
    }
    return false;
}

/* A bundled Perl file with where it came from. */
struct bundled_module {
    std::string rel;  /* "Foo/Bar.pm" */
    std::string root; /* the @INC directory it was found in, ending in '/' */
    std::string code; /* code_of its text */
};

}  // namespace

bool build_perl_inc(const build_request &req, bool taint, std::vector<std::string> *dirs) {
    const build_target &target = *req.target;
    for (const std::string &d : target.module_dirs)
        dirs->push_back(d.back() == '/' ? d : d + "/");
    if (!target.module_dirs.empty())
        return true;
    child_program p;
    p.argv = target.perl_command;
    if (taint)
        p.argv.push_back("-T");
    for (const std::string &d : req.lib_dirs)
        p.argv.push_back("-I" + d);
    p.argv.insert(p.argv.end(), {"-e", "print \"$_\\n\" for grep { !ref } @INC"});
    std::string out;
    int status = run_child_capture(p, &out);
    if (status != 0) {
        if (status > 0)
            tool_error("%s could not list its @INC directories (status %d)", p.argv[0].c_str(), status);
        return false;
    }
    for (const std::string &d : split_text(out, '\n'))
        if (!d.empty())
            dirs->push_back(d.back() == '/' ? d : d + "/");
    return true;
}

namespace {

/* Whether a name can stand in the tree table and on disk below the tree:
   no tab or newline (the table's separators), no empty, "." or ".."
   component, no backslash (the launcher refuses those). */
bool fits_tree(const std::string &name) {
    if (name.empty() || name.find_first_of("\t\n\\") != std::string::npos)
        return false;
    for (const std::string &c : split_text(name, '/'))
        if (c.empty() || c == "." || c == "..")
            return false;
    return true;
}

/* The files found to go into the tree: entry name => path, before the
   decision. */
using file_map = std::map<std::string, std::string>;

/* Every regular file below dir (links to files followed, links to
   directories not descended, hidden names skipped) as entry prefix/REL. */
void files_below(const fs::path &dir, const std::string &prefix, file_map *out) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory(ec))
                it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec))
            continue;
        std::string rel = it->path().lexically_relative(dir).generic_string();
        out->emplace(prefix + "/" + rel, it->path().string());
    }
}

/* Whether any Perl file lies below dir. */
bool holds_perl(const fs::path &dir) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (is_perl_file(it->path().filename().string()) && it->is_regular_file(ec))
            return true;
    return false;
}

/* The files of the module directory root/xrel that belong to the bundled
   modules of its top namespace, whose codes are given (see the header), as
   entries "lib/...". */
void module_dir_files(const std::string &root, const std::string &xrel, const std::vector<const std::string *> &codes,
                      file_map *out) {
    fs::path dir = root + xrel;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec)))
        return;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        // Perl files never go in this way: they are left before the codes
        // are searched for their names (the slow part, with thousands of
        // modules in one namespace).
        std::error_code e2;
        bool file = it->is_regular_file(e2);
        if (file && is_perl_file(name))
            continue;
        if (!std::any_of(codes.begin(), codes.end(), [&](const std::string *c) { return names(*c, name); }))
            continue;
        std::string entry = "lib/" + xrel + "/" + name;
        if (file) {
            out->emplace(entry, it->path().string());
        } else if (!it->is_symlink(e2) && it->is_directory(e2) && !holds_perl(it->path())) {
            files_below(it->path(), entry, out);
        }
    }
}

/* A short list of entry names for a reason: up to three, then how many
   more. */
std::string some_names(const std::vector<std::string> &names_list) {
    std::string s;
    for (size_t i = 0; i < names_list.size() && i < 3; ++i)
        s += (i ? ", " : "") + names_list[i].substr(4);
    if (names_list.size() > 3)
        s += " and " + std::to_string(names_list.size() - 3) + " more";
    return s;
}

/* The directory part of rel ("Foo/Bar" of "Foo/Bar/Baz.pm"), or "". */
std::string dir_of(const std::string &rel) {
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? "" : rel.substr(0, slash);
}

/* The first component of rel, without ".pm" for a top-level module. */
std::string top_of(const std::string &rel) {
    std::string top = rel.substr(0, rel.find('/'));
    return ends_with(top, ".pm") ? top.substr(0, top.size() - 3) : top;
}

/* Everything the decision looks at and what it adds. */
struct tree_search {
    const build_request &req;
    build_inputs *in;
    std::vector<bundled_module> modules;
    std::vector<std::string> inc;    /* the build perl's @INC, then other module roots */
    file_map add;                    /* files that go in when the tree is made */
    std::vector<std::string> reasons;
    bool share_only;                 /* every reason is a share directory's */

    void find_modules() {
        std::vector<const std::string *> texts;
        for (auto &[entry, path] : in->found.files) {
            std::string rel = entry.substr(4);
            if (!starts_with(entry, "lib/") || !(ends_with(rel, ".pm") || ends_with(rel, ".pl")))
                continue;
            if (!ends_with(path, "/" + rel))
                continue;
            texts.push_back(&in->found.contents[entry]);
            modules.push_back({rel, path.substr(0, path.size() - rel.size()), ""});
        }
        // The texts are read on every core. (A module's __DATA__ section
        // needs no tree: the launcher gives it its DATA handle from memory.)
        run_on_every_core(modules.size(), [&](size_t k) { modules[k].code = code_of(*texts[k]); });
    }

    /* Whether the program loaded rel at build time (compiling, or in the
       -x run); a module that a scan only found may never be loaded. */
    bool loaded(const std::string &rel) const { return in->found.at_start.count("lib/" + rel) != 0; }

    /* The file rel in the first @INC directory that has it. */
    bool find_in_inc(const std::string &rel, std::string *path) const {
        std::error_code ec;
        for (const std::string &d : inc)
            if (fs::is_regular_file(d + rel, ec)) {
                *path = d + rel;
                return true;
            }
        return false;
    }

    void add_known_files(const inc_reader_rule &k) {
        for (const std::string &f : k.files) {
            std::string rel = f;
            if (ends_with(rel, "/*.pm")) {
                std::string sub = rel.substr(0, rel.size() - 5);
                for (const std::string &d : inc) {
                    std::error_code ec;
                    for (fs::directory_iterator it(d + sub, ec), end; !ec && it != end; it.increment(ec)) {
                        std::string name = it->path().filename().string();
                        std::error_code e2;
                        if (ends_with(name, ".pm") && it->is_regular_file(e2))
                            add.emplace("lib/" + sub + "/" + name, it->path().string());
                    }
                }
            } else {
                std::string path;
                if (find_in_inc(rel, &path))
                    add.emplace("lib/" + rel, path);
            }
        }
    }

    void find_known_readers() {
        const std::string script_code = code_of(in->script_text);
        for (const inc_reader_rule &k : inc_reader_rules()) {
            std::string who;
            if (!k.by_text) {
                if (!loaded(k.trigger))
                    continue;
                reasons.push_back(k.what);
                // File::ShareDir reads the share directories (found below)
                // and nothing else of @INC.
                if (k.trigger != "File/ShareDir.pm" || !k.files.empty())
                    share_only = false;
            } else {
                if (script_code.find(k.trigger) != std::string::npos)
                    who = "the script";
                for (const bundled_module &m : modules)
                    if (who.empty() && loaded(m.rel) && m.code.find(k.trigger) != std::string::npos)
                        who = m.rel;
                if (who.empty())
                    continue;
                reasons.push_back(who + " " + k.what);
                share_only = false;
            }
            add_known_files(k);
        }
        if (script_reads_inc_dirs(script_code)) {
            reasons.push_back("the script reads the @INC directories");
            share_only = false;
        }
    }

    /* Files in the bundled modules' directories, by module directory. */
    void find_module_dir_files() {
        std::map<std::string, std::vector<const std::string *>> codes_by_top;
        for (const bundled_module &m : modules)
            codes_by_top[top_of(m.rel)].push_back(&m.code);
        std::set<std::pair<std::string, std::string>> dirs;
        for (const bundled_module &m : modules) {
            if (!ends_with(m.rel, ".pm"))
                continue;
            std::string d = dir_of(m.rel);
            if (!d.empty())
                dirs.insert({m.root, d});
            dirs.insert({m.root, m.rel.substr(0, m.rel.size() - 3)});
        }
        std::map<std::string, std::vector<std::string>> by_dir;
        std::set<std::string> taken_beside;
        for (auto &[root, xrel] : dirs) {
            file_map found;
            module_dir_files(root, xrel, codes_by_top[top_of(xrel)], &found);
            // A file that is in already (Module::ScanDeps bundles some,
            // MIME/types.db) still needs the tree: its module reads it by
            // a path beside its own file.
            for (auto &[entry, path] : found) {
                auto had = in->found.files.find(entry);
                bool bundled = had != in->found.files.end() && had->second == path;
                if (bundled ? taken_beside.insert(entry).second
                            : !in->found.files.count(entry) && add.emplace(entry, path).second)
                    by_dir[xrel].push_back(entry);
            }
        }
        for (auto &[xrel, entries] : by_dir) {
            reasons.push_back(std::to_string(entries.size()) + (entries.size() == 1 ? " file" : " files") +
                              " beside the modules in " + xrel + "/: " + some_names(entries));
            share_only = false;
        }
    }

    /* The share directories of the bundled modules' distributions and of
       the modules themselves (File::ShareDir's layout): each found in the
       first @INC directory that has it. */
    void find_share_dirs() {
        std::set<std::string> wanted;
        for (const bundled_module &m : modules) {
            if (!ends_with(m.rel, ".pm"))
                continue;
            std::vector<std::string> parts = split_text(m.rel.substr(0, m.rel.size() - 3), '/');
            std::string dist;
            for (const std::string &p : parts) {
                dist += (dist.empty() ? "" : "-") + p;
                wanted.insert("auto/share/dist/" + dist);
            }
            wanted.insert("auto/share/module/" + dist);
        }
        for (const std::string &share : wanted) {
            for (const std::string &d : inc) {
                std::error_code ec;
                if (!fs::is_directory(fs::symlink_status(d + share, ec)))
                    continue;
                file_map found;
                files_below(d + share, "lib/" + share, &found);
                size_t n = 0;
                for (auto &[entry, path] : found)
                    n += add.emplace(entry, path).second ? 1 : 0;
                if (n)
                    reasons.push_back("the share directory " + share + " (" + std::to_string(n) +
                                      (n == 1 ? " file)" : " files)"));
                break;
            }
        }
    }

    /* The -a directories: each file below one as NAME/REL. false after an
       error line. */
    bool add_data_dirs() {
        std::set<std::string> taken;
        for (auto &[file, name] : req.data_files)
            taken.insert(name);
        for (auto &[dir, name] : req.data_dirs) {
            file_map found;
            files_below(dir, name, &found);
            if (found.empty()) {
                tool_error("-a '%s' holds no file", dir.c_str());
                return false;
            }
            for (auto &[entry, path] : found) {
                if (in->found.files.count(entry) || taken.count(entry)) {
                    tool_error("two files for entry '%s' ('%s' and '%s')", escape_name(entry).c_str(),
                               in->found.files.count(entry) ? in->found.files[entry].c_str() : "-a", path.c_str());
                    return false;
                }
                if (!read_whole_file(path, &in->found.contents[entry]))
                    return false;
                in->found.files[entry] = path;
                in->found.why[entry] = "-a " + dir;
                taken.insert(entry);
            }
            if (name == "lib" || starts_with(name, "lib/")) {
                reasons.push_back("-a " + dir + " adds " + std::to_string(found.size()) +
                                  (found.size() == 1 ? " file" : " files") + " to " + name + "/");
                share_only = false;
            }
        }
        for (auto &[file, name] : req.data_files)
            if (starts_with(name, "lib/")) {
                reasons.push_back("-a " + file + " adds " + name);
                share_only = false;
            }
        return true;
    }
};

}  // namespace

bool plan_lib_tree(const build_request &req, build_inputs *in) {
    tree_search s{req, in, {}, {}, {}, {}, true};
    if (!s.add_data_dirs())
        return false;
    s.find_modules();
    if (!build_perl_inc(req, in->taint, &s.inc))
        return false;
    for (const bundled_module &m : s.modules)
        if (std::find(s.inc.begin(), s.inc.end(), m.root) == s.inc.end())
            s.inc.push_back(m.root);
    s.find_known_readers();
    s.find_module_dir_files();
    s.find_share_dirs();

    lib_tree_plan &t = in->tree;
    t.reasons = s.reasons;
    bool wanted = !t.reasons.empty();
    if (wanted && !req.target->gives_module_tree && req.lib_on_disk != lib_on_disk_choice::refused) {
        // The program goes without: what reads the tree finds nothing there.
        fprintf(stderr, "zandrel: warning: the program may need its modules as files on disk, which the %s "
                        "launcher does not give (because %s); --no-lib-on-disk says that it can do without\n",
                req.target->name, t.reasons.front().c_str());
        t.reasons.clear();
        wanted = false;
    }
    t.needed = req.lib_on_disk == lib_on_disk_choice::forced ||
               (wanted && req.lib_on_disk == lib_on_disk_choice::automatic);
    t.refused = wanted && req.lib_on_disk == lib_on_disk_choice::refused;
    if (!wanted && t.needed)
        t.reasons.push_back("--lib-on-disk");
    t.share_only = t.needed && wanted && s.share_only && req.lib_on_disk == lib_on_disk_choice::automatic;
    if (t.needed) {
        for (auto &[entry, path] : s.add) {
            if (in->found.files.count(entry))
                continue;
            if (!read_whole_file(path, &in->found.contents[entry]))
                return false;
            in->found.files[entry] = path;
            in->found.why[entry] = "a file beside a module, for the modules' tree on disk";
        }
    }
    if (req.verbose && (t.needed || t.refused)) {
        printf("module tree on disk: %s\n", t.needed ? "yes" : "no (--no-lib-on-disk)");
        for (const std::string &r : t.reasons)
            printf("  because %s\n", r.c_str());
    }
    return true;
}

std::string lib_tree_table(const build_inputs &in, const std::vector<bfs_write_entry> &entries) {
    const lib_tree_plan &t = in.tree;
    if (!t.needed && !t.refused)
        return "";
    std::string rows;
    if (t.needed) {
        std::vector<const bfs_write_entry *> files;
        for (const bfs_write_entry &e : entries) {
            if (!starts_with(e.name, "lib/") || in.found.so_md5.count(e.name.substr(4)))
                continue;
            // Share directories alone: the modules stay in memory only.
            if (t.share_only && !starts_with(e.name, "lib/auto/share/"))
                continue;
            if (!fits_tree(e.name.substr(4))) {
                tool_note("%s is left out of the module tree (a name it cannot have on disk)",
                        escape_name(e.name).c_str());
                continue;
            }
            files.push_back(&e);
        }
        std::sort(files.begin(), files.end(),
                  [](const bfs_write_entry *a, const bfs_write_entry *b) { return a->name < b->name; });
        for (const bfs_write_entry *e : files)
            rows += "file\t" + md5_hex(e->data) + "\t" + std::to_string(e->data.size()) + "\t" + e->name.substr(4) +
                    "\n";
        const bfs_write_entry *script = nullptr, *data = nullptr;
        for (const bfs_write_entry &e : entries) {
            if (e.name == in.script_name)
                script = &e;
            if (e.name == BFS_NAME_DATA)
                data = &e;
        }
        if (script && data && lib_tree_holds_script(in)) {
            std::string whole = script->data + data->data;
            rows += "script\t" + md5_hex(whole) + "\t" + std::to_string(whole.size()) + "\t" + in.script_name + "\n";
        }
    }
    std::string text = (t.needed ? md5_hex(rows) : std::string("-")) + "\n";
    for (std::string r : t.reasons) {
        std::replace(r.begin(), r.end(), '\t', ' ');
        std::replace(r.begin(), r.end(), '\n', ' ');
        text += "why\t" + r + "\n";
    }
    return text + rows;
}

bool lib_tree_holds_script(const build_inputs &in) {
    return in.tree.needed && !in.tree.share_only && in.trace.has_data && fits_tree(in.script_name) &&
           in.script_name.find('/') == std::string::npos;
}

std::vector<std::string> describe_lib_tree_table(const std::string &table) {
    std::vector<std::string> lines = split_text(table, '\n');
    std::vector<std::string> out(1);
    unsigned long long files = 0, bytes = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f = split_text(lines[i], '\t');
        if (f.size() >= 2 && f[0] == "why")
            out.push_back("because " + lines[i].substr(4));
        if (f.size() >= 4 && (f[0] == "file" || f[0] == "script")) {
            ++files;
            bytes += strtoull(f[2].c_str(), nullptr, 10);
        }
    }
    if (lines[0] == "-")
        out[0] = "no (--no-lib-on-disk)";
    else
        out[0] = "yes (tree-" + lines[0] + ", " + std::to_string(files) + " files, " + std::to_string(bytes) +
                 " bytes)";
    return out;
}
