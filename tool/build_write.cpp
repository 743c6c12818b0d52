/*
 * Passes the entries to write_executable and, with verbose, prints around that call, so a failed
 * write still leaves the listing but no summary.
 */
#include "build_write.h"

#include <cstdio>

#include "executable.h"
#include "tool_util.h"

bool write_build(const std::string &output, const std::string &launcher, const std::vector<bfs_write_entry> &entries,
                 bool verbose, std::chrono::steady_clock::time_point started) {
    size_t bytes_in = 0;
    for (const bfs_write_entry &e : entries) {
        bytes_in += e.data.size();
        if (verbose)
            printf("  %10zu  %s\n", e.data.size(), escape_name(e.name).c_str());
    }
    size_t bytes_out = 0;
    if (!write_executable(output, launcher, entries, bfs_write_options(), &bytes_out))
        return false;
    if (verbose) {
        // A steady clock is unaffected by changes to the system time; the span includes whatever
        // the caller did since started.
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        printf("%s: %zu entries, %zu bytes in, %zu bytes out, %.2f s\n", output.c_str(), entries.size(), bytes_in,
               bytes_out, seconds);
    }
    return true;
}
