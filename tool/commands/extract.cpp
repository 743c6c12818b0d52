// zandrel extract: one entry's contents, to a file or standard output.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "options.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/archive_file.h"
#include "common/names.h"

namespace {

enum extract_option_id { opt_output = 1 };

const tool_option extract_rows[] = {
    with_value(opt_output, 'o', "output", "PATH", "write the contents to PATH"),
    end_of_options("the arguments after it are FILE and NAME"),
    help_option(),
};

const command_syntax extract_syntax = {
    "extract",
    "FILE NAME [-o PATH]",
    "Writes the contents of entry NAME of the archive at the end of FILE to\n"
    "standard output, or with -o to PATH (written under a temporary name in\n"
    "PATH's directory and renamed into place; a PATH that exists and is not a\n"
    "regular file is refused).\n"
    "\n"
    "NAME is given as zandrel list shows it: \\xNN (two hex digits) stands for\n"
    "the byte NN, every other byte for itself, and a backslash must start such\n"
    "an escape (write a backslash in a name as \\x5c). An empty NAME ('')\n"
    "names the entry with the empty name.\n",
    extract_rows,
    sizeof extract_rows / sizeof extract_rows[0],
    "Exit status: 0 when the contents were written, else 1 after one line on\n"
    "standard error (unreadable file, no archive, no such entry, an entry that\n"
    "cannot be extracted, a bad escape, a failed write).\n",
};

}  // namespace

// Checks the command line before FILE is loaded, then finds, checks and unpacks the entry in
// memory. Output begins only after the whole entry has been extracted, so a damaged one leaves
// standard output and PATH untouched.
int cmd_extract(int argc, char **argv) {
    const char *positional[2] = {nullptr, nullptr};
    int npositional = 0;
    const char *output = nullptr;
    std::optional<int> stop = read_command_line(extract_syntax, argc, argv, [&](const parsed_arg &a) {
        if (a.id == opt_output) {
            // A repeated -o replaces the earlier PATH; output stays null without one, which
            // selects standard output at the end.
            output = a.value;
            return true;
        }
        // Keeps the index below within the two slots: a third operand ends the parse.
        if (npositional == 2) {
            tool_error("extract takes FILE and one NAME (see zandrel extract --help)");
            return false;
        }
        positional[npositional++] = a.value;
        return true;
    });
    if (stop)
        return *stop;
    if (npositional < 2)
        return tool_error("extract needs FILE and NAME (see zandrel extract --help)");
    // Null means no -o was given, so only an empty PATH is refused here.
    if (output && !*output)
        return tool_error("option -o needs a non-empty PATH");
    const char *file = positional[0];
    std::string name;
    // For example, a\x5cb becomes the three bytes a, backslash, b.
    if (!unescape_name(positional[1], &name))
        return tool_error("bad escape in entry name '%s': a backslash must start \\xNN", positional[1]);

    std::string bytes;
    found_archive found = load_archive(file, &bytes);
    if (!found.archive)
        return 1;
    bfs_iter it;
    // The length goes along with the pointer, so the empty name can be looked up like others.
    if (!bfs_find(found.archive, name.data(), name.size(), &it))
        return tool_error("'%s' has no entry '%s'", file, escape_name(name).c_str());
    // Must come before the size is used: the buffer below is allocated from it, and a damaged
    // value could ask for far too much memory.
    if (!bfs_entry_plausible(&it))
        return tool_error("cannot extract entry '%s' from '%s': its sizes are damaged", escape_name(name).c_str(),
                          file);
    const size_t size = bfs_entity_size(&it);
    // One byte more than the entry, cut off again by the resize: 5 bytes of contents get a buffer
    // of 6, and an empty entry still gets a buffer of 1.
    std::string contents(size + 1, '\0');
    if (!bfs_extract(&it, &contents[0]))
        return tool_error("cannot extract entry '%s' from '%s': its stored data is damaged",
                          escape_name(name).c_str(), file);
    contents.resize(size);
    if (output)
        return replace_file(output, {contents}, -1) ? 0 : 1;
    return write_stdout(contents) ? 0 : 1;
}
