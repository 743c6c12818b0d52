#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/errors.h"

namespace {

const size_t help_width = 78;    /* the help's lines end before this column */
const size_t label_limit = 22;   /* a longer label puts its help on the next line */

bool is_option(const tool_option &row) { return row.short_name != 0 || row.long_name != nullptr; }

const tool_option *find_short(const command_syntax &syntax, char c) {
    for (size_t i = 0; i < syntax.row_count; ++i)
        if (syntax.rows[i].short_name == c)
            return &syntax.rows[i];
    return nullptr;
}

const tool_option *find_id(const command_syntax &syntax, int id) {
    for (size_t i = 0; i < syntax.row_count; ++i)
        if (syntax.rows[i].id == id)
            return &syntax.rows[i];
    return nullptr;
}

/* The row whose long name is `name` or, failing that, the only one that
   begins with it. Null after an error line when none or several do. */
const tool_option *find_long(const command_syntax &syntax, const std::string &name, const char *arg) {
    std::vector<const tool_option *> prefixed;
    for (size_t i = 0; i < syntax.row_count && !name.empty(); ++i) {
        const tool_option &row = syntax.rows[i];
        if (!row.long_name)
            continue;
        if (name == row.long_name)
            return &row;
        if (strncmp(row.long_name, name.c_str(), name.size()) == 0)
            prefixed.push_back(&row);
    }
    if (prefixed.size() == 1)
        return prefixed[0];
    if (prefixed.empty()) {
        tool_error("unknown option '%s' (see zandrel %s --help)", arg, syntax.name);
        return nullptr;
    }
    std::string choices;
    for (size_t i = 0; i < prefixed.size(); ++i) {
        choices += i == 0 ? "" : i + 1 == prefixed.size() ? " or " : ", ";
        choices += std::string("--") + prefixed[i]->long_name;
    }
    tool_error("option '--%s' is ambiguous: %s (see zandrel %s --help)", name.c_str(), choices.c_str(),
               syntax.name);
    return nullptr;
}

/* The parser's state over one command line. */
struct reader {
    const command_syntax &syntax;
    int argc;
    char **argv;
    const std::function<bool(const parsed_arg &)> &take;
    int next = 1; /* the argument to read next */

    /* The separate value of the option spelled `spelled`; null after an
       error line when the command line ends first. */
    const char *separate_value(const char *spelled) {
        if (next >= argc) {
            tool_error("option '%s' needs a value (see zandrel %s --help)", spelled, syntax.name);
            return nullptr;
        }
        return argv[next++];
    }

    /* Hands one option over; help is written here. Returns nothing to go
       on, else the exit status. */
    std::optional<int> give(const tool_option &row, const char *value) {
        if (row.id == opt_help) {
            print_command_help(syntax, stdout);
            return 0;
        }
        if (!take(parsed_arg{row.id, value}))
            return 1;
        return std::nullopt;
    }

    /* "--NAME", "--NAME=VALUE", "--NAME VALUE". */
    std::optional<int> long_option(const char *arg) {
        const char *body = arg + 2;
        const char *eq = strchr(body, '=');
        std::string name = eq ? std::string(body, (size_t)(eq - body)) : std::string(body);
        const tool_option *row = find_long(syntax, name, arg);
        if (!row)
            return 1;
        std::string spelled = std::string("--") + row->long_name;
        const char *value = eq ? eq + 1 : nullptr;
        if (row->arg == option_arg::none && eq)
            return tool_error("option '%s' takes no value (see zandrel %s --help)", spelled.c_str(), syntax.name);
        if (row->arg == option_arg::required && !eq && !(value = separate_value(spelled.c_str())))
            return 1;
        return give(*row, value);
    }

    /* "-abc": switches, the last of which may take the rest, or the next
       argument, as its value. */
    std::optional<int> short_options(const char *arg) {
        for (const char *p = arg + 1; *p; ++p) {
            const tool_option *row = find_short(syntax, *p);
            const char spelled[3] = {'-', *p, '\0'};
            if (!row && arg[2] == '\0')
                return tool_error("unknown option '%s' (see zandrel %s --help)", arg, syntax.name);
            if (!row)
                return tool_error("unknown option '%s' in '%s' (see zandrel %s --help)", spelled, arg,
                                  syntax.name);
            const char *value = nullptr;
            if (row->arg != option_arg::none && p[1] != '\0')
                value = p + 1;
            else if (row->arg == option_arg::required && !(value = separate_value(spelled)))
                return 1;
            if (std::optional<int> stop = give(*row, value))
                return stop;
            if (value)
                break;
        }
        return std::nullopt;
    }

    std::optional<int> run() {
        bool options_done = false;
        while (next < argc) {
            const char *arg = argv[next++];
            std::optional<int> stop;
            if (options_done || arg[0] != '-' || arg[1] == '\0') {
                if (!take(parsed_arg{arg_operand, arg}))
                    return 1;
            } else if (strcmp(arg, "--") == 0) {
                if (find_id(syntax, opt_tail)) {
                    parsed_arg tail{opt_tail, nullptr, argv + next, argc - next};
                    return take(tail) ? std::nullopt : std::optional<int>(1);
                }
                options_done = true;
            } else if (arg[1] == '-') {
                stop = long_option(arg);
            } else {
                stop = short_options(arg);
            }
            if (stop)
                return stop;
        }
        return std::nullopt;
    }
};

/* "-o, --output OUT", "--debug[=OPTIONS]", "--", "NAME=FILE". */
std::string row_label(const tool_option &row) {
    if (row.id == opt_end || row.id == opt_tail)
        return "--";
    if (!is_option(row))
        return row.value_name ? row.value_name : "";
    std::string label;
    if (row.short_name)
        label = std::string("-") + row.short_name;
    if (row.long_name)
        label += (label.empty() ? "--" : ", --") + std::string(row.long_name);
    if (row.arg == option_arg::required)
        label += std::string(" ") + row.value_name;
    else if (row.arg == option_arg::optional)
        label += std::string("[=") + row.value_name + "]";
    return label;
}

/* text wrapped to end before help_width, the first line after `first`
   (already `indent` columns wide, or wider), later lines indented. */
std::string wrapped(const std::string &first, size_t indent, const std::string &text) {
    std::string out = first, line_pad(indent, ' ');
    size_t column = first.size();
    bool line_empty = true;
    if (column > indent) {
        out += '\n' + line_pad;
        column = indent;
    } else {
        out.append(indent - column, ' ');
        column = indent;
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        if (!line_empty && column + 1 + word.size() > help_width) {
            out += '\n' + line_pad;
            column = indent;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_empty = false;
    }
    return out + '\n';
}

/* The lines on the forms the command's options take. */
std::string forms_text(const command_syntax &syntax) {
    const tool_option *short_with_value = nullptr;
    std::vector<char> short_switches;
    bool any_value = false;
    size_t longs = 0;
    for (size_t i = 0; i < syntax.row_count; ++i) {
        const tool_option &row = syntax.rows[i];
        if (!is_option(row) || row.id == opt_help)
            continue;
        if (row.short_name && row.arg == option_arg::none)
            short_switches.push_back(row.short_name);
        longs += row.long_name != nullptr;
        any_value = any_value || row.arg != option_arg::none;
        if (row.short_name && row.arg == option_arg::required && !short_with_value)
            short_with_value = &row;
    }
    if (longs == 0)
        return std::string();
    std::string text;
    if (any_value) {
        text = "Options taking a value also accept --option=VALUE";
        if (short_with_value)
            text += std::string(" and -") + short_with_value->short_name + "VALUE";
        text += ". ";
    }
    text += "A long option may be shortened to any unambiguous beginning.";
    if (short_switches.size() > 1) {
        char a = short_switches[0], b = short_switches[1];
        text += std::string(" Short options combine: -") + a + b + " is -" + a + " -" + b + ".";
    }
    return wrapped("", 0, text);
}

}  // namespace

std::optional<int> read_command_line(const command_syntax &syntax, int argc, char **argv,
                                     const std::function<bool(const parsed_arg &)> &take) {
    reader r{syntax, argc, argv, take};
    return r.run();
}

std::optional<int> read_file_command_line(const command_syntax &syntax, int argc, char **argv, const char **file) {
    *file = nullptr;
    std::optional<int> stop = read_command_line(syntax, argc, argv, [&](const parsed_arg &a) {
        if (*file) {
            tool_error("%s takes one FILE (see zandrel %s --help)", syntax.name, syntax.name);
            return false;
        }
        *file = a.value;
        return true;
    });
    if (!stop && !*file)
        return tool_error("%s needs a FILE (see zandrel %s --help)", syntax.name, syntax.name);
    return stop;
}

namespace {

help_format current_format = help_format::text;

/* text as roff: backslashes and dashes escaped, a line that would start
   with a control character guarded. */
std::string roff(const std::string &text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        if (line_start && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        line_start = c == '\n';
    }
    return out;
}

void print_manual_section(const command_syntax &syntax, FILE *to) {
    std::string upper = syntax.name;
    for (char &c : upper)
        c = char(toupper((unsigned char)c));
    std::string t = ".SH \"ZANDREL " + upper + "\"\n";
    t += ".B zandrel " + roff(syntax.name) + "\n" + roff(syntax.usage) + "\n";
    if (syntax.description && *syntax.description)
        t += ".PP\n" + roff(syntax.description);
    for (size_t i = 0; i < syntax.row_count; ++i) {
        const tool_option &row = syntax.rows[i];
        if (row.id == row_text && !row.value_name)
            t += ".SS " + roff(row.help) + "\n";
        else
            t += ".TP\n.B " + roff(row_label(row)) + "\n" + roff(row.help) + "\n";
    }
    std::string forms = forms_text(syntax);
    if (!forms.empty())
        t += ".PP\n" + roff(forms);
    if (syntax.notes)
        t += ".PP\n" + roff(syntax.notes);
    fputs(t.c_str(), to);
}

}  // namespace

void set_help_format(help_format format) { current_format = format; }

void print_command_help(const command_syntax &syntax, FILE *to) {
    if (current_format == help_format::manual) {
        print_manual_section(syntax, to);
        return;
    }
    size_t width = 0;
    for (size_t i = 0; i < syntax.row_count; ++i) {
        size_t len = row_label(syntax.rows[i]).size();
        if (syntax.rows[i].id != row_text || syntax.rows[i].value_name)
            width = std::max(width, len <= label_limit ? len : 0);
    }
    size_t indent = 2 + width + 2;
    std::string text = std::string("usage: zandrel ") + syntax.name + " " + syntax.usage + "\n";
    if (syntax.description && *syntax.description)
        text += std::string("\n") + syntax.description;
    text += "\n";
    for (size_t i = 0; i < syntax.row_count; ++i) {
        const tool_option &row = syntax.rows[i];
        if (row.id == row_text && !row.value_name)
            text += std::string("\n") + row.help + "\n";
        else
            text += wrapped("  " + row_label(row), indent, row.help);
    }
    std::string forms = forms_text(syntax);
    if (!forms.empty() || syntax.notes)
        text += "\n" + forms;
    if (syntax.notes)
        text += syntax.notes;
    fputs(text.c_str(), to);
}
