/*
 * Turns a pattern such as "Foo::Bar::**" into a directory prefix and a depth flag, then tests
 * module file names against them. Both the test on a single name and the directory search go
 * through parse_pattern and takes_below, so they agree on what a pattern takes. No state is kept
 * between calls.
 */
#include "build/namespaces.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool is_module_word(const std::string &w) {
    if (w.empty() || (w[0] >= '0' && w[0] <= '9'))
        return false;
    for (char c : w)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

/* The pattern's namespace as a directory ("Foo/Bar" of "Foo::Bar::**")
   and whether it reaches every depth; false for no pattern. */
bool parse_pattern(const std::string &pattern, std::string *dir, bool *deep) {
    size_t star = pattern.find('*');
    // A star index below 3 leaves no room for a name before "::"; "A::*" has its star at 3 and is
    // the shortest pattern taken.
    if (star == std::string::npos || star < 3 || pattern.compare(star - 2, 2, "::") != 0)
        return false;
    std::string tail = pattern.substr(star);
    if (tail != "*" && tail != "**")
        return false;
    *deep = tail == "**";
    std::string ns = pattern.substr(0, star - 2);
    dir->clear();
    size_t at = 0;
    // "Foo::Bar" becomes "Foo", then "Foo/Bar". An empty word, as in "Foo::::*", fails the word
    // check, and *dir may then hold a partial path, so callers use it only after true.
    while (true) {
        size_t sep = ns.find("::", at);
        std::string word = ns.substr(at, sep == std::string::npos ? std::string::npos : sep - at);
        if (!is_module_word(word))
            return false;
        *dir += (dir->empty() ? "" : "/") + word;
        if (sep == std::string::npos)
            return true;
        at = sep + 2;
    }
}

/* Whether rel below the namespace ("Bar.pm", "Bar/Baz.pm") is a module
   file that the pattern takes. */
bool takes_below(const std::string &below, bool deep) {
    // At least one character must precede the suffix, so ".pm" alone is refused.
    if (below.size() < 4 || below.compare(below.size() - 3, 3, ".pm") != 0)
        return false;
    std::string words = below.substr(0, below.size() - 3);
    size_t at = 0, parts = 0;
    while (true) {
        size_t slash = words.find('/', at);
        if (!is_module_word(words.substr(at, slash == std::string::npos ? std::string::npos : slash - at)))
            return false;
        ++parts;
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    // "Bar.pm" has one part and suits both forms; "Bar/Baz.pm" has two and needs the deep one.
    return deep || parts == 1;
}

}  // namespace

bool is_namespace_pattern(const std::string &name) {
    std::string dir;
    bool deep;
    return parse_pattern(name, &dir, &deep);
}

bool namespace_takes(const std::string &pattern, const std::string &rel) {
    std::string dir;
    bool deep;
    // The slash in the compared prefix keeps "Foobar/X.pm" out of "Foo::*". A rel shorter than the
    // prefix compares unequal, so the substr below stays in range.
    if (!parse_pattern(pattern, &dir, &deep) || rel.compare(0, dir.size() + 1, dir + "/") != 0)
        return false;
    return takes_below(rel.substr(dir.size() + 1), deep);
}

std::vector<std::string> expand_namespace(const std::string &pattern, const std::vector<std::string> &inc_dirs) {
    std::string dir;
    bool deep;
    std::set<std::string> found;
    if (!parse_pattern(pattern, &dir, &deep))
        return {};
    for (const std::string &inc : inc_dirs) {
        fs::path top = fs::path(inc) / dir;
        std::error_code ec;
        if (!fs::is_directory(top, ec))
            continue;
        fs::recursive_directory_iterator it(top, ec), end;
        // A failed increment sets ec and ends the walk of this directory; names found before it
        // are kept.
        for (; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            std::error_code e2;
            bool is_dir = it->is_directory(e2);
            if (is_dir) {
                // Only module names lead further down, never a link.
                if (!deep || !is_module_word(name) || it->is_symlink(e2))
                    it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file(e2))
                continue;
            std::string below = it->path().lexically_relative(top).generic_string();
            if (takes_below(below, deep))
                found.insert(dir + "/" + below);
        }
    }
    // The set has already sorted the names and merged those found under several directories.
    return std::vector<std::string>(found.begin(), found.end());
}
