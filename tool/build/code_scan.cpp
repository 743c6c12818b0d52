#include "build/code_scan.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>

#include "zd_perl_code_scan.h"
#include "common/errors.h"

namespace {

const char code_scan_line[] = "#@ZANDREL_CODE_SCAN@\n";

/* path's real path, or path itself when it has none. */
std::string real_path(const std::string &path) {
    char *r = realpath(path.c_str(), nullptr);
    if (!r)
        return path;
    std::string s = r;
    free(r);
    return s;
}

bool is_below(const std::string &path, const std::string &dir) {
    return !dir.empty() && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           (dir.back() == '/' || path[dir.size()] == '/');
}

/* How many of the program's loads by computed names a build tells without -v. */
constexpr size_t loads_told = 5;

}  // namespace

std::string with_code_scan(const std::string &perl) {
    std::string t = perl;
    size_t at = t.find(code_scan_line);
    if (at == std::string::npos) {
        fprintf(stderr, "zandrel: a scan has no line %s", code_scan_line);
        abort();
    }
    return t.replace(at, sizeof code_scan_line - 1,
                     std::string(reinterpret_cast<const char *>(zd_perl_code_scan), zd_perl_code_scan_len));
}

std::set<std::string> optional_entries(const std::vector<traced_file> &files,
                                       const std::vector<std::pair<std::string, std::string>> &edges,
                                       const std::set<std::pair<std::string, std::string>> &optional_edges) {
    std::map<std::string, std::vector<std::string>> needs;
    std::set<std::string> led_to;
    for (auto &e : edges) {
        led_to.insert(e.second);
        if (!optional_edges.count(e))
            needs[e.first].push_back(e.second);
    }
    // The files that may be optional: found by a scan, and the auto/ files
    // of modules (which go with their module); the others are needed.
    auto may_be_optional = [](const traced_file &f) {
        return f.how == "static" || f.how == "scandeps" || (f.how == "auto" && !f.why.empty());
    };
    std::set<std::string> scanned;
    std::vector<std::string> todo = {""};
    for (const traced_file &f : files)
        if (may_be_optional(f))
            scanned.insert("lib/" + f.rel);
    for (const traced_file &f : files)
        if (!may_be_optional(f)) {
            scanned.erase("lib/" + f.rel);
            todo.push_back("lib/" + f.rel);
        }
    for (const std::string &s : scanned)
        if (!led_to.count(s) && s.compare(0, 9, "lib/auto/") != 0)
            todo.push_back(s);
    std::set<std::string> needed;
    while (!todo.empty()) {
        std::string e = todo.back();
        todo.pop_back();
        if (!needed.insert(e).second)
            continue;
        for (const std::string &to : needs[e])
            todo.push_back(to);
    }
    std::set<std::string> out;
    for (const std::string &s : scanned)
        if (!needed.count(s))
            out.insert(s);
    return out;
}

std::vector<std::string> own_code_dirs(const std::string &script, const std::vector<std::string> &lib_dirs) {
    std::vector<std::string> dirs;
    for (const std::string &s : {script, real_path(script)}) {
        size_t slash = s.rfind('/');
        dirs.push_back(slash == std::string::npos ? "." : slash == 0 ? "/" : s.substr(0, slash));
    }
    for (const std::string &d : lib_dirs) {
        dirs.push_back(d);
        dirs.push_back(real_path(d));
    }
    std::vector<std::string> out;
    for (const std::string &d : dirs)
        if (d.find('\n') == std::string::npos && std::find(out.begin(), out.end(), d) == out.end())
            out.push_back(d);
    return out;
}

std::vector<runtime_load> own_runtime_loads(const std::vector<runtime_load> &loads,
                                            const std::vector<std::string> &scripts,
                                            const std::vector<std::string> &lib_dirs) {
    std::set<std::string> script_paths;
    std::vector<std::string> dirs;
    for (const std::string &s : scripts) {
        std::string r = real_path(s);
        script_paths.insert(r);
        size_t slash = r.rfind('/');
        if (slash != std::string::npos && slash > 0)
            dirs.push_back(r.substr(0, slash));
    }
    for (const std::string &d : lib_dirs)
        dirs.push_back(real_path(d));
    std::vector<runtime_load> own;
    std::set<std::string> seen;
    for (const runtime_load &l : loads) {
        std::string r = real_path(l.path);
        bool mine = script_paths.count(r) > 0;
        for (const std::string &d : dirs)
            mine = mine || is_below(r, d);
        if (mine && seen.insert(l.where + "\t" + l.what).second)
            own.push_back(l);
    }
    return own;
}

void tell_runtime_loads(const std::vector<runtime_load> &own, bool verbose, bool trace_run) {
    size_t n = verbose ? own.size() : std::min(own.size(), loads_told);
    for (size_t i = 0; i < n; ++i)
        tool_note("%s loads a module by a name known only at run time (%s): %s", own[i].where.c_str(), own[i].what.c_str(),
                trace_run ? "the trace run (-x) bundled what it loaded then; add others with -M MODULE"
                          : "add what it loads with -M MODULE, or build with -x to trace a run");
    if (n < own.size())
        tool_note("... and %zu more such loads (-v or --report lists them all)",
                own.size() - n);
}
