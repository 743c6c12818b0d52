#include "common/executable.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <sys/stat.h>

#include "common/errors.h"
#include "common/files.h"

std::string default_launcher_path(const std::string &file_name) {
    std::string dir = running_program_dir();
    if (dir.empty())
        return std::string();
    std::string beside = dir + (dir == "/" ? "" : "/") + file_name;
    // Installed, the tool is PREFIX/bin/zandrel and the launcher
    // PREFIX/lib/zandrel/zandrel-launcher.
    std::string installed = dir + "/../lib/zandrel/" + file_name;
    struct stat st;
    if (stat(beside.c_str(), &st) != 0 && stat(installed.c_str(), &st) == 0)
        return installed;
    return beside;
}

bool sort_entries_by_name(std::vector<bfs_write_entry> *entries, size_t *first, size_t *second) {
    {
        std::map<std::string_view, size_t> seen; /* name => its first place */
        for (size_t i = 0; i < entries->size(); ++i) {
            auto [at, added] = seen.emplace((*entries)[i].name, i);
            if (!added) {
                *first = at->second;
                *second = i;
                return false;
            }
        }
    }
    std::sort(entries->begin(), entries->end(),
              [](const bfs_write_entry &a, const bfs_write_entry &b) { return a.name < b.name; });
    return true;
}

bool write_executable(const std::string &path, const std::string &launcher,
                      const std::vector<bfs_write_entry> &entries, const bfs_write_options &options,
                      size_t *size_out) {
    std::string archive, error;
    if (!bfs_write_archive(entries, options, &archive, &error)) {
        tool_error("cannot lay out the archive: %s", error.c_str());
        return false;
    }
    std::string trailer = bfs_make_trailer(archive);
    if (!replace_file(path, {launcher, archive, trailer}, 0755))
        return false;
    if (size_out)
        *size_out = launcher.size() + archive.size() + trailer.size();
    return true;
}
