// Dependency discovery for `zandrel build`: the build machine's perl under
// the tracer, and ldd for the libraries that XS modules link against.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "build_support.h"
#include "tool_util.h"
#include "zd_perl_trace.h"
#include "zandrel_perl_build.h"

namespace {

/* Runs argv (searched in PATH) with extra environment variables; its
   standard input comes from in_fd, its standard output goes to out_fd and
   its standard error to err_fd, each when not -1. Returns the exit status, or -1 after an error line when
   it could not be started or did not exit. */
int run_program(const std::vector<std::string> &args, const std::vector<std::string> &env, int in_fd,
                int out_fd, int err_fd) {
    // execvp wants a null-terminated array of pointers. They point into args, which must stay
    // unchanged until the child has started.
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Whatever is still buffered has to go out before the child starts writing, or our earlier
    // messages could appear after its output.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        tool_error("cannot start %s: %s", args[0].c_str(), strerror(errno));
        return -1;
    }
    if (pid == 0) {
        // Set in the child, so our own environment does not change. The split is at the first '=',
        // which lets a value contain more of them.
        for (const std::string &e : env) {
            size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
        if (in_fd >= 0)
            dup2(in_fd, 0);
        // The order of these calls matters when out_fd is 2, as in the check run: standard output
        // must become a copy of our standard error before the next step points descriptor 2 at the
        // messages file. The other way round, both streams would end up in that file.
        if (out_fd >= 0)
            dup2(out_fd, 1);
        if (err_fd >= 0)
            dup2(err_fd, 2);
        execvp(argv[0], argv.data());
        // Reached when execvp fails, as it does not return otherwise. The message goes to err_fd
        // if one was given. _exit leaves without running the exit handlers inherited from the
        // parent, and callers see 127 as an ordinary exit status.
        fprintf(stderr, "zandrel: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait without the child having ended, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            tool_error("cannot wait for %s: %s", args[0].c_str(), strerror(errno));
            return -1;
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    tool_error("%s ended by signal %d", args[0].c_str(), WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return -1;
}

/* Runs args and collects its standard output; -1 as run_program. */
int run_capture(const std::vector<std::string> &args, std::string *out) {
    int fds[2];
    if (pipe(fds) != 0) {
        tool_error("cannot make a pipe: %s", strerror(errno));
        return -1;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        tool_error("cannot start %s: %s", args[0].c_str(), strerror(errno));
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        // The child's error output is dropped; the caller gets standard output and the exit
        // status.
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent has to close its copy of the writing end, or read would never report the end of
    // the output.
    close(fds[1]);
    char buf[4096];
    // The output is drained before the wait: a child that fills the pipe blocks until someone
    // reads, so waiting first could hang both. An interrupted read is repeated, and any other
    // error ends the loop like the end of the output.
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            out->append(buf, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // 127 is what the child returns when execvp fails, so it counts as "cannot run". Other
    // statuses go to the caller, and the ldd readers below refuse just negative ones.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 127)
        return WEXITSTATUS(status);
    tool_error("cannot run %s", args[0].c_str());
    return -1;
}

// Empty fields are kept, so "a\n" gives "a" and "", and an empty string gives one empty field. The
// result is never empty, which lets parse_report read f[0] unchecked, and the field counts there
// stay exact even when a field is blank.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

// Ends each item with a newline, the last one too; an item that holds a newline itself would be
// read as two.
std::string join_lines(const std::vector<std::string> &items) {
    std::string out;
    for (const std::string &i : items)
        out += i + "\n";
    return out;
}

/* Reads the tracer's report; false after an error line. */
bool parse_report(const std::string &path, trace_report *out) {
    std::string text;
    if (!read_whole_file(path, &text))
        return false;
    for (const std::string &line : split(text, '\n')) {
        if (line.empty())
            continue;
        // A line is a key and its fields, separated by tabs. A "file" line has four parts: the
        // key, the path relative to @INC, the path on disk, and how it was found.
        std::vector<std::string> f = split(line, '\t');
        const std::string &key = f[0];
        if (key == "perl" && f.size() == 2) {
            out->perl_version = f[1];
        } else if (key == "dlext" && f.size() == 2) {
            out->dlext = f[1];
        } else if (key == "xsloader" && f.size() == 2) {
            out->xsloader_version = f[1];
        } else if (key == "file" && f.size() == 4) {
            out->files.push_back({f[1], f[2], f[3]});
        } else if (key == "data" && f.size() == 4) {
            out->has_data = true;
            out->data_package = f[1];
            out->data_offset = strtoull(f[2].c_str(), nullptr, 10);
            out->data_utf8 = f[3] == "1";
        } else if (key == "error" && f.size() >= 2) {
            // Takes the rest of the line after "error" and its tab, 6 characters, instead of f[1],
            // so that tabs inside the message survive. The "note" case does the same with 5.
            out->errors.push_back(line.substr(6));
        } else if (key == "note" && f.size() >= 2) {
            out->notes.push_back(line.substr(5));
        } else {
            // An unknown key or a wrong field count fails the build, so a new kind of line in the
            // tracer needs a branch here as well.
            tool_error("unexpected line in the tracer's report: %s", line.c_str());
            return false;
        }
    }
    // The perl version serves as the sign of a usable report: without that line the report counts
    // as cut short.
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
    for (const std::string &line : split(text, '\n')) {
        // " syntax OK" is 10 characters long: "hello.pl syntax OK" has 18, and its last 10 match,
        // so it is dropped. Blank lines are left out in either case.
        if (drop_syntax_ok && line.size() > 10 && line.compare(line.size() - 10, 10, " syntax OK") == 0)
            continue;
        if (!line.empty())
            kept += line + "\n";
    }
    fputs(kept.c_str(), stderr);
}

}  // namespace

// Writes the tracer module into the scratch directory, starts perl with it loaded ahead of the
// script, and reads back the report it leaves there. With req.run unset perl just compiles the
// script (-c); with it set the program really runs, with its arguments and our own standard
// streams.
bool run_trace(const trace_request &req, trace_report *out) {
    std::string tracer = req.scratch + "/zandrel_trace.pm";
    std::string report = req.scratch + (req.run ? "/report-run" : "/report-check");
    std::string messages = req.scratch + "/messages";
    if (!replace_file(tracer, {std::string_view(reinterpret_cast<const char *>(zd_perl_trace), zd_perl_trace_len)},
                      0600))
        return false;

    std::vector<std::string> args = {ZANDREL_PERL_EXE};
    if (req.taint)
        args.push_back("-T");
    // The scratch directory comes first, so -Mzandrel_trace finds the module written above before
    // any of that name in the -I directories.
    args.push_back("-I" + req.scratch);
    for (const std::string &d : req.lib_dirs)
        args.push_back("-I" + d);
    args.push_back("-Mzandrel_trace");
    if (!req.run)
        args.push_back("-c");
    // Ends perl's own switches, so a script whose name begins with '-' is still taken as a file.
    args.push_back("--");
    args.push_back(req.script);
    if (req.run)
        args.insert(args.end(), req.run_args.begin(), req.run_args.end());
    std::vector<std::string> env = {
        "ZANDREL_TRACE_OUT=" + report,
        std::string("ZANDREL_TRACE_MODE=") + (req.run ? "run" : "check"),
        "ZANDREL_TRACE_MODULES=" + join_lines(req.modules),
        "ZANDREL_TRACE_FILES=" + join_lines(req.seed_files),
    };
    if (!req.scandeps)
        env.push_back("ZANDREL_TRACE_NO_SCANDEPS=1");

    // Compiling reads nothing from the terminal: a BEGIN block that reads
    // standard input sees its end. The trace run is the program's own run.
    int err_fd = -1, in_fd = -1;
    if (!req.run) {
        in_fd = open("/dev/null", O_RDONLY);
        err_fd = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err_fd < 0) {
            tool_error("cannot create '%s': %s", messages.c_str(), strerror(errno));
            return false;
        }
    }
    // In the check run, whatever BEGIN blocks print goes to our standard error and stays out of
    // our standard output. Perl's messages go to a file first, so that the "syntax OK" line can be
    // taken out.
    int status = run_program(args, env, in_fd, req.run ? -1 : 2, err_fd);
    if (err_fd >= 0)
        close(err_fd);
    if (in_fd >= 0)
        close(in_fd);
    if (status < 0)
        return false;
    if (!req.run) {
        pass_on_messages(messages, status == 0);
        // No error line is added, as perl's own messages have just been shown.
        if (status != 0)
            return false;
    }
    // perl can end without the tracer having written anything, for instance when the program
    // replaces itself with exec, which skips END blocks.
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

// Compares the start of the base name, so libc.so matches libc.so.6, while the ".so" in the prefix
// keeps libcrypt.so from matching libcrypto.so.3. linked_libraries leaves out what matches here.
bool is_system_library(const std::string &name) {
    static const char *const prefixes[] = {
        "linux-vdso.so", "linux-gate.so", "ld-linux", "libc.so",   "libm.so",      "libdl.so",
        "libpthread.so", "librt.so",      "libresolv.so", "libutil.so", "libnsl.so", "libanl.so",
        "libmvec.so",    "libcrypt.so",   "libperl.so", "libBrokenLocale.so", "libthread_db.so",
        "libnss_",
    };
    // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
    std::string base = name.substr(name.rfind('/') + 1);
    for (const char *p : prefixes)
        if (base.compare(0, strlen(p), p) == 0)
            return true;
    return false;
}

bool ldd_names(const std::string &object, std::set<std::string> *names) {
    std::string text;
    int status = run_capture({"ldd", object}, &text);
    if (status < 0)
        return false;
    for (const std::string &line : split(text, '\n')) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        // The first word of a line is the name: "libz.so.1 => /lib/libz.so.1 (0x...)" gives
        // libz.so.1, and the loader's line, which starts with a path, is cut to its base name
        // below. Words without ".so", as in "statically linked", are skipped.
        size_t end = line.find_first_of(" \t", start);
        std::string name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.find(".so") == std::string::npos)
            continue;
        names->insert(name.substr(name.rfind('/') + 1));
    }
    return true;
}

bool linked_libraries(const std::string &object, const std::set<std::string> &base,
                      std::map<std::string, std::string> *libs) {
    std::string text;
    int status = run_capture({"ldd", object}, &text);
    if (status < 0)
        return false;
    for (const std::string &line : split(text, '\n')) {
        size_t arrow = line.find(" => ");
        if (arrow == std::string::npos)
            continue;
        size_t start = line.find_first_not_of(" \t");
        std::string name = line.substr(start, arrow - start);
        std::string rest = line.substr(arrow + 4);
        // Comes before the "not found" test, so a library that would not be bundled anyway cannot
        // fail the build by being absent here.
        if (is_system_library(name) || base.count(name))
            continue;
        if (rest.compare(0, 9, "not found") == 0) {
            tool_error("'%s' needs %s, which is not installed here", object.c_str(), name.c_str());
            return false;
        }
        // Cuts off the load address: "/lib/libz.so.1 (0x...)" becomes /lib/libz.so.1.
        std::string path = rest.substr(0, rest.find(" ("));
        // Links are resolved to the real file, but the map key stays the name ldd printed, since
        // that is the one the loader asks for. realpath allocates the result, which is freed once
        // it has been copied into the map.
        char *real = realpath(path.c_str(), nullptr);
        if (!real) {
            tool_error("cannot resolve '%s' (needed by '%s'): %s", path.c_str(), object.c_str(), strerror(errno));
            return false;
        }
        (*libs)[name] = real;
        free(real);
    }
    return true;
}
