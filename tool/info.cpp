// zandrel info: what an executable made by `zandrel build` carries.
#include <cstdio>
#include <cstring>
#include <string>

#include "build_lib_tree.h"
#include "commands.h"
#include "options.h"
#include "tool_util.h"
#include "bfs_names.h"
#include "zandrel_perl_build.h"

namespace {

const tool_option info_rows[] = {
    end_of_options("the argument after it is FILE, even when it begins with '-'"),
    help_option(),
};

const command_syntax info_syntax = {
    "info",
    "FILE",
    "Describes the archive at the end of FILE: the script's name and size,\n"
    "the launch settings, whether the interpreter library is bundled, and the\n"
    "number and sizes of the entries by kind (modules and shared objects\n"
    "under \"lib/\", libraries under \"shlib/\", data files).\n",
    info_rows,
    sizeof info_rows / sizeof info_rows[0],
    "Exit status: 0, or 1 after one line on standard error.\n",
};

/* One entry's content; false when absent or not extractable. */
bool entry_text(bfs archive, const std::string &name, std::string *out) {
    bfs_iter it;
    if (!bfs_find(archive, name.data(), name.size(), &it))
        return false;
    out->assign(bfs_entity_size(&it), '\0');
    return out->empty() || bfs_extract(&it, &(*out)[0]) != nullptr;
}

// Only presence is asked for, so no iterator is passed and nothing is extracted; an entry whose
// data cannot be extracted still counts as present.
bool has_entry(bfs archive, const char *name) { return bfs_find(archive, name, strlen(name), nullptr) != 0; }

/* Entries counted by kind. */
struct kind_count {
    const char *label;          /* as printed */
    unsigned long long count;   /* entries */
    unsigned long long size;    /* their extracted bytes */
    unsigned long long stored;  /* their stored bytes */
};

}  // namespace

int cmd_info(int argc, char **argv) {
    const char *file = nullptr;
    if (std::optional<int> stop = read_file_command_line(info_syntax, argc, argv, &file))
        return *stop;

    std::string bytes;
    found_archive found = load_archive(file, &bytes);
    if (!found.archive)
        return 1;
    bfs a = found.archive;

    std::string script_name, script, text;
    bool named = entry_text(a, BFS_NAME_SCRIPTNAME, &script_name);
    bool has_script = named && entry_text(a, script_name, &script);

    kind_count kinds[] = {
        {"modules and XS objects (lib/)", 0, 0, 0},
        {"shared libraries (shlib/)", 0, 0, 0},
        {"interpreter library", 0, 0, 0},
        {"settings and setup (*)", 0, 0, 0},
        {"script and data files", 0, 0, 0},
    };
    unsigned long long entries = 0;
    std::string name;
    bfs_iter it;
    for (bfs_iter_begin(&it, a); bfs_iter_more(&it); bfs_iter_next(&it)) {
        ++entries;
        name.assign(it.name_len, '\0');
        bfs_iter_name(&it, &name[0]);
        kind_count *k = &kinds[4];
        if (name.compare(0, 4, "lib/") == 0)
            k = &kinds[0];
        else if (name.compare(0, 6, "shlib/") == 0)
            k = &kinds[1];
        else if (name == BFS_NAME_LIBRARY || name == BFS_NAME_LIBRARY_MD5)
            k = &kinds[2];
        else if (!name.empty() && name[0] == '*')
            k = &kinds[3];
        k->count++;
        k->size += bfs_entity_size(&it);
        k->stored += bfs_stored_size(&it);
    }

    printf("file:          %s (%zu bytes; launcher %zu, archive %zu)\n", file, bytes.size(), found.offset,
           found.size);
    if (has_script)
        printf("script:        %s (%zu bytes)\n", escape_name(script_name).c_str(), script.size());
    else if (named)
        printf("script:        %s (missing)\n", escape_name(script_name).c_str());
    else
        printf("script:        none (no " BFS_NAME_SCRIPTNAME ")\n");
    printf("entries:       %llu\n", entries);
    std::string md5;
    if (has_entry(a, BFS_NAME_LIBRARY)) {
        bfs_find(a, BFS_NAME_LIBRARY, BFS_NAME_LEN(BFS_NAME_LIBRARY), &it);
        bool has_md5 = entry_text(a, BFS_NAME_LIBRARY_MD5, &md5);
        printf("interpreter:   bundled (" BFS_NAME_LIBRARY ", %u bytes, md5 %s)\n", bfs_entity_size(&it),
               has_md5 ? md5.c_str() : "missing");
    } else {
        printf("interpreter:   not bundled (uses the system's " ZANDREL_LIBPERL_NAME ")\n");
    }
    printf("clean:         %s\n", has_entry(a, BFS_NAME_CLEAN) ? "yes" : "no");
    printf("taint:         %s\n", has_entry(a, BFS_NAME_TAINT) ? "yes" : "no");
    if (entry_text(a, BFS_NAME_TMPDIR, &text))
        printf("tmpdir:        %s\n", escape_name(text).c_str());
    else
        printf("tmpdir:        (the system's)\n");
    if (entry_text(a, BFS_NAME_DEBUG, &text))
        printf("debug:         yes (options \"%s\")\n", escape_name(text).c_str());
    else
        printf("debug:         no\n");
    printf("data section:  %s\n", has_entry(a, BFS_NAME_DATA) ? "yes" : "no");
    std::vector<std::string> tree = {"no"};
    if (entry_text(a, BFS_NAME_TREE, &text))
        tree = describe_lib_tree_table(text);
    for (size_t i = 0; i < tree.size(); ++i)
        printf("%s%s\n", i ? "               " : "module tree:   ", tree[i].c_str());
    for (const kind_count &k : kinds)
        printf("%-31s %llu entries, %llu bytes (%llu stored)\n", (std::string(k.label) + ":").c_str(), k.count,
               k.size, k.stored);
    return 0;
}
