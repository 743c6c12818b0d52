#include "common/text.h"

std::vector<std::string> split_text(const std::string &text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

std::string join_lines(const std::vector<std::string> &items) {
    std::string out;
    for (const std::string &i : items)
        out += i + "\n";
    return out;
}

std::string perl_quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}
