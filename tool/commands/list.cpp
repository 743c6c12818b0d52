// zandrel list: one row per archive entry, in directory order, and a total.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "common/files.h"
#include "common/archive_file.h"
#include "common/names.h"

namespace {

const tool_option list_rows[] = {
    end_of_options("the argument after it is FILE, even when it begins with '-'"),
    help_option(),
};

const command_syntax list_syntax = {
    "list",
    "FILE",
    "Lists the archive at the end of FILE (an executable written by zandrel\n"
    "pack or zandrel build), one row per entry in directory order:\n"
    "\n"
    "  size        the contents' length in bytes\n"
    "  stored      the length of the stored data in bytes\n"
    "  compressed  yes when the data is a zlib stream\n"
    "  scrambled   yes when the contents are scrambled\n"
    "  name        the entry's name; bytes below 0x20, 0x7F and above, the\n"
    "              backslash, and a space at either end are shown as \\xNN,\n"
    "              the form that zandrel extract accepts\n"
    "\n"
    "The last row gives the totals of size and stored and the entry count.\n"
    "An entry whose data block lies outside the archive (a damaged archive)\n"
    "shows '-' in the first four columns; one whose declared size cannot be\n"
    "right (stored data past the archive's end, a stored entry whose two\n"
    "sizes differ, a compressed one claiming more than 1032 times its stored\n"
    "bytes) shows '-' as its size and counts 0 in the total.\n",
    list_rows,
    sizeof list_rows / sizeof list_rows[0],
    "Exit status: 0 when the archive was listed, else 1 after one line on\n"
    "standard error (unreadable file, no archive).\n",
};

/* One listed entry, as printed. */
struct list_row {
    std::string size;
    std::string stored;
    const char *compressed;
    const char *scrambled;
    std::string name;
};

}  // namespace

int cmd_list(int argc, char **argv) {
    const char *file = nullptr;
    if (std::optional<int> stop = read_file_command_line(list_syntax, argc, argv, &file))
        return *stop;

    std::string bytes;
    found_archive found = load_archive(file, &bytes);
    if (!found.archive)
        return 1;

    std::vector<list_row> rows;
    rows.push_back({"size", "stored", "compressed", "scrambled", "name"});
    unsigned long long total_size = 0, total_stored = 0;
    std::string name;
    bfs_iter it;
    for (bfs_iter_begin(&it, found.archive); bfs_iter_more(&it); bfs_iter_next(&it)) {
        name.assign(it.name_len, '\0');
        bfs_iter_name(&it, &name[0]);
        if (!it.file) {
            rows.push_back({"-", "-", "-", "-", escape_name(name)});
            continue;
        }
        /* an entry whose sizes fail the reader's rule has no size to show */
        const bool plausible = bfs_entry_plausible(&it);
        const size_t size = bfs_entity_size(&it);
        const uint32_t stored = bfs_stored_size(&it), flags = bfs_entry_flags(&it);
        total_size += size;
        total_stored += stored;
        rows.push_back({plausible ? std::to_string(size) : "-", std::to_string(stored),
                        (flags & F_COMPRESSED) ? "yes" : "no", (flags & F_SCRAMBLED) ? "yes" : "no",
                        escape_name(name)});
    }
    size_t count = rows.size() - 1;
    rows.push_back({std::to_string(total_size), std::to_string(total_stored), "", "",
                    "(total: " + std::to_string(count) + (count == 1 ? " entry)" : " entries)")});

    size_t w_size = 0, w_stored = 0;
    for (const list_row &r : rows) {
        w_size = std::max(w_size, r.size.size());
        w_stored = std::max(w_stored, r.stored.size());
    }
    std::string out;
    for (const list_row &r : rows) {
        char line[160];
        snprintf(line, sizeof line, "%*s  %*s  %-10s  %-9s  ", (int)w_size, r.size.c_str(), (int)w_stored,
                 r.stored.c_str(), r.compressed, r.scrambled);
        out += line;
        out += r.name;
        out += '\n';
    }
    return write_stdout(out) ? 0 : 1;
}
