// zandrel build: a Perl program and everything it needs in one executable.
// The steps, in the order the data flows through them, each in the file of
// this directory named for it:
//
//   command_line   the options and the request they make (build_request),
//                  with the target it is made for (target/target.h)
//   gather         the scripts (their #! switches: shebang), the launcher
//                  and what goes in: the tracer (trace), Module::ScanDeps
//                  (scandeps) and the libraries the shared objects link
//                  (shared_libs), then the files' bytes (read ahead and
//                  compressed beside: ahead) and the modules' tree on disk
//                  (lib_tree, with the rules for run-time readers: rules)
//   plan           the entries under their names, with the setup code
//                  (setup_code) and the report entry (report)
//   write          the executable, the report, the build cache (cache)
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
