/*
 * Runs Module::ScanDeps in a child perl and reads back what it found. run_scandeps writes the
 * embedded Perl program into the scratch directory, which must exist by then, hands the request
 * over in ZANDREL_SCAN_* environment variables and waits for the child. The findings come back
 * through a file, not a pipe: parse_scan_report sorts its tab-separated lines into the lists of
 * scandeps_report by their first field.
 */
#include "build/scandeps.h"

#include <fcntl.h>

#include "build/code_scan.h"
#include "common/child_process.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/text.h"
#include "zd_perl_scandeps.h"

namespace {

/* Reads the report; false after an error line. */
bool parse_scan_report(const std::string &path, scandeps_report *out) {
    std::string text;
    if (!read_whole_file(path, &text))
        return false;
    // Taken as installed until a "none" line says otherwise, so an empty report means that nothing
    // was found.
    out->installed = true;
    for (const std::string &line : split_text(text, '\n')) {
        if (line.empty())
            continue;
        // The field count is part of each match, so a path with a tab in it is refused as an
        // unexpected line. A note may hold tabs: its text is cut from the whole line, after the
        // five characters of "note" and its tab.
        std::vector<std::string> f = split_text(line, '\t');
        if (f[0] == "inc" && f.size() == 2)
            out->inc.push_back(f[1]);
        else if (f[0] == "file" && f.size() == 3)
            out->files.push_back({f[1], f[2], "scandeps", ""});
        else if (f[0] == "uses" && f.size() == 3)
            out->uses.push_back({f[1], f[2]});
        else if (f[0] == "none" && f.size() == 1)
            out->installed = false;
        else if (f[0] == "note" && f.size() >= 2)
            out->notes.push_back(line.substr(5));
        else {
            tool_error("unexpected line in Module::ScanDeps's report: %s", line.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

bool run_scandeps(const scandeps_request &req, scandeps_report *out) {
    std::string program = req.scratch + "/zandrel_scandeps.pl";
    // These names also stand in scratch_file_names in trace.cpp; a file not listed there would
    // outlive the build and keep its directory from being removed.
    std::string report = req.scratch + (req.again ? "/report-scan-again" : "/report-scan");
    if (!replace_file(program,
                      {with_code_scan(std::string(reinterpret_cast<const char *>(zd_perl_scandeps), zd_perl_scandeps_len))},
                      0600))
        return false;
    owned_fd in(open_null(O_RDONLY)), quiet(open_null(O_WRONLY));
    if (in.fd < 0 || quiet.fd < 0)
        return false;
    child_program perl;
    perl.argv = req.perl;
    for (const std::string &d : req.lib_dirs)
        perl.argv.push_back("-I" + d);
    perl.argv.push_back(program);
    perl.env = {
        "ZANDREL_SCAN_SCRIPT=" + req.script,
        "ZANDREL_SCAN_OUT=" + report,
        "ZANDREL_SCAN_JOBS=" + std::to_string(req.jobs),
    };
    // Set even when inc is empty, which keeps "search nothing" distinct from "use perl's own
    // @INC".
    if (req.exact_inc)
        perl.env.push_back("ZANDREL_SCAN_INC=" + join_lines(req.inc));
    if (!req.cache_dir.empty())
        perl.env.push_back("ZANDREL_SCAN_CACHE=" + req.cache_dir);
    // Module::ScanDeps evaluates nothing of the program, but it talks: its
    // remarks on standard error are not the program's and are dropped.
    perl.stdin_fd = in.fd;
    perl.stdout_fd = quiet.fd;
    perl.stderr_fd = quiet.fd;
    int status = run_child(perl);
    if (status < 0)
        return false;
    if (status != 0) {
        tool_error("Module::ScanDeps's run on '%s' failed (exit status %d); --no-scandeps builds without it",
                   req.script.c_str(), status);
        return false;
    }
    return parse_scan_report(report, out);
}
