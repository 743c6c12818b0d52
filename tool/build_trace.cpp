/*
 * Runs perl with a tracer module loaded and turns the tab-separated report it leaves into a
 * trace_report. run_trace writes the tracer into the request's scratch directory, which must
 * already exist, has tracer_program build the command line and environment, runs the child and
 * gives the report to parse_report. A request either compiles the script with -c or runs it with
 * its arguments; only the compile has its streams redirected and its messages filtered.
 * scratch_dir makes such a directory and deletes the files by the names used here.
 */
#include "build_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "child_process.h"
#include "tool_util.h"
#include "zandrel_perl_build.h"
#include "zd_perl_trace.h"

namespace {

/* The names of the files the tracer's runs write into the scratch
   directory: the tracer itself, its reports, perl's messages. */
const char tracer_file[] = "zandrel_trace.pm";
const char check_report_file[] = "report-check";
const char run_report_file[] = "report-run";
const char messages_file[] = "messages";

// The last item gets a newline too: {a, b} becomes "a\nb\n", and an empty list gives an empty
// string.
std::string join_lines(const std::vector<std::string> &items) {
    std::string out;
    for (const std::string &i : items)
        out += i + "\n";
    return out;
}

/* Reads the tracer's report; false after an error line. */
bool parse_report(const std::string &path, trace_report *out) {
    // On a false return *out keeps what the lines before the bad one added.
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
        } else if (key == "file" && f.size() == 4) {
            // The count is exact: a tab inside one of the three values would make a fifth field,
            // and the line would end the parse as unexpected.
            out->files.push_back({f[1], f[2], f[3]});
        } else if (key == "data" && f.size() == 4) {
            out->has_data = true;
            out->data_package = f[1];
            out->data_offset = strtoull(f[2].c_str(), nullptr, 10);
            out->data_utf8 = f[3] == "1";
        } else if (key == "error" && f.size() >= 2) {
            // Cut from the whole line, after the 6 characters of "error" and its tab, so tabs in
            // the message survive. Such lines are only collected; they do not make the parse fail.
            out->errors.push_back(line.substr(6));
        } else if (key == "note" && f.size() >= 2) {
            out->notes.push_back(line.substr(5));
        } else {
            tool_error("unexpected line in the tracer's report: %s", line.c_str());
            return false;
        }
    }
    // An empty report passes through the loop without complaint and is caught here.
    if (out->perl_version.empty()) {
        tool_error("the tracer's report is incomplete");
        return false;
    }
    return true;
}

/* Copies perl's standard error to ours, without its "syntax OK" line. */
void pass_on_messages(const std::string &path, bool drop_syntax_ok) {
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    std::string kept;
    for (const std::string &line : split_text(text, '\n')) {
        // The suffix is 10 characters long: "a.pl syntax OK" has 14, so the comparison starts at
        // index 4. A line that is nothing but the suffix is kept.
        if (drop_syntax_ok && line.size() > 10 && line.compare(line.size() - 10, 10, " syntax OK") == 0)
            continue;
        if (!line.empty())
            kept += line + "\n";
    }
    fputs(kept.c_str(), stderr);
}

/* perl's command line and environment for one tracer run. */
child_program tracer_program(const trace_request &req, const std::string &report) {
    child_program p;
    p.argv = {ZANDREL_PERL_EXE};
    // perl refuses a -T on the script's #! line unless its command line has it too.
    if (req.taint)
        p.argv.push_back("-T");
    // Ahead of lib_dirs, because perl searches -I directories in order and -Mzandrel_trace must
    // find the tracer just written here.
    p.argv.push_back("-I" + req.scratch);
    for (const std::string &d : req.lib_dirs)
        p.argv.push_back("-I" + d);
    p.argv.push_back("-Mzandrel_trace");
    if (!req.run)
        p.argv.push_back("-c");
    // Ends perl's own switches, so a script name that starts with '-' is still taken as the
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
    };
    if (!req.scandeps)
        p.env.push_back("ZANDREL_TRACE_NO_SCANDEPS=1");
    return p;
}

}  // namespace

bool run_trace(const trace_request &req, trace_report *out) {
    std::string tracer = req.scratch + "/" + tracer_file;
    // Separate names keep a check's report in the same directory from passing for a run's.
    std::string report = req.scratch + "/" + (req.run ? run_report_file : check_report_file);
    std::string messages = req.scratch + "/" + messages_file;
    if (!replace_file(tracer, {std::string_view(reinterpret_cast<const char *>(zd_perl_trace), zd_perl_trace_len)},
                      0600))
        return false;
    child_program perl = tracer_program(req, report);

    // Compiling reads nothing from the terminal: a BEGIN block that reads
    // standard input sees its end. perl's messages are collected (to drop
    // its "syntax OK"), and what the program prints goes to our standard
    // error. The trace run is the program's own run.
    owned_fd in, err;
    if (!req.run) {
        if ((in.fd = open_null(O_RDONLY)) < 0)
            return false;
        // O_TRUNC drops the messages of an earlier check, which would otherwise be shown again.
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
    if (status < 0)
        return false;
    if (!req.run) {
        // Comes before the status test, so that compile errors reach the user when perl fails.
        // Only a compile must end with status 0; a traced program may exit with, say, 3 and its
        // report is still read.
        pass_on_messages(messages, status == 0);
        if (status != 0)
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

scratch_dir::~scratch_dir() {
    if (path.empty())
        return;
    // Not every file need exist, so unlink failures are ignored. A file by another name stays, and
    // rmdir then leaves the directory in place.
    for (const char *f : {tracer_file, check_report_file, run_report_file, messages_file})
        unlink((path + "/" + f).c_str());
    rmdir(path.c_str());
}

bool scratch_dir::make() {
    const char *t = getenv("TMPDIR");
    // A relative TMPDIR is ignored: "work" gives /tmp.
    std::string root = t && t[0] == '/' ? t : "/tmp";
    std::string templ = root + "/zandrel-build-XXXXXX";
    if (!mkdtemp(&templ[0])) {
        tool_error("cannot create a scratch directory in '%s': %s", root.c_str(), strerror(errno));
        return false;
    }
    // Set only once the directory exists, so after a failed mkdtemp the destructor has no new
    // directory to remove.
    path = templ;
    return true;
}
