// zandrel: the build tool. Dispatches to one command by name.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "tool_util.h"

namespace {

struct tool_command {
    const char *name;              /* as typed after "zandrel" */
    const char *summary;           /* one line for "zandrel --help" */
    int (*run)(int argc, char **argv); /* argv[0] is the command name */
};

const tool_command commands[] = {
    {"build", "make a Perl program and what it needs into one executable", cmd_build},
    {"info", "describe an executable made by build: script, settings, sizes", cmd_info},
    {"pack", "write a launcher copy followed by an archive of the given entries", cmd_pack},
    {"list", "list the entries of the archive at the end of a file", cmd_list},
    {"extract", "write one entry's contents to a file or standard output", cmd_extract},
};

void print_usage(FILE *to) {
    fputs("usage: zandrel COMMAND [ARGS...]\n"
          "       zandrel help [COMMAND]\n"
          "\n"
          "Commands:\n",
          to);
    for (const tool_command &c : commands)
        fprintf(to, "  %-10s %s\n", c.name, c.summary);
    fputs("\n"
          "Run \"zandrel COMMAND --help\" for a command's options.\n"
          "Every failure, usage errors included, writes one line starting with\n"
          "\"zandrel: \" to standard error and exits with status 1.\n",
          to);
}

const tool_command *find_command(const char *name) {
    for (const tool_command &c : commands)
        if (strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

int run_help(const tool_command &c) {
    char help[] = "--help";
    char *argv[] = {const_cast<char *>(c.name), help, nullptr};
    return c.run(2, argv);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        print_usage(stderr);
        return 1;
    }
    const char *first = argv[1];
    if (strcmp(first, "--help") == 0 || strcmp(first, "-h") == 0 || strcmp(first, "help") == 0) {
        if (argc == 2 || strcmp(first, "help") != 0) {
            print_usage(stdout);
            return 0;
        }
        const tool_command *c = find_command(argv[2]);
        if (!c)
            return tool_error("unknown command '%s' (see zandrel --help)", argv[2]);
        return run_help(*c);
    }
    const tool_command *c = find_command(first);
    if (!c)
        return tool_error("unknown command '%s' (see zandrel --help)", first);
    return c->run(argc - 1, argv + 1);
}
