/*
 * Runs the script under a perl that has the tracer module loaded, either compiling it only or
 * running it, and turns the tracer's report into a trace_report. scratch_dir::make comes first,
 * since run_trace writes the tracer, the messages and the reports into that directory. The
 * directory is removed by the destructor or, on a fatal signal, by on_fatal_signal, which works
 * from static copies of the paths. Both ways rely on scratch_file_names listing every file that
 * can be there.
 */
#include "build/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "build/code_scan.h"
#include "build/rules.h"
#include "common/progress.h"
#include "common/child_process.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/text.h"

namespace {

/* The names of the files the tracer's runs write into the scratch
   directory: the tracer itself, its reports, perl's messages. */
const char tracer_file[] = "zandrel_trace.pm";
// The two modes write separate reports, so neither overwrites the other.
const char check_report_file[] = "report-check";
const char run_report_file[] = "report-run";
const char messages_file[] = "messages";
const char children_file[] = "children";

/* The scratch directory that a signal removes: its path and the paths of
   every file that may lie in it, made before any signal can need them. */
const size_t max_scratch_path = 4096;
// Plain arrays, because a signal handler must not allocate or read a std::string that may be half
// changed.
char signal_dir[max_scratch_path];
char signal_files[64][max_scratch_path];
size_t signal_file_count = 0;
volatile sig_atomic_t signal_armed = 0;

/* Removes the scratch directory and ends the tool by the same signal.
   Only async-signal-safe calls. */
void on_fatal_signal(int sig) {
    if (signal_armed) {
        // The files go first: rmdir removes only an empty directory. Names that were never created
        // just fail to unlink.
        for (size_t i = 0; i < signal_file_count; ++i)
            unlink(signal_files[i]);
        rmdir(signal_dir);
    }
    // With the default action back in place, the raised signal ends the process once the handler
    // returns, and the parent sees a death by that signal, not an ordinary exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

/* Reads the tracer's report; false after an error line. */
bool parse_report(const std::string &path, trace_report *out) {
    std::string text;
    if (!read_whole_file(path, &text))
        return false;
    for (const std::string &line : split_text(text, '\n')) {
        if (line.empty())
            continue;
        std::vector<std::string> f = split_text(line, '\t');
        const std::string &key = f[0];
        if (key == "perl" && f.size() == 2) {
            out->perl_version = f[1];
        } else if (key == "dlext" && f.size() == 2) {
            out->dlext = f[1];
        } else if (key == "xsloader" && f.size() == 2) {
            out->xsloader_version = f[1];
        } else if (key == "edge" && f.size() == 3) {
            out->edges.push_back({f[1], f[2]});
        } else if (key == "optional" && f.size() == 3) {
            out->optional_edges.push_back({f[1], f[2]});
        } else if (key == "loader" && f.size() == 4) {
            out->loads.push_back({f[1], f[2], f[3]});
        } else if (key == "missing" && f.size() == 3) {
            out->missing.push_back({f[1], f[2]});
        } else if (key == "inc" && f.size() == 2) {
            out->inc.push_back(f[1]);
        } else if (key == "file" && (f.size() == 4 || f.size() == 5)) {
            // The fifth field is optional and is stored as an empty string when absent.
            out->files.push_back({f[1], f[2], f[3], f.size() == 5 ? f[4] : std::string()});
        } else if (key == "data" && f.size() == 4) {
            out->has_data = true;
            out->data_package = f[1];
            out->data_offset = strtoull(f[2].c_str(), nullptr, 10);
            out->data_utf8 = f[3] == "1";
        } else if (key == "error" && f.size() >= 2) {
            // Cut from the line and not taken from f[1], so that tabs inside the message survive;
            // 6 is the length of "error" and its tab.
            out->errors.push_back(line.substr(6));
        } else if (key == "note" && f.size() >= 2) {
            out->notes.push_back(line.substr(5));
        } else {
            tool_error("unexpected line in the tracer's report: %s", line.c_str());
            return false;
        }
    }
    // Every usable report names perl's version, so an empty file is caught here.
    if (out->perl_version.empty()) {
        tool_error("the tracer's report is incomplete");
        return false;
    }
    return true;
}

/* Copies perl's standard error to ours, without its "syntax OK" line, and
   with the scratch directory, should a message name it, as "(tracer)". */
void pass_on_messages(const std::string &path, const std::string &scratch, bool drop_syntax_ok) {
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    // Messages are only for display, so a file that cannot be opened is passed over.
    if (!f)
        return;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    std::string kept;
    for (const std::string &line : split_text(text, '\n')) {
        // " syntax OK" is 10 characters long and something must stand before it: "x.pl syntax OK"
        // is dropped, while the bare ending is kept.
        if (drop_syntax_ok && line.size() > 10 && line.compare(line.size() - 10, 10, " syntax OK") == 0)
            continue;
        if (line.empty())
            continue;
        std::string shown = line;
        // Ends because "(tracer)" does not contain the directory's absolute path. scratch must not
        // be empty: an empty string would be found again without end.
        for (size_t at; (at = shown.find(scratch)) != std::string::npos;)
            shown.replace(at, scratch.size(), "(tracer)");
        kept += shown + "\n";
    }
    progress_end();
    fputs(kept.c_str(), stderr);
}

/* perl's command line and environment for one tracer run. */
child_program tracer_program(const trace_request &req, const std::string &report) {
    child_program p;
    p.argv = req.perl;
    if (req.taint)
        p.argv.push_back("-T");
    // The scratch directory comes before the library directories, so that -M finds this tracer and
    // not a file of the same name in one of them.
    p.argv.push_back("-I" + req.scratch);
    for (const std::string &d : req.lib_dirs)
        p.argv.push_back("-I" + d);
    p.argv.push_back("-Mzandrel_trace");
    if (!req.run)
        p.argv.push_back("-c");
    // Ends perl's own switches, so that a script whose name begins with "-" is still taken as the
    // script.
    p.argv.push_back("--");
    p.argv.push_back(req.script);
    if (req.run)
        p.argv.insert(p.argv.end(), req.run_args.begin(), req.run_args.end());
    p.env = {
        "ZANDREL_TRACE_OUT=" + report,
        std::string("ZANDREL_TRACE_MODE=") + (req.run ? "run" : "check"),
        "ZANDREL_TRACE_MODULES=" + join_lines(req.modules),
        "ZANDREL_TRACE_FILES=" + join_lines(req.extra_files),
        "ZANDREL_TRACE_OWN=" + join_lines(own_code_dirs(req.script, req.lib_dirs)),
        "ZANDREL_TRACE_OWN_DIRS=" + join_lines(req.lib_dirs),
        std::string("ZANDREL_TRACE_RULE_NOTES=") + (req.loader_notes ? "1" : "0"),
    };
    if (req.run)
        p.env.push_back("ZANDREL_TRACE_CHILDREN=" + req.scratch + "/" + children_file);
    return p;
}

}  // namespace

bool run_trace(const trace_request &req, trace_report *out) {
    std::string tracer = req.scratch + "/" + tracer_file;
    std::string report = req.scratch + "/" + (req.run ? run_report_file : check_report_file);
    std::string messages = req.scratch + "/" + messages_file;
    // Written anew at each call, since its text depends on the request's loader rules.
    if (!replace_file(tracer, {with_code_scan(tracer_text_with(req.loader_rules))}, 0600))
        return false;
    child_program perl = tracer_program(req, report);
    // Removes what an earlier run left, so that it is not mixed with this one's; usually there is
    // nothing to remove.
    if (req.run)
        unlink((req.scratch + "/" + children_file).c_str());

    // Compiling reads nothing from the terminal: a BEGIN block that reads
    // standard input sees its end. perl's messages are collected (to drop
    // its "syntax OK"), and what the program prints goes to our standard
    // error. The trace run is the program's own run.
    owned_fd in, err;
    // The descriptors are declared outside this block because they must stay open until run_child
    // has returned.
    if (!req.run) {
        if ((in.fd = open_null(O_RDONLY)) < 0)
            return false;
        err.fd = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err.fd < 0) {
            tool_error("cannot create '%s': %s", messages.c_str(), strerror(errno));
            return false;
        }
        perl.stdin_fd = in.fd;
        perl.stdout_fd = 2;
        perl.stderr_fd = err.fd;
    }
    int status = run_child(perl);
    if (status < 0) {
        // With run_may_fail the function still returns false here, but adds no error line.
        if (req.run && !req.run_may_fail)
            tool_error("the trace run (-x) of '%s' did not end normally; --trace-run-may-fail builds anyway",
                       req.script.c_str());
        return false;
    }
    if (!req.run) {
        // Comes before the status check, so that perl's messages stand above the error line that
        // refers to them.
        pass_on_messages(messages, req.scratch, status == 0);
        if (status != 0) {
            tool_error("'%s' does not compile (perl's messages above)", req.script.c_str());
            return false;
        }
    }
    // With run_may_fail a nonzero status goes on to the report, so what the program loaded before
    // it failed still counts.
    if (req.run && status != 0 && !req.run_may_fail) {
        tool_error("the trace run (-x) of '%s' failed with exit status %d; --trace-run-may-fail builds anyway",
                   req.script.c_str(), status);
        return false;
    }
    if (access(report.c_str(), F_OK) != 0) {
        if (req.run)
            tool_error("the program ended during the trace run (-x) without running its END blocks; "
                       "nothing was added from the run");
        else
            tool_error("perl compiled '%s' but the tracer wrote no report", req.script.c_str());
        return false;
    }
    return parse_report(report, out);
}

// A file that any step writes into the scratch directory must be listed here, or rmdir finds the
// directory not empty and leaves it. The last three belong to run_scandeps. signal_files has room
// for 64 names.
const char *const scratch_file_names[] = {
    tracer_file,           check_report_file, run_report_file, messages_file, children_file,
    "zandrel_scandeps.pl", "report-scan",     "report-scan-again",
};
const size_t scratch_file_count = sizeof scratch_file_names / sizeof scratch_file_names[0];

namespace {

/* The paths of the files in the scratch directory. */
std::vector<std::string> all_scratch_files(const std::string &dir) {
    std::vector<std::string> out;
    for (size_t i = 0; i < scratch_file_count; ++i)
        out.push_back(dir + "/" + scratch_file_names[i]);
    return out;
}

}  // namespace

scratch_dir::~scratch_dir() {
    // An empty path means that make was not called or failed, and there is nothing to remove.
    if (path.empty())
        return;
    signal_armed = 0;
    for (const std::string &f : all_scratch_files(path))
        unlink(f.c_str());
    rmdir(path.c_str());
}

bool scratch_dir::make() {
    const char *t = getenv("TMPDIR");
    // Only an absolute TMPDIR is used; unset, empty or relative, as "tmp", it gives way to /tmp.
    std::string root = t && t[0] == '/' ? t : "/tmp";
    std::string templ = root + "/zandrel-build-XXXXXX";
    // mkdtemp fills in the six X in place, so templ holds the real name afterwards. path is set
    // only on success.
    if (!mkdtemp(&templ[0])) {
        tool_error("cannot create a scratch directory in '%s': %s", root.c_str(), strerror(errno));
        return false;
    }
    path = templ;
    std::vector<std::string> files = all_scratch_files(path);
    // If the path is too long or the names too many, no handler is installed and only the
    // destructor cleans up. There is one set of buffers: a later make overwrites them, so signals
    // cover the latest directory only.
    if (path.size() < max_scratch_path && files.size() <= sizeof signal_files / sizeof signal_files[0]) {
        snprintf(signal_dir, sizeof signal_dir, "%s", path.c_str());
        signal_file_count = 0;
        for (const std::string &f : files)
            if (f.size() < max_scratch_path)
                snprintf(signal_files[signal_file_count++], max_scratch_path, "%s", f.c_str());
        // Set only after the buffers are complete, so the handler cannot see half-written paths.
        signal_armed = 1;
        // The handlers stay installed after the destructor; with signal_armed at 0 they only pass
        // the signal on.
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction sa;
            memset(&sa, 0, sizeof sa);
            sa.sa_handler = on_fatal_signal;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        }
    }
    return true;
}
