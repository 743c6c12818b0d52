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
#include <cstdlib>
#include <string>
#include <vector>

#include "build/command_line.h"
#include "build/gather.h"
#include "build/plan.h"
#include "build/write.h"
#include "commands.h"

namespace {

/* argv with the words of $ZANDREL_OPTS (default options, split at blanks;
   no quoting) after the command's name, so that the command line's own
   options, which come later, win where they repeat a single value. */
std::vector<std::string> with_default_options(int argc, char **argv) {
    std::vector<std::string> args;
    if (argc > 0)
        args.push_back(argv[0]);
    if (const char *opts = getenv("ZANDREL_OPTS")) {
        std::string word;
        for (const char *p = opts;; ++p) {
            if (*p == '\0' || *p == ' ' || *p == '\t' || *p == '\n') {
                if (!word.empty())
                    args.push_back(word);
                word.clear();
                if (*p == '\0')
                    break;
            } else {
                word += *p;
            }
        }
    }
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    return args;
}

}  // namespace

int cmd_build(int argc, char **argv) {
    auto started = std::chrono::steady_clock::now();
    std::vector<std::string> args = with_default_options(argc, argv);
    std::vector<char *> arg_ptrs;
    for (std::string &a : args)
        arg_ptrs.push_back(&a[0]);
    arg_ptrs.push_back(nullptr);
    build_request req;
    if (std::optional<int> stop = read_build_command_line((int)args.size(), arg_ptrs.data(), &req))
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
