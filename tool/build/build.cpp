// zandrel build: a Perl program and everything it needs in one executable,
// in three steps after reading the command line (build_command_line.h):
// gathering what goes in (build_gather.h), planning the entries
// (build_plan.h) and writing the executable with its report
// (build_write.h).
#include <chrono>

#include "build/command_line.h"
#include "build/gather.h"
#include "build/plan.h"
#include "build/write.h"
#include "commands.h"

int cmd_build(int argc, char **argv) {
    auto started = std::chrono::steady_clock::now();
    build_request req;
    if (std::optional<int> stop = read_build_command_line(argc, argv, &req))
        return *stop;
    build_inputs in;
    if (!gather_inputs(req, &in))
        return 1;
    std::vector<bfs_write_entry> entries;
    std::map<std::string, std::string> reasons;
    if (!plan_entries(req, &in, &entries, &reasons))
        return 1;
    if (!req.min_glibc.empty() && req.target->warn_newer_c_library)
        req.target->warn_newer_c_library(req.min_glibc, in.launcher, entries);
    return write_build(req, in, entries, reasons, started) ? 0 : 1;
}
