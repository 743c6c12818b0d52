/*
 * Reads the perl switches on a script's #! line. It starts after the word that contains "perl" and
 * goes on until a word is not a switch; a script without such a line gets the defaults.
 */
#include "build/shebang.h"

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
        if (word.size() < 2 || word[0] != '-' || word == "--")
            break;
        // Letters may be bundled: "-wT" sets both flags. "-Mstrict" records M and stops, or the
        // letters of "strict" would count as switches.
        for (size_t i = 1; i < word.size(); ++i) {
            char c = word[i];
            if (c == 'w')
                out.warnings = true;
            else if (c == 'T')
                out.taint = true;
            else
                out.ignored.push_back(c);
            if (with_value.find(c) != std::string_view::npos)
                break;
        }
    }
    return out;
}
