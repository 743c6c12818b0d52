// zandrel info: what an executable made by `zandrel build` carries.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "build/lib_tree.h"
#include "commands.h"
#include "target/elf_needs.h"
#include "target/target.h"
#include "build/report.h"
#include "options.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/archive_file.h"
#include "common/names.h"
#include "bfs_names.h"
#include "zandrel_perl_build.h"

namespace {

enum info_option_id { opt_json = 1 };

const tool_option info_rows[] = {
    flag(opt_json, 0, "json",
         "write JSON instead: the file, every entry with its size and stored size, and the build report that "
         "the executable carries (null when it has none)"),
    end_of_options("the argument after it is FILE, even when it begins with '-'"),
    help_option(),
};

const command_syntax info_syntax = {
    "info",
    "FILE",
    "Describes the archive at the end of FILE: the script's name and size,\n"
    "the launch settings, whether the interpreter library is bundled, and the\n"
    "number and sizes of the entries by kind (modules and shared objects\n"
    "under \"lib/\", libraries under \"shlib/\", data files); with --json,\n"
    "every entry and the build report that `zandrel build` stored in it.\n",
    info_rows,
    sizeof info_rows / sizeof info_rows[0],
    "Exit status: 0, or 1 after one line on standard error.\n",
};

/* One entry's content; false when absent or not extractable. The size is
   the reader's checked one; the byte beyond it lets an empty or implausible
   entry go to bfs_extract too, which decides. */
bool entry_text(bfs archive, const std::string &name, std::string *out) {
    bfs_iter it;
    if (!bfs_find(archive, name.data(), name.size(), &it))
        return false;
    const size_t size = bfs_entity_size(&it);
    out->assign(size + 1, '\0');
    const bool ok = bfs_extract(&it, &(*out)[0]) != nullptr;
    out->resize(ok ? size : 0);
    return ok;
}

bool has_entry(bfs archive, const char *name) { return bfs_find(archive, name, strlen(name), nullptr) != 0; }

/* Entries counted by kind. */
struct kind_count {
    const char *label;          /* as printed */
    unsigned long long count;   /* entries */
    unsigned long long size;    /* their extracted bytes */
    unsigned long long stored;  /* their stored bytes */
};

/* The launcher in front of the archive, read for its ELF headers; empty
   when it cannot be read or is implausibly large for a launcher. */
std::string launcher_part(const char *file, size_t length) {
    const size_t most = 64u << 20;
    std::string out;
    if (length > most) return out;
    std::ifstream in(file, std::ios::binary);
    out.resize(length);
    if (!in.read(&out[0], (std::streamsize)length)) out.clear();
    return out;
}

/* What the executable needs on its target: the launcher's own needs and
   those of every object it carries (the interpreter library, shared objects,
   libraries), less the libraries it carries itself. */
elf_needs target_needs(std::string_view launcher, bfs archive) {
    const build_target &target = linux_target();
    elf_needs needs;
    elf_read_needs(launcher, &needs);
    std::set<std::string> carried;
    std::string name, data;
    bfs_iter it;
    for (bfs_iter_begin(&it, archive); bfs_iter_more(&it); bfs_iter_next(&it)) {
        name.assign(it.name_len, '\0');
        bfs_iter_name(&it, &name[0]);
        if (!target.is_object_entry(name)) continue;
        data.assign(bfs_entity_size(&it), '\0');
        if (!data.empty() && bfs_extract(&it, &data[0])) elf_read_needs(data, &needs);
        if (name.compare(0, 6, "shlib/") == 0) carried.insert(name.substr(6));
        if (name == BFS_NAME_LIBRARY) carried.insert(target.library_name);
    }
    for (const std::string &c : carried) needs.libraries.erase(c);
    return needs;
}

/* The system a launcher that is a Windows image (PE) runs on ("32-bit
   Windows"), or empty for any other file. */
std::string windows_image_system(std::string_view launcher) {
    if (launcher.size() < 0x40 || launcher.compare(0, 2, "MZ") != 0)
        return std::string();
    const unsigned char *b = reinterpret_cast<const unsigned char *>(launcher.data());
    size_t pe = b[0x3c] | b[0x3d] << 8 | b[0x3e] << 16 | (size_t)b[0x3f] << 24;
    if (pe > launcher.size() - 6 || launcher.compare(pe, 4, std::string_view("PE\0\0", 4)) != 0)
        return std::string();
    unsigned machine = b[pe + 4] | b[pe + 5] << 8;
    if (machine == 0x14c)
        return "32-bit Windows (i386)";
    if (machine == 0x8664)
        return "64-bit Windows (x86-64)";
    return "Windows";
}

/* info --json: the file, its entries, and its build report as stored
   (null when there is none, or when it is not JSON: an archive made by hand
   may carry anything under that name). */
int print_json(const char *file, const found_archive &found) {
    bfs a = found.archive;
    json_value listed = json_value::array();
    std::string name;
    bfs_iter it;
    for (bfs_iter_begin(&it, a); bfs_iter_more(&it); bfs_iter_next(&it)) {
        name.assign(it.name_len, '\0');
        bfs_iter_name(&it, &name[0]);
        listed.push_back({{"name", name}, {"size", bfs_entity_size(&it)}, {"stored", bfs_stored_size(&it)}});
    }
    std::string report;
    const bool has_report = entry_text(a, BFS_NAME_REPORT, &report);
    std::map<std::string, std::string> verbatim;
    if (has_report && !json_value::accept(report))
        report = with_stray_bytes_escaped(report);
    if (has_report && json_value::accept(report)) {
        while (report.back() == '\n')
            report.pop_back();
        verbatim["report"] = report;
    } else if (has_report) {
        tool_note("the build report in '%s' is not JSON; \"report\" is null", escape_name(file).c_str());
    }
    const json_value doc = {
        {"file", file},
        {"size", found.file_size},
        {"launcher_size", found.offset},
        {"entries", listed},
        {"report", nullptr},
    };
    return write_stdout(json_text(doc, verbatim)) ? 0 : 1;
}

}  // namespace

int cmd_info(int argc, char **argv) {
    const char *file = nullptr;
    bool json = false;
    std::optional<int> stop = read_command_line(info_syntax, argc, argv, [&](const parsed_arg &arg) {
        if (arg.id == opt_json) {
            json = true;
            return true;
        }
        if (file) {
            tool_error("info takes one FILE (see zandrel info --help)");
            return false;
        }
        file = arg.value;
        return true;
    });
    if (stop)
        return *stop;
    if (!file)
        return tool_error("info needs a FILE (see zandrel info --help)");

    std::string bytes;
    found_archive found = load_archive(file, &bytes);
    if (!found.archive)
        return 1;
    if (json)
        return print_json(file, found);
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

    printf("file:          %s (%zu bytes; launcher %zu, archive %zu)\n", file, found.file_size, found.offset,
           a.size());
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
        printf("interpreter:   bundled (" BFS_NAME_LIBRARY ", %zu bytes, md5 %s)\n", bfs_entity_size(&it),
               has_md5 ? md5.c_str() : "missing");
    } else {
        printf("interpreter:   not bundled (uses the system's " ZANDREL_LIBPERL_NAME ")\n");
    }
    if (entry_text(a, BFS_NAME_PERL, &text))
        printf("perl:          %s\n", escape_name(text).c_str());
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
    std::string launcher = launcher_part(file, found.offset);
    elf_needs needs = target_needs(launcher, a);
    std::string windows = windows_image_system(launcher);
    if (!windows.empty())
        printf("target:        %s, a console program\n", windows.c_str());
    if (needs.objects) {
        printf("target:        %s, C library (glibc) %s or newer\n", needs.machine.c_str(),
               needs.glibc.empty() ? "of any version" : needs.glibc.c_str());
        std::string libs;
        for (const std::string &l : needs.libraries) libs += (libs.empty() ? "" : " ") + l;
        printf("needs:         %s\n", libs.empty() ? "nothing beyond the C library" : libs.c_str());
    }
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
