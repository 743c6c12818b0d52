#include "limited_run.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "build_test_util.h"

namespace bt {

namespace {

// Both runs of a test process run as a user of their own (no account is
// needed), so that the process limit, which counts a user's processes on
// the whole machine, is not shared with tests that run at the same time.
std::string run_uid() { return std::to_string(200000 + getpid() % 100000); }

// Runs one of the system's file tools; a failure fails the test.
void tool(const std::string &path, const std::vector<std::string> &args) {
    zt::RunResult r = zt::run(path, args);
    if (r.status != 0)
        ADD_FAILURE() << path << " " << ::testing::PrintToString(args) << ": " << r.err;
}

// Lays out dir/work afresh with the inputs and the program (script or
// executable) as work/NAME, and an empty dir/tmp, all owned by the run's user.
void lay_out(const perl_program &p, const std::string &dir, const std::string &program) {
    std::string work = dir + "/work", tmp = dir + "/tmp";
    tool("/bin/rm", {"-rf", work, tmp});
    mkdir(work.c_str(), 0755);
    mkdir(tmp.c_str(), 0700);
    if (!p.inputs.empty())
        tool("/bin/cp", {"-a", p.inputs, work + "/in"});
    tool("/bin/cp", {program, work + "/" + p.name});
    chmod((work + "/" + p.name).c_str(), 0755);
    std::string owner = run_uid() + ":" + run_uid();
    tool("/bin/chown", {"-R", owner, work, tmp});
}

/* The lines of each block of text (blocks end at an empty line) after its
   first line, sorted: HTTP headers, whose order follows a hash's. */
std::string sorted_header_lines(const std::string &text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\n\n", at);
        end = end == std::string::npos ? text.size() : end + 2;
        std::string block = text.substr(at, end - at);
        std::vector<std::string> lines;
        for (size_t i = 0; i < block.size();) {
            size_t nl = block.find('\n', i);
            nl = nl == std::string::npos ? block.size() : nl + 1;
            std::string line = block.substr(i, nl - i);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            lines.push_back(line);
            i = nl;
        }
        if (lines.size() > 2) std::sort(lines.begin() + 1, lines.end());
        for (const std::string &l : lines) out += l + "\n";
        at = end;
    }
    return out;
}

zt::RunResult normalised(zt::RunResult r, const perl_program &p) {
    if (p.sort_header_lines) {
        r.out = sorted_header_lines(r.out);
        r.err = sorted_header_lines(r.err);
    }
    for (const auto &n : p.normalise) {
        std::regex re(n.first);
        r.out = std::regex_replace(r.out, re, n.second);
        r.err = std::regex_replace(r.err, re, n.second);
    }
    return r;
}

// Runs work/NAME: under perl when `with_perl`, else as the executable in a
// mount namespace where the system's Perl is hidden.
program_run run_side(const perl_program &p, const std::string &dir, bool with_perl) {
    std::string work = dir + "/work";
    zt::RunOptions opts;
    opts.clear_env = true;
    opts.set_env = {{"PATH", work + ":/usr/local/bin:/usr/bin:/bin"},
                    {"HOME", work},
                    {"TMPDIR", dir + "/tmp"},
                    {"LANG", "C.UTF-8"},
                    {"ASAN_OPTIONS", "detect_leaks=0"}};
    for (const auto &v : p.env)
        opts.set_env[v.first] = v.second;
    opts.cwd = work;
    if (!p.stdin_file.empty())
        opts.stdin_data = zt::read_file(p.inputs + "/" + p.stdin_file);
    opts.timeout_seconds = kRunSeconds + 15;

    // The pid namespace gets a /proc of its own (and so a mount namespace):
    // programs that read /proc/PID for their own getpid(), as setpriv's
    // capability library does on Debian 11, must find themselves there.
    std::vector<std::string> argv = {"-m", "--propagation", "private", "-p", "-f", "--kill-child", "--mount-proc"};
    if (!with_perl)
        argv.insert(argv.end(), {"sh", ZANDREL_HIDE_PERL});
    argv.insert(argv.end(), {"sh", ZANDREL_LIMIT_RUN, run_uid(), std::to_string(kMaxProcesses),
                             std::to_string(kRunSeconds)});
    if (with_perl) {
        argv.push_back("/usr/bin/perl");
        argv.insert(argv.end(), p.perl_args.begin(), p.perl_args.end());
    }
    argv.push_back(p.dot_slash ? "./" + p.name : p.name);
    argv.insert(argv.end(), p.run_args.begin(), p.run_args.end());

    program_run r;
    r.result = normalised(zt::run("/usr/bin/unshare", argv, opts), p);
    for (const std::string &f : p.outputs) {
        std::string path = work + "/" + f;
        if (zt::exists(path))
            r.outputs[f] = zt::read_file(path);
    }
    return r;
}

std::string shorten(const std::string &s, size_t max = 70) {
    std::string t;
    for (char c : s)
        t += (c == '\t' || c == '\n') ? ' ' : c;
    return t.size() > max ? t.substr(0, max) + "..." : t;
}

std::string first_line(const std::string &s) { return s.substr(0, s.find('\n')); }

// The first two lines of a text that are not empty, joined by " | ".
std::string opening(const std::string &s) {
    std::istringstream in(s);
    std::string line, out;
    int n = 0;
    while (n < 2 && std::getline(in, line)) {
        if (line.empty())
            continue;
        out += (n++ ? " | " : "") + line;
    }
    return out;
}

// How a run ended. The runs go through the limit wrapper, which reports a
// killing signal N as status 128+N and a timeout as 124.
std::string end_of(const zt::RunResult &r) {
    if (r.signal)
        return std::string("killed by ") + strsignal(r.signal);
    if (r.status == 124)
        return "timed out after " + std::to_string(kRunSeconds) + " s";
    if (r.status > 128 && r.status < 128 + 65)
        return "status " + std::to_string(r.status) + " (" + strsignal(r.status - 128) + ")";
    return "status " + std::to_string(r.status);
}

// "stdout differs at line 3: «got» (perl: «want»)"
std::string text_difference(const char *what, const std::string &got, const std::string &want) {
    std::istringstream g(got), w(want);
    std::string gl, wl;
    for (int line = 1;; ++line) {
        bool gm = static_cast<bool>(std::getline(g, gl));
        bool wm = static_cast<bool>(std::getline(w, wl));
        if (!gm && !wm)
            return std::string(what) + " differs in its line ends";
        if (!gm || !wm || gl != wl) {
            std::string gs = gm ? "\"" + shorten(gl) + "\"" : "nothing";
            std::string ws = wm ? "\"" + shorten(wl) + "\"" : "nothing";
            return std::string(what) + " differs at line " + std::to_string(line) + ": " + gs + " (perl: " + ws + ")";
        }
    }
}

}  // namespace

perl_comparison compare_with_perl(const perl_program &p, const std::string &scratch) {
    perl_comparison c;
    lay_out(p, scratch, p.script);
    c.perl = run_side(p, scratch, true);

    std::string src = scratch + "/src", exe_dir = scratch + "/exe", build_dir = scratch + "/build";
    mkdir(src.c_str(), 0755);
    mkdir(exe_dir.c_str(), 0755);
    mkdir(build_dir.c_str(), 0755);
    tool("/bin/cp", {p.script, src + "/" + p.name});
    if (!p.inputs.empty())
        tool("/bin/cp", {"-a", p.inputs, build_dir + "/in"});
    std::vector<std::string> args = {"build", src + "/" + p.name, "-o", exe_dir + "/" + p.name};
    args.insert(args.end(), p.build_args.begin(), p.build_args.end());
    bool trace_run = false;
    for (const std::string &a : p.build_args)
        trace_run = trace_run || a == "-x" || a == "--trace-run";
    if (trace_run) {
        args.push_back("--");
        args.insert(args.end(), p.run_args.begin(), p.run_args.end());
    }
    zt::RunOptions build_opts;
    build_opts.cwd = build_dir;
    for (const auto &v : p.env)
        build_opts.set_env[v.first] = v.second;
    if (!p.stdin_file.empty())
        build_opts.stdin_data = zt::read_file(p.inputs + "/" + p.stdin_file);
    zt::RunResult built = bt::zandrel(args, build_opts);
    c.built = built.status == 0;
    if (!c.built) {
        c.build_err = built.err;
        c.differences.push_back("build failed: " + shorten(first_line(built.err), 120));
        return c;
    }

    lay_out(p, scratch, exe_dir + "/" + p.name);
    c.exe = run_side(p, scratch, false);

    const zt::RunResult &got = c.exe.result, &want = c.perl.result;
    if (got.status != want.status || got.signal != want.signal)
        c.differences.push_back(end_of(got) + " (perl: " + end_of(want) + ")");
    if (got.out != want.out)
        c.differences.push_back(text_difference("stdout", got.out, want.out));
    if (got.err != want.err)
        c.differences.push_back(text_difference("stderr", got.err, want.err));
    for (const std::string &f : p.outputs) {
        auto g = c.exe.outputs.find(f), w = c.perl.outputs.find(f);
        if (g == c.exe.outputs.end() && w == c.perl.outputs.end())
            continue;
        if (g == c.exe.outputs.end())
            c.differences.push_back(f + " not written");
        else if (w == c.perl.outputs.end())
            c.differences.push_back(f + " written, perl writes none");
        else if (g->second != w->second)
            c.differences.push_back(text_difference(f.c_str(), g->second, w->second));
    }
    return c;
}

bool run_known_faults() {
    const char *v = getenv("ZT_CORPUS_ALL");
    return v && strcmp(v, "1") == 0;
}

void print_result_line(const std::string &name, const std::string &package, const std::vector<std::string> &options,
                       const std::string &faults, const perl_comparison &c) {
    std::string opts;
    for (const std::string &o : options)
        opts += (opts.empty() ? "" : " ") + o;
    std::string reason;
    for (const std::string &d : c.differences)
        reason += (reason.empty() ? "" : "; ") + d;
    if (!c.differences.empty() && c.built && !c.exe.result.err.empty())
        reason += "; its stderr: \"" + shorten(opening(c.exe.result.err), 140) + "\"";
    std::cout << "corpus-result\t" << name << "\t" << package << "\t" << (opts.empty() ? "-" : opts) << "\t"
              << (faults.empty() ? "-" : faults) << "\t" << (c.differences.empty() ? "pass" : "fail") << "\t"
              << (reason.empty() ? "-" : reason) << std::endl;
}

}  // namespace bt
