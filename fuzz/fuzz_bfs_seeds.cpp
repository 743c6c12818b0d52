// Writes the fuzzer's seed corpus into the directory given as argument:
// archives from the real writer in each layout variant, each once bare, once
// followed by its trailer, and once as a whole file (a few bytes standing in
// for the launcher, the archive, its trailer).
#include <stdio.h>

#include <string>
#include <vector>

#include "bfs_writer.h"
#include "bfs_names.h"

namespace {

bool write_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::vector<bfs_write_entry> seed_entries(int variant) {
    std::vector<bfs_write_entry> e;
    if (variant == 0) return e; /* an archive with no entries */
    const bool scramble = variant & 1;
    e.push_back({BFS_NAME_SCRIPTNAME, "main.pl", bfs_store::stored, scramble});
    e.push_back({"main.pl", "print \"hi\\n\";\n" + std::string(300, '#'), bfs_store::automatic, scramble});
    e.push_back({BFS_NAME_SETUP, std::string(200, 's'), bfs_store::compressed, scramble});
    e.push_back({BFS_NAME_LIBRARY_MD5, "0123456789abcdef0123456789abcdef", bfs_store::stored, scramble});
    e.push_back({"", "", bfs_store::stored, scramble});
    e.push_back({"\xe9", "high byte", bfs_store::automatic, scramble});
    e.push_back({BFS_NAME_CLEAN, "", bfs_store::compressed, scramble});
    for (int k = 0; k < variant; ++k) e.push_back({"lib/M" + std::to_string(k) + ".pm", std::string(k, 'm')});
    return e;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    int n = 0;
    for (int variant = 0; variant < 6; ++variant)
        for (int layout = 0; layout < 8; ++layout) {
            bfs_write_options opts;
            opts.hashed = layout & 1;
            opts.scramble_names = layout & 2;
            opts.align_mask = (layout & 4) ? 3 : 0;
            std::string archive, error;
            if (!bfs_write_archive(seed_entries(variant), opts, &archive, &error)) {
                fprintf(stderr, "fuzz_bfs_seeds: %s\n", error.c_str());
                return 1;
            }
            const std::string base = std::string(argv[1]) + "/seed-" + std::to_string(n++);
            const std::string trailer = bfs_make_trailer(archive);
            if (!write_file(base, archive) || !write_file(base + "-t", archive + trailer) ||
                !write_file(base + "-f", "\x7f" "ELF" + archive + trailer)) {
                fprintf(stderr, "fuzz_bfs_seeds: cannot write %s\n", base.c_str());
                return 1;
            }
        }
    return 0;
}
