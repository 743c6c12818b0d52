/*
 * Parses rules files of "|"-separated fields into typed rules and turns the rules meant for the
 * tracer into Perl statements spliced into its text. The tool's own files are embedded bytes,
 * parsed on first use and kept for the life of the process; a bad line in them aborts. Loader
 * rules can also come from the user's directories, where a bad line is reported and gives false.
 * The tracer is filled in two steps: tracer_text puts in the lazy rules once, and tracer_text_with
 * then puts loader rules into a copy of that. Names are checked during parsing, and the code
 * generators rely on it.
 */
#include "build/rules.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

#include "common/errors.h"
#include "common/files.h"

#include "common/text.h"
#include "zd_perl_trace.h"
#include "zd_rules_inc_readers.h"
#include "zd_rules_lazy_by_module.h"
#include "zd_rules_lazy_by_text.h"
#include "zd_rules_win32_loads.h"
#include "zd_loader_rules.h"

namespace {

/* text without the blanks at either end. */
std::string trimmed(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    // Needed before the substr below, which would throw if it were given npos as its start.
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/* The words of text, split at blanks. */
std::vector<std::string> words(const std::string &text) {
    // Empty pieces are dropped, so an empty field gives an empty list; the parsers test for that
    // to find fields that name nothing.
    std::vector<std::string> out;
    for (const std::string &w : split_text(text, ' '))
        if (!w.empty())
            out.push_back(w);
    return out;
}

/* The fields of a line, trimmed: split at every "|", or with at_most, at
   the first at_most - 1 of them (the last field keeps the rest). */
std::vector<std::string> fields_of(const std::string &line, size_t at_most = 0) {
    // With at_most 3, "A | b | x|y" gives "A", "b" and "x|y", which lets a pattern in the last
    // field use "|" itself.
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t bar; (at_most == 0 || out.size() + 1 < at_most) && (bar = line.find('|', from)) != std::string::npos;
         from = bar + 1)
        out.push_back(trimmed(line.substr(from, bar - from)));
    // The rest is added even when it is empty, so a line gives at least one field and a "|" at its
    // end gives an empty last one.
    out.push_back(trimmed(line.substr(from)));
    return out;
}

/* Hands each rule line of a rules file to take, which says whether it is
   a rule; the first line that is not makes *error name it. */
void each_rule_line(const std::string &text, const std::string &file, std::string *error,
                    const std::function<bool(const std::string &)> &take) {
    size_t number = 0;
    for (const std::string &raw : split_text(text, '\n')) {
        // Counted before blank lines and comments are skipped, so that the number is that of the
        // line in the file.
        ++number;
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#' || take(line))
            continue;
        // Only the first fault is kept, and reading goes on, so the good lines after it still
        // become rules. *error must be empty at the start, or no fault is recorded.
        if (error->empty())
            *error = file + " line " + std::to_string(number) + ": not a rule: " + line;
    }
}

// Plain ASCII ranges do not depend on the locale, and bytes above 7F, which may be negative as
// char, are simply not word characters.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* Whether every piece of name between the separator sep is a word. */
bool words_joined_by(const std::string &name, const std::string &sep) {
    // An empty piece fails, which turns down an empty name, a separator at either end and a
    // doubled one. A single ":" in "Foo:Bar" stays inside its piece and fails as a character that
    // is no word character.
    for (size_t from = 0;;) {
        size_t at = name.find(sep, from);
        std::string piece = name.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (piece.empty())
            return false;
        for (char c : piece)
            if (!is_word_char(c))
                return false;
        if (at == std::string::npos)
            return true;
        from = at + sep.size();
    }
}

/* "Foo/Bar.pm", "unicore/Name.pl": an @INC-relative Perl file. */
bool is_inc_file(const std::string &name) {
    size_t n = name.size();
    // The length test comes first to keep the indexes in range, and asks for something before the
    // suffix: ".pm" alone is no file.
    return n > 3 && name[n - 3] == '.' && name[n - 2] == 'p' && (name[n - 1] == 'm' || name[n - 1] == 'l') &&
           words_joined_by(name.substr(0, n - 3), "/");
}

/* "Carp::Heavy", or an @INC-relative Perl file. */
bool is_module(const std::string &name) {
    // words_joined_by is false for an empty name, so name[0] is read only when there is one. The
    // ban on a leading digit applies to the "::" form, not to files.
    return (words_joined_by(name, "::") && !(name[0] >= '0' && name[0] <= '9')) || is_inc_file(name);
}

bool all_modules(const std::vector<std::string> &names) {
    for (const std::string &m : names)
        if (!is_module(m))
            return false;
    return !names.empty();
}

/* "5.039": a version in $]'s form. */
bool is_perl_number(const std::string &v) {
    // The first character that is no digit must be the dot, and none may follow it: "5.039"
    // passes, "5.10.1" fails at its second dot. The strictness matters because
    // tracer_lazy_rules_code puts the version into Perl code without quotes.
    size_t dot = v.find('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < v.size() &&
           v.find_first_not_of("0123456789") == dot &&
           v.find_first_not_of("0123456789", dot + 1) == std::string::npos;
}


std::string perl_list(const std::vector<std::string> &items) {
    std::string s;
    for (const std::string &i : items)
        s += (s.empty() ? "" : ", ") + perl_quote(i);
    return s;
}

// The length, not a NUL, says where the bytes end.
std::string embedded(const unsigned char *bytes, size_t len) {
    return std::string(reinterpret_cast<const char *>(bytes), len);
}

/* The rules of one of the tool's own files. Its files are checked by its
   tests: a line that is no rule is a mistake in the tool as built. */
template <typename Rule>
std::vector<Rule> tool_rules(std::vector<Rule> (*parse)(const std::string &, const std::string &, std::string *),
                             const unsigned char *bytes, size_t len, const char *file) {
    std::string error;
    // The file name is passed only for the error text. Because a fault aborts below, callers get
    // either the complete list or nothing.
    std::vector<Rule> r = parse(embedded(bytes, len), file, &error);
    if (!error.empty()) {
        fprintf(stderr, "zandrel: %s\n", error.c_str());
        abort();
    }
    return r;
}

/* name with each capture ("$1".."$9", with Perl's case escapes before it:
   "\\u\\L$1") made a plain word, for the checks of names. */
std::string captures_filled(const std::string &name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        size_t j = i;
        while (j + 1 < name.size() && name[j] == '\\' && strchr("uUlLE", name[j + 1]))
            j += 2;
        if (j + 1 < name.size() && name[j] == '$' && name[j + 1] >= '1' && name[j + 1] <= '9') {
            out += "X";
            // Leaves i on the capture's digit; the loop's own step then moves past it.
            i = j + 1;
        } else {
            out += name[i];
        }
    }
    return out;
}

/* "auto/share/dist/Foo-Bar/en-US.pl", "Foo/x*.pm": an @INC-relative Perl
   file of a loader rule, a '*' allowed in its last part. */
bool is_rule_file(const std::string &name) {
    std::vector<std::string> parts = split_text(name, '/');
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string &p = parts[i];
        bool last = i + 1 == parts.size();
        if (p.empty() || p == "." || p == ".." || p.find_first_not_of(last ? "*.-_" : ".-_") == std::string::npos)
            return false;
        for (char c : p)
            if (!is_word_char(c) && c != '.' && c != '-' && !(last && c == '*'))
                return false;
    }
    size_t n = name.size();
    // At least one directory is required, so a bare "x.pl" is not accepted.
    return parts.size() > 1 && n > 3 && (name.compare(n - 3, 3, ".pm") == 0 || name.compare(n - 3, 3, ".pl") == 0);
}

/* What is wrong with one item of a loader rule's TAKE field; empty when
   nothing is. */
std::string loader_item_fault(const std::string &item, bool has_pattern) {
    // The checks run on the filled-in name, so "Foo::$1" is judged as "Foo::X", while messages
    // quote the item as it was written.
    std::string name = captures_filled(item);
    // A backslash that survived the filling had no capture after it. This comes first because the
    // later checks would blame the name instead.
    if (name.find('\\') != std::string::npos)
        return "'" + item + "': a case escape (\\u, \\L ...) stands only before a capture ($1)";
    // Filling changes a name only where it has a capture, so a difference shows that one is used;
    // without a pattern nothing would give it a value.
    if (!has_pattern && name != item)
        return "'" + item + "' uses a capture, and the rule has no 'named' pattern";
    // A slash alone decides that an item is a file. "Foo.pm" has none, is checked as a module and
    // fails on its dot.
    if (name.find('/') != std::string::npos) {
        if (!is_rule_file(name))
            return "'" + item + "' is not an @INC-relative .pm or .pl file (a '*' only in its last part)";
        return "";
    }
    // The order of the two endings does not matter, as a name that ends in "::**" does not end in
    // "::*". What stands before the ending must be a full module name: "Foo::Bar::*" is checked as
    // "Foo::Bar".
    for (const char *ns : {"::**", "::*"}) {
        size_t n = strlen(ns);
        if (name.size() > n && name.compare(name.size() - n, n, ns) == 0) {
            if (!words_joined_by(name.substr(0, name.size() - n), "::"))
                return "'" + item + "' is not a namespace (Foo::* or Foo::**)";
            return "";
        }
    }
    if (!words_joined_by(name, "::") || (name[0] >= '0' && name[0] <= '9'))
        return "'" + item + "' is not a module, a namespace (Foo::*, Foo::**) or a file (Foo/bar.pl)";
    return "";
}

// Expects a name that is_module has accepted. "Carp::Heavy" becomes "Carp/Heavy.pm", and a name
// that is a file already is returned unchanged.
std::string inc_file_of(const std::string &module) {
    if (is_inc_file(module))
        return module;
    std::string rel;
    for (size_t i = 0; i < module.size(); ++i)
        if (module.compare(i, 2, "::") == 0) {
            // One slash stands for both colons, so the second is stepped over.
            rel += '/';
            ++i;
        } else {
            rel += module[i];
        }
    return rel + ".pm";
}

/* The line of the tracer that the lazy rules replace. */
const char tracer_rules_line[] = "#@ZANDREL_LAZY_RULES@\n";

}  // namespace

std::vector<inc_reader_rule> parse_inc_reader_rules(const std::string &text, const std::string &file,
                                                    std::string *error) {
    std::vector<inc_reader_rule> rules;
    each_rule_line(text, file, error, [&](const std::string &line) {
        std::vector<std::string> fields = fields_of(line);
        // With the wrong number of fields trigger stays empty, so the single size test below turns
        // down both that and a bad first field, and does so before fields[1] is read.
        std::vector<std::string> trigger = fields.size() == 3 ? words(fields[0]) : std::vector<std::string>();
        if (trigger.size() != 2 || (trigger[0] != "module" && trigger[0] != "text") || fields[1].empty())
            return false;
        inc_reader_rule r;
        r.by_text = trigger[0] == "text";
        r.trigger = trigger[1];
        r.what = fields[1];
        // Not checked, unlike the trigger and the reason: a rule whose third field is empty is
        // accepted with no files.
        r.files = words(fields[2]);
        rules.push_back(r);
        return true;
    });
    return rules;
}

std::vector<lazy_module_rule> parse_lazy_module_rules(const std::string &text, const std::string &file,
                                                      std::string *error) {
    std::vector<lazy_module_rule> rules;
    each_rule_line(text, file, error, [&](const std::string &line) {
        std::vector<std::string> fields = fields_of(line);
        if (fields.size() != 2 && fields.size() != 3)
            return false;
        lazy_module_rule r;
        r.trigger = fields[0];
        r.modules = words(fields[1]);
        // The trigger must be written as a file, "Carp.pm" and not "Carp", while the modules may
        // take either form. At least one module is required.
        if (!is_inc_file(r.trigger) || !all_modules(r.modules))
            return false;
        if (fields.size() == 3) {
            // The condition is three separate words. "perl < 5.039" gives the operator "<" and the
            // version "5.039"; "perl<5.039" is one word and makes the line no rule.
            std::vector<std::string> cond = words(fields[2]);
            if (cond.size() != 3 || cond[0] != "perl" || (cond[1] != ">=" && cond[1] != "<") ||
                !is_perl_number(cond[2]))
                return false;
            r.perl_op = cond[1];
            r.perl_version = cond[2];
        }
        rules.push_back(r);
        return true;
    });
    return rules;
}

std::vector<lazy_text_rule> parse_lazy_text_rules(const std::string &text, const std::string &file,
                                                  std::string *error) {
    std::vector<lazy_text_rule> rules;
    each_rule_line(text, file, error, [&](const std::string &line) {
        // Limited to three fields so that a "|" in the pattern stays part of it.
        std::vector<std::string> fields = fields_of(line, 3);
        if (fields.size() != 3)
            return false;
        lazy_text_rule r;
        r.modules = words(fields[0]);
        r.literals = words(fields[1]);
        r.pattern = fields[2];
        if (!all_modules(r.modules) || r.literals.empty() || r.pattern.empty())
            return false;
        rules.push_back(r);
        return true;
    });
    return rules;
}

const std::vector<inc_reader_rule> &inc_reader_rules() {
    // Parsed at the first call and kept, so the reference returned stays good for the rest of the
    // process. The other lists of the tool's own rules work the same way.
    static const std::vector<inc_reader_rule> rules = tool_rules(
        parse_inc_reader_rules, zd_rules_inc_readers, zd_rules_inc_readers_len, "inc_readers.rules");
    return rules;
}

const std::vector<lazy_module_rule> &lazy_module_rules() {
    static const std::vector<lazy_module_rule> rules = tool_rules(
        parse_lazy_module_rules, zd_rules_lazy_by_module, zd_rules_lazy_by_module_len, "lazy_by_module.rules");
    return rules;
}

const std::vector<lazy_module_rule> &win32_load_rules() {
    // Shares the parser of the lazy module rules but is a list of its own: tracer_text does not
    // put these rules into the tracer.
    static const std::vector<lazy_module_rule> rules = tool_rules(
        parse_lazy_module_rules, zd_rules_win32_loads, zd_rules_win32_loads_len, "win32_loads.rules");
    return rules;
}

const std::vector<lazy_text_rule> &lazy_text_rules() {
    static const std::vector<lazy_text_rule> rules = tool_rules(
        parse_lazy_text_rules, zd_rules_lazy_by_text, zd_rules_lazy_by_text_len, "lazy_by_text.rules");
    return rules;
}

std::string tracer_lazy_rules_code(const std::vector<lazy_module_rule> &by_module,
                                   const std::vector<lazy_text_rule> &by_text) {
    std::string code;
    for (const lazy_module_rule &r : by_module) {
        // The trigger comes first and its modules follow in the same flat list, so the first
        // element is the only one that is not a module to load.
        code += "push @lazy_by_module, [" + perl_quote(r.trigger) + ", " + perl_list(r.modules) + "]";
        // The condition is left to the perl that runs the tracer. For "<" and "5.039" the
        // statement ends in "if $] < 5.039", and a perl from 5.039 on skips the push. Both parts
        // go in unquoted, so they must come from the parser's checks.
        if (!r.perl_op.empty())
            code += " if $] " + r.perl_op + " " + r.perl_version;
        code += ";\n";
    }
    // The literals sit in an inner array, which keeps them apart from the modules that follow in
    // the outer list.
    for (const lazy_text_rule &r : by_text)
        code += "push @lazy_by_text, [" + perl_quote(r.pattern) + ", [" + perl_list(r.literals) + "], " +
                perl_list(r.modules) + "];\n";
    return code;
}

const std::string &tracer_text() {
    static const std::string text = [] {
        std::string t = embedded(zd_perl_trace, zd_perl_trace_len);
        size_t at = t.find(tracer_rules_line);
        // Without its placeholder line the tracer would run with no lazy rules and say nothing
        // about it, so this stops the tool at once.
        if (at == std::string::npos) {
            fprintf(stderr, "zandrel: the tracer has no line %s", tracer_rules_line);
            abort();
        }
        // sizeof counts the final NUL, hence the - 1. The placeholder includes its line break, and
        // each generated statement ends with one, so the line after it still starts on its own.
        return t.replace(at, sizeof tracer_rules_line - 1,
                         tracer_lazy_rules_code(lazy_module_rules(), lazy_text_rules()));
    }();
    return text;
}

// Keeps its own loop instead of using each_rule_line, because its errors tell what is wrong and
// not just that a line is no rule. As there, a bad line is left out, reading goes on, and *error
// must be empty at the start.
std::vector<loader_rule> parse_loader_rules(const std::string &text, const std::string &file,
                                            const std::string &family, std::string *error) {
    std::vector<loader_rule> rules;
    size_t number = 0;
    for (const std::string &raw : split_text(text, '\n')) {
        ++number;
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#')
            continue;
        std::string where = file + ":" + std::to_string(number);
        auto fault = [&](const std::string &what) {
            if (error->empty())
                *error = where + ": " + what + ": " + line;
        };
        // Limited to four fields so that the pattern keeps any "|" of its own. Three are enough,
        // as the pattern is optional.
        std::vector<std::string> fields = fields_of(line, 4);
        if (fields.size() < 3) {
            fault("a rule is MODULE | TAKE | WHY [| named PATTERN]");
            continue;
        }
        loader_rule r;
        r.family = family;
        r.where = where;
        if (!is_module(fields[0]) || words(fields[0]).size() != 1) {
            fault("'" + fields[0] + "' is not a module name");
            continue;
        }
        // Stored as a file whichever way it was written: "Foo::Bar" and "Foo/Bar.pm" give the same
        // trigger.
        r.trigger = inc_file_of(fields[0]);
        r.take = words(fields[1]);
        r.what = fields[2];
        if (fields.size() == 4) {
            const std::string &f = fields[3];
            // The prefix is tested first, so substr(6) is reached only when the field is long
            // enough. Fields are already trimmed, so a lone "named" has lost its blank and fails
            // here.
            if (f.compare(0, 6, "named ") != 0 || trimmed(f.substr(6)).empty()) {
                fault("the fourth field is 'named PATTERN', a Perl regular expression");
                continue;
            }
            r.pattern = trimmed(f.substr(6));
        }
        if (r.take.empty()) {
            fault("the rule takes nothing");
            continue;
        }
        if (r.what.empty()) {
            fault("the rule says not why (its third field)");
            continue;
        }
        // "-": a rule that takes nothing, and tells WHY when the code names
        // nothing that the patterns of MODULE's rules look for.
        if (r.take.size() == 1 && r.take[0] == "-") {
            // Only a lone "-" gets this far. Beside other items it is checked as a name below and
            // turned down.
            if (!r.pattern.empty())
                fault("a rule that takes nothing ('-') has no pattern");
            else
                rules.push_back(r);
            continue;
        }
        std::string bad;
        // Keeps the first fault found among the items, and one bad item is enough to drop the
        // whole rule.
        for (const std::string &item : r.take)
            if (bad.empty())
                bad = loader_item_fault(item, !r.pattern.empty());
        if (!bad.empty()) {
            fault(bad);
            continue;
        }
        rules.push_back(r);
    }
    return rules;
}

const std::vector<loader_rule> &shipped_loader_rules() {
    static const std::vector<loader_rule> rules = [] {
        std::vector<loader_rule> all;
        for (const zd_loader_rules_file &f : zd_loader_rules_files) {
            std::string error;
            std::string family = f.name;
            // The family is the embedded file's name, and the path built from it is what appears
            // in each rule's where, such as "loaders/FAMILY.rules:12".
            std::vector<loader_rule> r =
                parse_loader_rules(embedded(f.bytes, f.len), "loaders/" + family + ".rules", family, &error);
            if (!error.empty()) {
                fprintf(stderr, "zandrel: %s\n", error.c_str());
                abort();
            }
            all.insert(all.end(), r.begin(), r.end());
        }
        return all;
    }();
    return rules;
}

bool loader_rules_with(const std::vector<std::string> &dirs, std::vector<loader_rule> *out) {
    *out = shipped_loader_rules();
    // The tool's own rules are already in *out at this point. A failure further on leaves them
    // there, with those of any files read before it, so the list is complete only when true is
    // returned.
    for (const std::string &dir : dirs) {
        DIR *d = opendir(dir.c_str());
        if (!d) {
            tool_error("cannot read the rules directory '%s' (--rules): %s", dir.c_str(), strerror(errno));
            return false;
        }
        std::vector<std::string> names;
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            // The length test asks for a name before the suffix, and files whose names begin with
            // a dot are passed over.
            if (n.size() > 6 && n.compare(n.size() - 6, 6, ".rules") == 0 && n[0] != '.')
                names.push_back(n);
        }
        closedir(d);
        // readdir gives names in no set order; sorting makes the order of the rules the same on
        // each run.
        std::sort(names.begin(), names.end());
        for (const std::string &n : names) {
            std::string path = dir + "/" + n, text, error;
            if (!read_whole_file(path, &text))
                return false;
            // The path goes into where and into messages, so a rule can be traced to the user's
            // file; the family is the file name less its six-character suffix.
            std::vector<loader_rule> r = parse_loader_rules(text, path, n.substr(0, n.size() - 6), &error);
            if (!error.empty()) {
                tool_error("%s", error.c_str());
                return false;
            }
            out->insert(out->end(), r.begin(), r.end());
        }
    }
    return true;
}

std::string tracer_loader_rules_code(const std::vector<loader_rule> &rules) {
    std::string code;
    // The values are told apart by position alone: family, where, trigger, the take list, the
    // reason, the pattern. A change of order here needs the same change in the tracer. A rule
    // without a pattern gets undef, not an empty string.
    for (const loader_rule &r : rules)
        code += "push @loader_rules, [" + perl_quote(r.family) + ", " + perl_quote(r.where) + ", " +
                perl_quote(r.trigger) + ", [" + perl_list(r.take) + "], " + perl_quote(r.what) + ", " +
                (r.pattern.empty() ? std::string("undef") : perl_quote(r.pattern)) + "];\n";
    return code;
}

std::string tracer_text_with(const std::vector<loader_rule> &rules) {
    static const char line[] = "#@ZANDREL_LOADER_RULES@\n";
    // A copy, so the text kept by tracer_text still has its placeholder and this can be called
    // again with other rules.
    std::string t = tracer_text();
    size_t at = t.find(line);
    if (at == std::string::npos) {
        fprintf(stderr, "zandrel: the tracer has no line %s", line);
        abort();
    }
    return t.replace(at, sizeof line - 1, tracer_loader_rules_code(rules));
}
