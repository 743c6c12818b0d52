// The command line of every command of the build tool: one table per
// command names its options, and glibc's getopt_long reads any of them
// (read_command_line gives it the table in its terms):
//
//   -v -x, -vx            short options, alone or combined
//   -o FILE, -oFILE       a short option's value, separate or attached
//                         (also at the end of a combination: -vo FILE)
//   --output FILE         a long option's value, separate
//   --output=FILE         ... or after '='
//   --out                 any unambiguous prefix of a long option
//   --                    ends the options: the rest are operands, or the
//                         command's tail (build: the trace run's arguments)
//   -                     an operand (standard input, where a command takes it)
//
// Options and operands may come in any order; the command sees them in the
// order given. The same table gives the command's --help text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>

/* Whether an option takes a value. */
enum class option_arg {
    none,     /* a switch: "--clean", "-v" */
    required, /* "-o FILE", "-oFILE", "--output FILE", "--output=FILE" */
    optional, /* only as "--debug=VALUE"; "--debug" alone has none */
};

/* Ids with a meaning of their own; a command numbers its options from 1. */
enum : int {
    arg_operand = -1, /* parsed_arg.id of an operand */
    opt_help = -2,    /* -h, --help: the parser prints the help and stops */
    opt_end = -3,     /* "--": every later argument is an operand */
    opt_tail = -4,    /* "--": every later argument goes to the command as one tail */
    row_text = -5,    /* a row of the help that is no option: an operand or a heading */
};

/* One row of a command's table: an option, or a line of its help. */
struct tool_option {
    int id;                 /* what the command sees; one of the ids above, or its own (>= 1) */
    char short_name;        /* 'o' for -o; 0 when it has none */
    const char *long_name;  /* "output" for --output; null when it has none */
    option_arg arg;         /* whether it takes a value */
    const char *value_name; /* "FILE" in the help; null for a switch */
    const char *help;       /* one paragraph, wrapped when printed; a heading's text */
};

/* A switch. */
constexpr tool_option flag(int id, char short_name, const char *long_name, const char *help) {
    return {id, short_name, long_name, option_arg::none, nullptr, help};
}
/* An option that needs a value. */
constexpr tool_option with_value(int id, char short_name, const char *long_name, const char *value_name,
                                 const char *help) {
    return {id, short_name, long_name, option_arg::required, value_name, help};
}
/* A long option whose value, when given, follows '='. */
constexpr tool_option optional_value(int id, const char *long_name, const char *value_name, const char *help) {
    return {id, 0, long_name, option_arg::optional, value_name, help};
}
/* -h, --help. */
constexpr tool_option help_option() { return flag(opt_help, 'h', "help", "this text"); }
/* "--" after which every argument is an operand; help says what they are. */
constexpr tool_option end_of_options(const char *help) {
    return {opt_end, 0, nullptr, option_arg::none, nullptr, help};
}
/* "--" after which the rest is the command's tail; help says what it is. */
constexpr tool_option tail_after_end(const char *help) {
    return {opt_tail, 0, nullptr, option_arg::none, nullptr, help};
}
/* An operand's line in the help ("NAME=FILE  what it is"). */
constexpr tool_option operand_help(const char *name, const char *help) {
    return {row_text, 0, nullptr, option_arg::none, name, help};
}
/* A heading that starts a group of options in the help. */
constexpr tool_option heading(const char *text) { return {row_text, 0, nullptr, option_arg::none, nullptr, text}; }

/* Everything a command's command line is: its table and its help text. */
struct command_syntax {
    const char *name;            /* "build", as in "zandrel build" */
    const char *usage;           /* what follows "usage: zandrel build " */
    const char *description;     /* paragraphs after the usage line, each line ending in '\n' */
    const tool_option *rows;     /* the table, in the order of the help */
    size_t row_count;
    const char *notes;           /* paragraphs after the options (exit status); may be null */
};

/* One argument as the parser hands it to the command. */
struct parsed_arg {
    int id;                        /* the option's id, arg_operand, or opt_tail */
    const char *value;             /* the option's value or the operand; null for a switch
                                      and for an optional value that was not given */
    char *const *tail = nullptr;   /* opt_tail: the arguments after "--" */
    int tail_count = 0;            /* ... and how many */
};

/* Reads argv[1..argc-1] against syntax, handing each option and operand to
   take in the order given. take returns false after its own error line.
   Returns nothing when every argument was taken; else the command's exit
   status: 0 after the help was written to standard output (at -h or
   --help, which ends the reading), 1 after one error line (unknown or
   ambiguous option, missing value, a value for a switch, or take's). */
std::optional<int> read_command_line(const command_syntax &syntax, int argc, char **argv,
                                     const std::function<bool(const parsed_arg &)> &take);

/* read_command_line for a command whose one operand is FILE: *file is set
   to it. "takes one FILE" and "needs a FILE" are its errors. */
std::optional<int> read_file_command_line(const command_syntax &syntax, int argc, char **argv, const char **file);

/* Writes the command's help: usage, description, one wrapped row per table
   row, the forms options take, and the notes. */
void print_command_help(const command_syntax &syntax, FILE *to);

/* The form print_command_help writes: text for --help, or a section of
   the manual page in roff (for "zandrel --manual-page"). */
enum class help_format { text, manual };
void set_help_format(help_format format);
