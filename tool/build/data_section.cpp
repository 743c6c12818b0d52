/*
 * Decides from a script's text and the offset of its data whether the script can share an
 * executable with others. One line walker that skips POD serves both checks, first on the text
 * after the offset, then on the code before it. Nothing is parsed as Perl: only lines and words
 * are compared. A refusal is a phrase that the caller prints after the script's name.
 */
#include "build/data_section.h"

#include <cstring>

namespace {

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* Whether the line (p, n bytes) starts a POD block: "=" and a letter. */
bool pod_command(const std::string &text, size_t p, size_t n) {
    return n >= 2 && text[p] == '=' && ((text[p + 1] >= 'a' && text[p + 1] <= 'z') ||
                                        (text[p + 1] >= 'A' && text[p + 1] <= 'Z'));
}

bool is_cut(const std::string &text, size_t p, size_t n) {
    // A longer word such as "=cuts" does not end the block.
    return n >= 4 && text.compare(p, 4, "=cut") == 0 && (n == 4 || !is_word_char(text[p + 4]));
}

/* Calls take(p, n) for each line of text[from, to) outside POD blocks;
   stops when it returns false. */
template <typename F> void lines_outside_pod(const std::string &text, size_t from, size_t to, F take) {
    bool pod = false;
    for (size_t p = from; p < to;) {
        size_t nl = text.find('\n', p);
        size_t end = nl == std::string::npos || nl > to ? to : nl;
        size_t n = end - p;
        // A command other than =cut opens or continues POD. Command lines themselves never reach
        // take, not even a stray =cut.
        if (pod_command(text, p, n))
            pod = !is_cut(text, p, n);
        else if (!pod && !take(p, n))
            return;
        p = end + 1;
    }
}

/* Whether the code names the DATA handle (DATA, *DATA, main::DATA) on a
   line that is no comment. */
bool names_data(const std::string &text, size_t to) {
    bool found = false;
    lines_outside_pod(text, 0, to, [&](size_t p, size_t n) {
        size_t first = text.find_first_not_of(" \t", p);
        if (first < p + n && text[first] == '#')
            return true;
        // Only the whole word counts, so the underscores around it keep a __DATA__ token line from
        // matching. A mention in a string or a trailing comment does count, and refuses the
        // script.
        for (size_t at = text.find("DATA", p); at != std::string::npos && at + 4 <= p + n;
             at = text.find("DATA", at + 1))
            if ((at == 0 || !is_word_char(text[at - 1])) && (at + 4 >= text.size() || !is_word_char(text[at + 4]))) {
                found = true;
                return false;
            }
        return true;
    });
    return found;
}

}  // namespace

std::string data_section_token(const std::string &text, size_t offset) {
    if (offset > text.size())
        offset = text.size();
    // With "x;\n__END__\n" and offset 11, end is 10, the newline before the token is at 2 and
    // start is 3.
    size_t end = offset > 0 && text[offset - 1] == '\n' ? offset - 1 : offset;
    size_t start = end == 0 ? 0 : text.rfind('\n', end - 1);
    start = start == std::string::npos || end == 0 ? 0 : start + 1;
    return text.compare(start, 8, "__DATA__") == 0 ? "__DATA__" : "__END__";
}

std::string data_section_refusal(const std::string &text, size_t offset) {
    if (offset > text.size())
        offset = text.size();
    std::string token = data_section_token(text, offset);
    bool only_pod = true;
    lines_outside_pod(text, offset, text.size(), [&](size_t p, size_t n) {
        // An empty line stops at its own newline and a blank last line gives npos; both pass as
        // blank.
        only_pod = text.find_first_not_of(" \t\r", p) >= p + n;
        return only_pod;
    });
    if (!only_pod)
        return "has text after " + token + " that is not POD (what its DATA handle reads)";
    if (names_data(text, offset))
        return "reads its " + token + " section (its code names the DATA handle)";
    return "";
}
