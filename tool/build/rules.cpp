#include "build/rules.h"

#include <cstdio>
#include <cstdlib>

#include "common/text.h"
#include "zd_rules_inc_readers.h"

namespace {

/* text without the blanks at either end. */
std::string trimmed(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/* The words of text, split at blanks. */
std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    for (const std::string &w : split_text(text, ' '))
        if (!w.empty())
            out.push_back(w);
    return out;
}

}  // namespace

std::vector<inc_reader_rule> parse_inc_reader_rules(const std::string &text, std::string *error) {
    std::vector<inc_reader_rule> rules;
    for (const std::string &raw : split_text(text, '\n')) {
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields = split_text(line, '|');
        std::vector<std::string> trigger = fields.size() == 3 ? words(fields[0]) : std::vector<std::string>();
        inc_reader_rule r;
        if (trigger.size() == 2 && (trigger[0] == "module" || trigger[0] == "text")) {
            r.by_text = trigger[0] == "text";
            r.trigger = trigger[1];
            r.what = trimmed(fields[1]);
            r.files = words(fields[2]);
        }
        if (r.trigger.empty() || r.what.empty()) {
            if (error->empty())
                *error = "not a rule: " + line;
            continue;
        }
        rules.push_back(r);
    }
    return rules;
}

const std::vector<inc_reader_rule> &inc_reader_rules() {
    static const std::vector<inc_reader_rule> rules = [] {
        std::string error;
        std::vector<inc_reader_rule> r = parse_inc_reader_rules(
            std::string(reinterpret_cast<const char *>(zd_rules_inc_readers), zd_rules_inc_readers_len), &error);
        // The file is the tool's own, checked by its tests: a line that is
        // no rule is a mistake in the tool as built.
        if (!error.empty()) {
            fprintf(stderr, "zandrel: inc_readers.rules: %s\n", error.c_str());
            abort();
        }
        return r;
    }();
    return rules;
}
