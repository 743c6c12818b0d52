// The #! line of a script and the load order of bundled libraries.
#include <algorithm>

#include "build_support.h"

// A script that does not begin with #!, or whose first line lacks "perl", gives the defaults: no
// flag set and nothing ignored.
shebang_switches parse_shebang(std::string_view script) {
    shebang_switches out;
    if (script.substr(0, 2) != "#!")
        return out;
    std::string_view line = script.substr(0, script.find('\n'));
    size_t at = line.find("perl");
    if (at == std::string_view::npos)
        return out;
    size_t pos = line.find_first_of(" \t", at);
    // Switch letters after which the rest of the word is the switch's value.
    const std::string_view with_value = "0CdDFiIlMmx";
    while (pos != std::string_view::npos && pos < line.size()) {
        size_t start = line.find_first_not_of(" \t\r", pos);
        if (start == std::string_view::npos)
            break;
        size_t end = line.find_first_of(" \t\r", start);
        std::string_view word = line.substr(start, end == std::string_view::npos ? line.npos : end - start);
        pos = end;
        // A lone "-", "--" or a word without a dash ends the switches: in "#!/usr/bin/perl -w x
        // -T" the -T is not read.
        if (word.size() < 2 || word[0] != '-' || word == "--")
            break;
        for (size_t i = 1; i < word.size(); ++i) {
            char c = word[i];
            if (c == 'w')
                out.warnings = true;
            else if (c == 'T')
                out.taint = true;
            else
                out.ignored.push_back(c);
            // The letter is recorded before this test, so "-i.bak" leaves i in ignored and skips
            // ".bak".
            if (with_value.find(c) != std::string_view::npos)
                break;
        }
    }
    return out;
}

std::vector<std::string> load_order(const std::set<std::string> &libs,
                                    const std::map<std::string, std::set<std::string>> &deps) {
    std::vector<std::string> order(libs.begin(), libs.end());
    // Counts the names in the library's deps entry, whether or not they are in libs; no entry
    // counts as 0.
    auto weight = [&](const std::string &lib) {
        auto it = deps.find(lib);
        return it == deps.end() ? size_t(0) : it->second.size();
    };
    // Fewer needs come first: with a {b, c}, b {c} and c without an entry, the result is c, b, a.
    std::stable_sort(order.begin(), order.end(), [&](const std::string &a, const std::string &b) {
        size_t wa = weight(a), wb = weight(b);
        return wa != wb ? wa < wb : a < b;
    });
    return order;
}
