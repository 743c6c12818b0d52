#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "common/errors.h"

namespace {

const size_t help_width = 78;    /* the help's lines end before this column */
const size_t label_limit = 22;   /* a longer label puts its help on the next line */

// Rows with neither name are operands, headings or the "--" row; they appear in the help but are
// not options to match.
bool is_option(const tool_option &row) { return row.short_name != 0 || row.long_name != nullptr; }

// c must not be 0, because rows without a short name hold 0 there and would match. short_options
// keeps to this, as its loop stops at the end of the string.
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

/* getopt_long returns a long option as its row's index plus this, above
   every letter a short option can have, so that one return names a row. */
const int long_option_base = 256;

/* A command's table in getopt_long's terms. */
struct getopt_table {
    std::vector<option> longs; /* ends with the all-zero entry */
    std::string shorts;
};

getopt_table getopt_form(const command_syntax &syntax) {
    getopt_table t;
    /* '-': operands come back in the order given (as 1, the operand in
       optarg), whatever POSIXLY_CORRECT says; ':' after it: a missing value
       comes back as ':', any other fault as '?'. */
    t.shorts = "-:";
    for (size_t i = 0; i < syntax.row_count; ++i) {
        const tool_option &row = syntax.rows[i];
        const char *suffix = row.arg == option_arg::required ? ":" : row.arg == option_arg::optional ? "::" : "";
        if (row.long_name)
            t.longs.push_back({row.long_name,
                               row.arg == option_arg::none       ? no_argument
                               : row.arg == option_arg::required ? required_argument
                                                                 : optional_argument,
                               nullptr, long_option_base + (int)i});
        if (row.short_name)
            t.shorts += row.short_name + std::string(suffix);
    }
    t.longs.push_back({nullptr, 0, nullptr, 0});
    return t;
}

/* The error line for the fault getopt_long found in argument arg: code is
   what it returned ('?' or ':'), opt its optopt (the letter, the long
   option's row, or 0 for a long name that matched no row or several). */
void report_fault(const command_syntax &syntax, const char *arg, int code, int opt) {
    if (opt >= long_option_base) {
        std::string spelled = std::string("--") + syntax.rows[opt - long_option_base].long_name;
        if (code == ':')
            tool_error("option '%s' needs a value (see zandrel %s --help)", spelled.c_str(), syntax.name);
        else
            tool_error("option '%s' takes no value (see zandrel %s --help)", spelled.c_str(), syntax.name);
        return;
    }
    if (strncmp(arg, "--", 2) != 0) {
        const char spelled[3] = {'-', (char)opt, '\0'};
        if (code == ':')
            tool_error("option '%s' needs a value (see zandrel %s --help)", spelled, syntax.name);
        else if (arg[2] == '\0')
            tool_error("unknown option '%s' (see zandrel %s --help)", arg, syntax.name);
        else
            tool_error("unknown option '%s' in '%s' (see zandrel %s --help)", spelled, arg, syntax.name);
        return;
    }
    /* getopt_long does not say which long options a name could be, so the
       line lists them itself. An empty name ("--=x") is unknown here,
       though every option begins with it. */
    const char *body = arg + 2;
    std::string name(body, strcspn(body, "="));
    std::vector<const char *> prefixed;
    for (size_t i = 0; i < syntax.row_count && !name.empty(); ++i)
        if (syntax.rows[i].long_name && strncmp(syntax.rows[i].long_name, name.c_str(), name.size()) == 0)
            prefixed.push_back(syntax.rows[i].long_name);
    if (prefixed.size() < 2) {
        tool_error("unknown option '%s' (see zandrel %s --help)", arg, syntax.name);
        return;
    }
    std::string choices;
    for (size_t i = 0; i < prefixed.size(); ++i) {
        choices += i == 0 ? "" : i + 1 == prefixed.size() ? " or " : ", ";
        choices += std::string("--") + prefixed[i];
    }
    tool_error("option '--%s' is ambiguous: %s (see zandrel %s --help)", name.c_str(), choices.c_str(),
               syntax.name);
}

/* "-o, --output OUT", "--debug[=OPTIONS]", "--", "NAME=FILE". */
std::string row_label(const tool_option &row) {
    // Needs its own case, because this row carries no option name and would otherwise get the
    // label of an operand.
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
    // A label wider than the indent stays alone on its line and the text starts on the next; a
    // narrower one is filled up with blanks to the indent.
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
        // Runs of blanks give empty words, which are dropped, so the words are always joined by a
        // single space.
        if (word.empty())
            continue;
        // With 70 columns used, a word of 7 makes 70 + 1 + 7 = 78 and stays, while one of 8 makes
        // 79 and moves down. A word too long for any line is not moved when its line is still
        // empty, as that would only add a blank line.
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
        // Help is left out, so a command whose only option is help gets no lines about option
        // forms at all.
        if (!is_option(row) || row.id == opt_help)
            continue;
        if (row.short_name && row.arg == option_arg::none)
            short_switches.push_back(row.short_name);
        longs += row.long_name != nullptr;
        any_value = any_value || row.arg != option_arg::none;
        // The first short option with a required value serves as the example; with -o the text
        // reads "--option=VALUE and -oVALUE".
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
    // Combining takes two switches, so one alone gets no hint; with v and x the text says that -vx
    // is -v -x.
    if (short_switches.size() > 1) {
        char a = short_switches[0], b = short_switches[1];
        text += std::string(" Short options combine: -") + a + b + " is -" + a + " -" + b + ".";
    }
    return wrapped("", 0, text);
}

}  // namespace

std::optional<int> read_command_line(const command_syntax &syntax, int argc, char **argv,
                                     const std::function<bool(const parsed_arg &)> &take) {
    getopt_table table = getopt_form(syntax);
    optind = 0; /* glibc's full reset: a new command line, nothing left of an earlier one */
    opterr = 0; /* the faults are reported below, in the tool's words */
    for (;;) {
        /* The argument this call reads: the one optind names (a combination
           such as -vx keeps it until its last letter), the first at the
           reset. */
        int at = optind == 0 ? 1 : optind;
        int c = getopt_long(argc, argv, table.shorts.c_str(), table.longs.data(), nullptr);
        if (c == -1) {
            /* The end of the arguments, or "--": the rest are operands or
               the command's tail. */
            if (at >= argc || strcmp(argv[at], "--") != 0)
                return std::nullopt;
            if (find_id(syntax, opt_tail)) {
                parsed_arg tail{opt_tail, nullptr, argv + at + 1, argc - at - 1};
                return take(tail) ? std::nullopt : std::optional<int>(1);
            }
            for (int i = at + 1; i < argc; ++i)
                if (!take(parsed_arg{arg_operand, argv[i]}))
                    return 1;
            return std::nullopt;
        }
        if (c == '?' || c == ':') {
            report_fault(syntax, argv[at], c, optopt);
            return 1;
        }
        const tool_option *row = c == 1 ? nullptr : c >= long_option_base ? &syntax.rows[c - long_option_base]
                                                                          : find_short(syntax, (char)c);
        if (row && row->id == opt_help) {
            print_command_help(syntax, stdout);
            return 0;
        }
        if (!take(parsed_arg{row ? row->id : arg_operand, optarg}))
            return 1;
    }
}

std::optional<int> read_file_command_line(const command_syntax &syntax, int argc, char **argv, const char **file) {
    *file = nullptr;
    // The callback does not look at the id and takes whatever arrives as FILE, so this function
    // suits only commands whose table has no options besides help. Help never gets here, as the
    // reader answers it.
    std::optional<int> stop = read_command_line(syntax, argc, argv, [&](const parsed_arg &a) {
        if (*file) {
            tool_error("%s takes one FILE (see zandrel %s --help)", syntax.name, syntax.name);
            return false;
        }
        *file = a.value;
        return true;
    });
    // A missing FILE is an error only if parsing reached the end; after --help the status 0 is
    // passed on.
    if (!stop && !*file)
        return tool_error("%s needs a FILE (see zandrel %s --help)", syntax.name, syntax.name);
    return stop;
}

namespace {

// Read at each print_command_help call and changed only by set_help_format, so one setting holds
// for all help printed after it.
help_format current_format = help_format::text;

/* text as roff: backslashes and dashes escaped, a line that would start
   with a control character guarded. */
std::string roff(const std::string &text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        // roff takes a line that begins with a dot or an apostrophe as a request and would not
        // print it; the zero-width \& in front makes it ordinary text.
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
    // toupper is undefined for negative values, which a plain char may have, hence the cast on the
    // way in.
    for (char &c : upper)
        c = char(toupper((unsigned char)c));
    std::string t = ".SH \"ZANDREL " + upper + "\"\n";
    t += ".B zandrel " + roff(syntax.name) + "\n" + roff(syntax.usage) + "\n";
    // No newline is added after the description, nor after the notes below, so these texts must
    // end with their own; otherwise the next macro would not start a line and would be printed as
    // text.
    if (syntax.description && *syntax.description)
        t += ".PP\n" + roff(syntax.description);
    for (size_t i = 0; i < syntax.row_count; ++i) {
        const tool_option &row = syntax.rows[i];
        // A text row without a value name is a heading and becomes a subsection. Other rows,
        // operands included, become a tagged paragraph with the label in bold.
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
        // A label over the limit counts as 0, so that one long label does not push the help of all
        // the others to the right. Headings are not counted either, as they have no label column.
        if (syntax.rows[i].id != row_text || syntax.rows[i].value_name)
            width = std::max(width, len <= label_limit ? len : 0);
    }
    // Two blanks stand before the label and two after the widest one: "-o, --output PATH" is 17
    // columns wide, which makes an indent of 21.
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
    // The blank line is written once if there are hints, notes or both; hints already end in a
    // newline, so the notes follow them directly.
    if (!forms.empty() || syntax.notes)
        text += "\n" + forms;
    if (syntax.notes)
        text += syntax.notes;
    fputs(text.c_str(), to);
}
