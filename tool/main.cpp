// zandrel: the build tool. Dispatches to one command by name.
#include <cstdio>
#include <cstring>
#include <malloc.h>

#include "commands.h"
#include "options.h"
#include "common/errors.h"
#include "zandrel_perl_build.h"

namespace {

// One row serves dispatch, the general help and the manual page, so a command added to the table
// appears in all three.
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
    {"cache", "show what executables keep below their temporary root and the build cache; --clear removes it",
     cmd_cache},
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
          "Run \"zandrel COMMAND --help\" for a command's options, \"zandrel --version\"\n"
          "(or \"zandrel version\") for the version and the Perl it builds for.\n"
          "Every failure, usage errors included, writes one line starting with\n"
          "\"zandrel: \" to standard error and exits with status 1.\n",
          to);
}

// The name must match exactly; unlike long options, commands cannot be shortened. The result
// points into the table above, so it stays valid for the whole run and is not freed.
const tool_command *find_command(const char *name) {
    for (const tool_command &c : commands)
        if (strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

// Gets a command's help by running it as if "COMMAND --help" had been typed, so a command must
// handle --help before it does any work. The array is laid out like main's argv, with the name at
// index 0 and a null at the end.
int run_help(const tool_command &c) {
    // A local array, because argv holds pointers to writable characters and a string literal is
    // not writable.
    char help[] = "--help";
    char *argv[] = {const_cast<char *>(c.name), help, nullptr};
    return c.run(2, argv);
}

/* zandrel(1) in roff, from the same tables that --help prints: made at
   build time ("zandrel --manual-page"). */
int print_manual_page() {
    printf(".TH ZANDREL 1 \"\" \"zandrel %s\" \"User Commands\"\n", ZANDREL_VERSION);
    printf(".SH NAME\nzandrel \\- make a Perl program into one executable that runs without Perl\n");
    printf(".SH SYNOPSIS\n.B zandrel\n.I COMMAND\n[\\fIARGS\\fR...]\n.br\n.B zandrel \\-\\-version\n");
    printf(".SH DESCRIPTION\n.B zandrel build\n"
           "writes an executable that carries a Perl program, every module and shared object it needs, and the "
           "Perl %s interpreter library (%s), so that it runs on a machine without Perl.\n", ZANDREL_PERL_VERSION,
           ZANDREL_PERL_ARCHNAME);
    printf(".PP\nCommands:\n");
    for (const tool_command &c : commands)
        printf(".TP\n.B %s\n%s\n", c.name, c.summary);
    set_help_format(help_format::manual);
    for (const tool_command &c : commands)
        run_help(c);
    printf(".SH EXAMPLES\n"
           ".TP\n.B zandrel build hello.pl\n"
           "writes ./hello, which runs hello.pl where no Perl is installed.\n"
           ".TP\n.B zandrel build \\-x app.pl \\-\\- \\-\\-selftest\n"
           "runs app.pl \\-\\-selftest once at build time and bundles every module that run loaded too "
           "(for programs that load modules by names they compute).\n"
           ".TP\n.B zandrel build \\-M Foo::Plugin \\-a data/config.json app.pl\n"
           "also bundles Foo::Plugin and the file data/config.json, which the program reads with "
           "INC(\"data/config.json\").\n"
           ".TP\n.B zandrel build \\-\\-target win32 tool.pl\n"
           "writes tool.exe for 32-bit Windows.\n"
           ".TP\n.B zandrel info ./hello\n"
           "shows what ./hello holds and what it needs to run.\n");
    printf(".SH ENVIRONMENT\n"
           ".TP\n.B PERL5LIB\n"
           "read by the perl that compiles and traces the program at build time: modules found in its "
           "directories are bundled as if they were given with \\-I. Built executables ignore it.\n"
           ".TP\n.B ZANDREL_OPTS\n"
           "default options of zandrel build, split at blanks (no quoting) and read before the command "
           "line's own: ZANDREL_OPTS=\"-q --no-optional\".\n"
           ".TP\n.B ZANDREL_PRUNE_DAYS\n"
           "read by built executables: what lies unused below their temporary root for that many days is "
           "removed, once a day (30 unless set; 0 never).\n"
           ".TP\n.B XDG_CACHE_HOME\n"
           "where the build cache lives (zandrel below it; else ~/.cache/zandrel).\n"
           ".TP\n.B ZANDREL_WIN32_PERL\n"
           "the Windows Perl's prefix for \\-\\-target win32 (else the one installed beside the tool).\n"
           ".TP\n.B TMPDIR\n"
           "where the trace run (\\-x) and built executables keep their temporary files (else /tmp).\n");
    printf(".SH EXIT STATUS\n0 on success; 1 after one line starting with \"zandrel: \" on standard error.\n"
           ".SH FILES\n.TP\n.I $XDG_CACHE_HOME/zandrel\n"
           "the build cache (else ~/.cache/zandrel), private to the user; safe to remove.\n"
           ".TP\n.I PREFIX/lib/zandrel/zandrel-launcher\n"
           "the launcher that every executable starts with (beside it, for \\-\\-target win32, "
           "zandrel-launcher.exe and the Windows Perl in win32-perl/).\n"
           ".TP\n.I $TMPDIR/zdr-UID/\n"
           "where built executables keep the interpreter library and the files they need on disk.\n");
    printf(".SH SEE ALSO\nperl(1), perlrun(1), perlmodlib(1)\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    /* A build holds many buffers of a module's size or an archive's, made
       and dropped on several threads: from 1 MiB on each is a mapping of
       its own, given back when it is freed, so that the tool's memory
       follows what it holds (otherwise the threshold grows with the first
       large buffer freed, and later ones stay in the threads' arenas). */
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    if (argc < 2) {
        print_usage(stderr);
        return 1;
    }
    const char *first = argv[1];
    if (strcmp(first, "--version") == 0 || strcmp(first, "version") == 0) {
        printf("zandrel %s (builds programs for Perl %s, %s)\n", ZANDREL_VERSION, ZANDREL_PERL_VERSION,
               ZANDREL_PERL_ARCHNAME);
        return 0;
    }
    if (strcmp(first, "--manual-page") == 0)
        return print_manual_page();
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
