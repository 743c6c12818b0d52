// zandrel pack: a copy of the launcher followed by an archive of the given
// entries and the trailer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bfs_writer.h"
#include "commands.h"
#include "common/executable.h"
#include "target/target.h"
#include "options.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/names.h"

namespace {

enum pack_option_id {
    opt_output = 1,
    opt_launcher,
    opt_text,
    opt_no_hash,
    opt_align0,
    opt_plain_names,
    opt_plain_contents,
    opt_store,
    opt_compress,
};

const tool_option pack_rows[] = {
    operand_help("NAME=FILE",
                 "an entry NAME holding the bytes of FILE; the argument is split at its first '=', so a name cannot "
                 "hold '='. \"=FILE\" gives the empty name; FILE \"-\" reads standard input (at most once). Names "
                 "are taken byte for byte."),
    with_value(opt_output, 'o', "output", "OUT", "the file to write (required)"),
    with_value(opt_launcher, 0, "launcher", "FILE",
               "the executable to copy in front of the archive (any non-empty file); default: zandrel-launcher in "
               "the directory of this zandrel"),
    with_value(opt_text, 0, "text", "NAME=TEXT", "an entry NAME holding TEXT itself"),
    end_of_options("the arguments after it are all NAME=FILE"),
    help_option(),
    heading("For testing archive readers (these make non-standard archives):"),
    flag(opt_no_hash, 0, "no-hash", "no hash table (readers scan the directory)"),
    flag(opt_align0, 0, "align0", "no alignment of directory entries"),
    flag(opt_plain_names, 0, "plain-names", "names stored unscrambled"),
    flag(opt_plain_contents, 0, "plain-contents", "contents stored unscrambled"),
    with_value(opt_store, 0, "store", "NAME", "store entry NAME uncompressed"),
    with_value(opt_compress, 0, "compress", "NAME", "store entry NAME compressed, even when that is larger"),
};

const command_syntax pack_syntax = {
    "pack",
    "-o OUT [--launcher FILE] [OPTIONS] [--] NAME=FILE...",
    "Writes OUT: a copy of the launcher followed by an archive holding exactly\n"
    "the given entries, then the archive's 12-byte trailer. OUT is written under\n"
    "a temporary name in its own directory and renamed into place with mode\n"
    "0755; after a failure nothing new is at OUT.\n"
    "\n"
    "The directory is ordered by hash bucket and by name within a bucket,\n"
    "whatever the order of the arguments, so the same inputs always give the\n"
    "same bytes. Each entry is compressed when that makes it smaller, and\n"
    "every name and entry is scrambled.\n",
    pack_rows,
    sizeof pack_rows / sizeof pack_rows[0],
    "Exit status: 0 when OUT was written, else 1 after one line on standard error.\n",
};

/* The command line of one pack run. Filled by take_pack_arg, read by
   cmd_pack; lives for the run. */
struct pack_request {
    std::string output;                         /* -o OUT */
    std::string launcher;                       /* --launcher FILE; empty = default */
    std::vector<bfs_write_entry> entries;       /* in argument order until sorted */
    std::vector<std::string> entry_args;        /* the argument each entry came from */
    std::vector<std::string> stored_names;      /* --store NAME */
    std::vector<std::string> compressed_names;  /* --compress NAME */
    bfs_write_options options;                  /* --no-hash, --align0, --plain-names */
    bool plain_contents = false;                /* --plain-contents */
    bool stdin_used = false;                    /* an entry already read "-" */
};

/* Splits NAME=VALUE at the first '='. false when there is none. */
bool split_entry(const std::string &arg, std::string *name, std::string *value) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos)
        return false;
    *name = arg.substr(0, eq);
    *value = arg.substr(eq + 1);
    return true;
}

bool add_file_entry(pack_request *req, const std::string &arg) {
    std::string name, file;
    if (!split_entry(arg, &name, &file)) {
        tool_error("'%s' is not NAME=FILE (see zandrel pack --help)", arg.c_str());
        return false;
    }
    if (file.empty()) {
        tool_error("no file given for entry '%s' in '%s'", escape_name(name).c_str(), arg.c_str());
        return false;
    }
    if (file == "-") {
        if (req->stdin_used) {
            tool_error("standard input ('-') can feed only one entry");
            return false;
        }
        req->stdin_used = true;
    }
    bfs_write_entry e;
    e.name = name;
    if (!read_whole_file(file, &e.data))
        return false;
    req->entries.push_back(std::move(e));
    req->entry_args.push_back(arg);
    return true;
}

bool add_text_entry(pack_request *req, const std::string &arg) {
    bfs_write_entry e;
    std::string text;
    if (!split_entry(arg, &e.name, &text)) {
        tool_error("--text '%s' is not NAME=TEXT", arg.c_str());
        return false;
    }
    e.data = text;
    req->entries.push_back(std::move(e));
    req->entry_args.push_back("--text " + arg);
    return true;
}

/* Takes one option or operand into *req; false after an error line. */
bool take_pack_arg(pack_request *req, const parsed_arg &a) {
    switch (a.id) {
    case arg_operand:
        return add_file_entry(req, a.value);
    case opt_output:
        req->output = a.value;
        return true;
    case opt_launcher:
        req->launcher = a.value;
        return true;
    case opt_text:
        return add_text_entry(req, a.value);
    case opt_store:
        req->stored_names.push_back(a.value);
        return true;
    case opt_compress:
        req->compressed_names.push_back(a.value);
        return true;
    case opt_no_hash:
        req->options.hashed = false;
        return true;
    case opt_align0:
        req->options.align_mask = 0;
        return true;
    case opt_plain_names:
        req->options.scramble_names = false;
        return true;
    case opt_plain_contents:
        req->plain_contents = true;
        return true;
    }
    return true;
}

/* Applies --store and --compress to the named entries; false after an error
   line when a name matches no entry or is given both ways. */
bool apply_store_choices(pack_request *req) {
    struct choice {
        const std::vector<std::string> *names;
        bfs_store store;
        const char *option;
    } choices[] = {
        {&req->stored_names, bfs_store::stored, "--store"},
        {&req->compressed_names, bfs_store::compressed, "--compress"},
    };
    for (const choice &c : choices) {
        for (const std::string &name : *c.names) {
            auto it = std::find_if(req->entries.begin(), req->entries.end(),
                                   [&](const bfs_write_entry &e) { return e.name == name; });
            if (it == req->entries.end()) {
                tool_error("%s '%s' names no entry", c.option, escape_name(name).c_str());
                return false;
            }
            if (it->store != bfs_store::automatic && it->store != c.store) {
                tool_error("entry '%s' is given both --store and --compress", escape_name(name).c_str());
                return false;
            }
            it->store = c.store;
        }
    }
    return true;
}

}  // namespace

int cmd_pack(int argc, char **argv) {
    pack_request req;
    if (std::optional<int> stop = read_command_line(pack_syntax, argc, argv,
                                                    [&req](const parsed_arg &a) { return take_pack_arg(&req, a); }))
        return *stop;
    if (req.output.empty())
        return tool_error("pack needs -o OUT (see zandrel pack --help)");

    size_t first = 0, second = 0;
    if (!sort_entries_by_name(&req.entries, &first, &second))
        return tool_error("duplicate entry name '%s' (from '%s' and '%s')",
                          escape_name(req.entries[second].name).c_str(), req.entry_args[first].c_str(),
                          req.entry_args[second].c_str());
    if (!apply_store_choices(&req))
        return 1;
    for (bfs_write_entry &e : req.entries)
        e.scramble = !req.plain_contents;

    std::string launcher_path = req.launcher.empty() ? default_launcher_path(linux_target().launcher_file) : req.launcher;
    if (launcher_path.empty())
        return 1;
    std::string launcher;
    if (!read_whole_file(launcher_path, &launcher))
        return 1;
    if (launcher.empty())
        return tool_error("launcher '%s' is empty", launcher_path.c_str());
    return write_executable(req.output, launcher, req.entries, req.options, nullptr) ? 0 : 1;
}
