// The Windows target's value of build_target: the Windows launcher, the
// interpreter library and module directory of the cross-built Windows Perl,
// the ".exe" suffix, no shared-library gathering (the Windows Perl's XS
// modules link only the interpreter library and the system's DLLs) and no C
// library check; the trace run (-x) runs that perl under Wine where Wine is
// installed.
#include "target/win32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "bfs_names.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/text.h"
#include "target/linux.h"
#include "zandrel_perl_build.h"

namespace {

bool is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* The Windows Perl's prefix, or empty after an error line. */
std::string find_prefix() {
    if (const char *env = getenv("ZANDREL_WIN32_PERL"); env && *env) {
        if (!is_dir(env)) {
            tool_error("ZANDREL_WIN32_PERL names '%s', which is no directory", env);
            return std::string();
        }
        return env;
    }
    std::string dir = running_program_dir();
    std::string beside = dir + "/win32-perl/prefix";
    std::string installed = dir + "/../lib/zandrel/win32-perl";
    if (is_dir(beside))
        return beside;
    if (is_dir(installed))
        return installed;
    tool_error("--target win32 needs the Windows Perl, which is not made yet (looked in %s and %s); "
               "make it with scripts/win32-setup.sh, or name its prefix with ZANDREL_WIN32_PERL",
               beside.c_str(), installed.c_str());
    return std::string();
}

/* version, archname and dlext from the configuration text of
   PREFIX/lib/Config_heavy.pl (its lines "name='value'"); false after an
   error line. */
bool read_config(const std::string &prefix, std::string *version, std::string *archname, std::string *dlext) {
    std::string path = prefix + "/lib/Config_heavy.pl", text;
    if (!read_whole_file(path, &text))
        return false;
    for (const std::string &line : split_text(text, '\n')) {
        size_t eq = line.find("='");
        if (eq == std::string::npos || line.size() < eq + 3 || line.back() != '\'')
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 2, line.size() - eq - 3);
        if (key == "version" && version->empty()) *version = value;
        else if (key == "archname" && archname->empty()) *archname = value;
        else if (key == "dlext" && dlext->empty()) *dlext = value;
    }
    if (version->empty() || archname->empty() || dlext->empty()) {
        tool_error("%s names no version, archname or dlext: is %s a Windows Perl?", path.c_str(), prefix.c_str());
        return false;
    }
    return true;
}

/* The wine program on PATH, or empty. */
std::string find_wine() {
    const char *path = getenv("PATH");
    for (const std::string &d : split_text(path ? path : "", ':')) {
        if (d.empty()) continue;
        std::string w = d + "/wine";
        struct stat st;
        if (stat(w.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
            return w;
    }
    return std::string();
}

bool win32_is_object_entry(const std::string &name) {
    return name == BFS_NAME_LIBRARY ||
           (name.compare(0, 4, "lib/") == 0 && name.size() > 8 && name.compare(name.size() - 4, 4, ".dll") == 0);
}

/* "C:\dir" or "C:/dir" (a drive and its root), or "\\server\share". */
bool win32_is_absolute_path(const std::string &p) {
    bool drive = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
                 (p[2] == '\\' || p[2] == '/');
    return drive || (p.size() > 2 && p[0] == '\\' && p[1] == '\\');
}

/* No library is looked for beside the objects: every one is the system's. */
bool win32_is_system_library(const std::string &) { return true; }

/* Strings that live as long as the tool: the value's texts point into them. */
struct win32_facts {
    std::string prefix, library, version, series, archname, dlext;
};

}  // namespace

std::string win32_host_path(const std::string &reported) {
    if (reported.size() < 3 || (reported[0] != 'Z' && reported[0] != 'z') || reported[1] != ':' ||
        (reported[2] != '/' && reported[2] != '\\'))
        return reported;
    std::string p = reported.substr(2);
    for (char &c : p)
        if (c == '\\') c = '/';
    return p;
}

const build_target *win32_target() {
    static win32_facts facts;
    static build_target value;
    static bool made = false;
    if (made)
        return &value;
    facts.prefix = find_prefix();
    if (facts.prefix.empty() || !read_config(facts.prefix, &facts.version, &facts.archname, &facts.dlext))
        return nullptr;
    facts.series = facts.version.substr(0, facts.version.rfind('.'));
    if (facts.series != ZANDREL_PERL_SERIES) {
        tool_error("the Windows Perl in %s is Perl %s, but the build machine's perl, which finds the modules, "
                   "is %s; make the Windows Perl again with scripts/win32-setup.sh",
                   facts.prefix.c_str(), facts.version.c_str(), ZANDREL_PERL_VERSION);
        return nullptr;
    }
    facts.library = facts.prefix + "/bin/" + BFS_NAME_LIBRARY;
    value = build_target{
        "win32",
        "zandrel-launcher.exe",
        ".exe",
        facts.library.c_str(),
        BFS_NAME_LIBRARY,
        facts.series.c_str(),
        facts.version.c_str(),
        facts.archname.c_str(),
        {ZANDREL_PERL_EXE},
        {facts.prefix + "/lib/"},
        facts.prefix + "/lib/",
        facts.dlext,
        win32_load_rules,
        {},
        win32_host_path,
        win32_is_absolute_path,
        linux_is_reserved_name,
        false,
        false,
        win32_is_system_library,
        win32_is_object_entry,
        nullptr,
        nullptr,
        nullptr,
    };
    std::string wine = find_wine();
    if (!wine.empty())
        value.run_command = {wine, facts.prefix + "/bin/perl.exe"};
    made = true;
    return &value;
}
