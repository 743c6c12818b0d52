// The #! line of the script that `zandrel build` bundles: the perl switches
// on it that the executable carries over, and those it cannot.
#pragma once

#include <string_view>
#include <vector>

/* What the script's first line asks of perl, when it is a #! line that
   names perl. */
struct shebang_switches {
    bool warnings = false;            /* -w */
    bool taint = false;               /* -T */
    std::vector<char> ignored;        /* every other switch letter, in order */
};
shebang_switches parse_shebang(std::string_view script);
