#include "build/write.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bfs.h"
#include "build/cache.h"
#include "common/progress.h"
#include "build/report.h"
#include "common/executable.h"
#include "common/md5.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/names.h"
#include "common/parallel.h"
#include "target/elf_needs.h"

namespace {

/* Laid-out archives kept in the cache, the most recent ones. */
const size_t kept_archives = 8;

/* The key of an archive: the MD5 of every entry's name, storage choice and
   content, and of the tool that lays it out. */
std::string archive_key(const std::vector<bfs_write_entry> &entries) {
    // The tool is known by its version and by the file it runs from (its
    // size and change time), which a rebuilt tool changes.
    std::string all = "archive 1 " ZANDREL_VERSION "\n";
    struct stat self;
    if (stat("/proc/self/exe", &self) == 0)
        all += std::to_string(self.st_size) + " " + std::to_string(self.st_ino) + " " +
               std::to_string(self.st_mtim.tv_sec) + "." + std::to_string(self.st_mtim.tv_nsec) + "\n";
    std::vector<std::string> sums(entries.size());
    run_on_every_core(entries.size(), [&](size_t k) { sums[k] = md5_hex(entries[k].data); });
    for (size_t k = 0; k < entries.size(); ++k) {
        const bfs_write_entry &e = entries[k];
        all += md5_hex(e.name) + " " + std::to_string(int(e.store)) + " " + (e.scramble ? "1 " : "0 ") + sums[k] +
               "\n";
    }
    return md5_hex(all);
}

/* Removes all but the newest kept_archives archives from the cache. */
void prune_archives(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::pair<long long, std::string>> found;
    while (struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, "archive-", 8) != 0)
            continue;
        struct stat st;
        std::string path = dir + "/" + e->d_name;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
            found.push_back({(long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, path});
    }
    closedir(d);
    if (found.size() <= kept_archives)
        return;
    std::sort(found.rbegin(), found.rend());
    for (size_t i = kept_archives; i < found.size(); ++i)
        unlink(found[i].second.c_str());
}

/* The number of entries of an archive; 0 when it does not open. */
size_t entry_count(const std::string &archive) {
    bfs a = bfs_open_memory(archive.data(), archive.size());
    size_t n = 0;
    bfs_iter it;
    for (bfs_iter_begin(&it, a); a && bfs_iter_more(&it); bfs_iter_next(&it))
        ++n;
    return n;
}

/* The archive for entries: from the cache, else laid out (with the
   stored forms that ahead made) and kept in the cache by *saving, a thread
   the caller joins. false after an error line. */
bool make_archive(const std::string &cache_dir, store_ahead *ahead, std::vector<bfs_write_entry> &entries,
                  std::string *archive, std::thread *saving) {
    std::string key = cache_dir.empty() ? std::string() : archive_key(entries);
    if (!key.empty() && cache_get(cache_dir, "archive", key, archive)) {
        // A cached archive is used only when it opens and holds as many
        // entries as were asked for.
        if (entry_count(*archive) == entries.size()) {
            utimensat(AT_FDCWD, (cache_dir + "/archive-" + key).c_str(), nullptr, 0);
            if (ahead)
                ahead->cancel();
            return true;
        }
    }
    // What was compressed during the search is taken as it is.
    if (ahead) {
        for (bfs_write_entry &e : entries)
            if (!e.stored_form && e.store != bfs_store::stored)
                e.stored_form = ahead->find(e.data, e.store, e.scramble);
        ahead->cancel();
    }
    progress_show("compressing " + std::to_string(entries.size()) + " entries");
    std::string error;
    archive->clear();
    bfs_write_options options;
    options.for_each = run_on_every_core;
    if (!bfs_write_archive(entries, options, archive, &error)) {
        tool_error("cannot lay out the archive: %s", error.c_str());
        return false;
    }
    if (!key.empty()) {
        // Kept in the cache while the executable is written.
        *saving = std::thread([cache_dir, key, archive] {
            cache_put(cache_dir, "archive", key, *archive);
            prune_archives(cache_dir);
        });
    }
    return true;
}

}  // namespace

bool write_build(const build_request &req, const build_inputs &in, std::vector<bfs_write_entry> &entries,
                 const std::map<std::string, std::string> &reasons, std::chrono::steady_clock::time_point started) {
    size_t bytes_in = 0;
    for (const bfs_write_entry &e : entries)
        bytes_in += e.data.size();
    std::string archive;
    std::thread saving;
    bool ok = make_archive(in.cache_dir, in.ahead.get(), entries, &archive, &saving);
    std::string trailer = ok ? bfs_make_trailer(archive) : std::string();
    if (ok) {
        progress_show("writing " + in.output);
        ok = replace_file(in.output, {in.launcher, archive, trailer}, 0755);
    }
    if (saving.joinable())
        saving.join();
    if (!ok)
        return false;
    size_t bytes_out = in.launcher.size() + archive.size() + trailer.size();

    std::map<std::string, size_t> stored;
    {
        bfs a = bfs_open_memory(archive.data(), archive.size());
        bfs_iter it;
        std::string name;
        for (bfs_iter_begin(&it, a); a && bfs_iter_more(&it); bfs_iter_next(&it)) {
            name.assign(it.name_len, '\0');
            bfs_iter_name(&it, &name[0]);
            stored[name] = bfs_stored_size(&it);
        }
    }
    if (!req.report_file.empty() &&
        !replace_file(req.report_file, {report_json(req, in, entries, reasons, &stored)}, -1))
        return false;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char summary[640];
    int at = snprintf(summary, sizeof summary, "%s: %zu entries, %zu bytes in, %zu bytes out, %.2f s",
                      in.output.c_str(), entries.size(), bytes_in, bytes_out, seconds);
    /* The oldest C library it runs on, from the launcher and every object
       it carries (as zandrel info says it). */
    if (req.target->is_object_entry && at > 0 && (size_t)at < sizeof summary) {
        elf_needs needs;
        elf_read_needs(in.launcher, &needs);
        for (const bfs_write_entry &e : entries)
            if (req.target->is_object_entry(e.name))
                elf_read_needs(e.data, &needs);
        if (!needs.glibc.empty())
            snprintf(summary + at, sizeof summary - (size_t)at, ", runs with glibc %s or newer", needs.glibc.c_str());
    }
    progress_end();
    if (req.verbose) {
        for (const bfs_write_entry &e : entries) {
            auto why = reasons.find(e.name);
            printf("  %10zu %10zu  %s  [%s]\n", e.data.size(), stored.count(e.name) ? stored[e.name] : 0,
                   escape_name(e.name).c_str(), why == reasons.end() ? "" : why->second.c_str());
        }
        printf("%s\n", summary);
        if (req.verbose_level >= 2) {
            for (const auto &[name, where] : in.missing)
                printf("not found: %s (%s)\n", escape_name(name).c_str(), escape_name(where).c_str());
            for (const std::string &name : in.optional)
                printf("optional: %s\n", escape_name(name).c_str());
        }
    } else if (isatty(2)) {
        fprintf(stderr, "zandrel: %s\n", summary);
    }
    return true;
}
