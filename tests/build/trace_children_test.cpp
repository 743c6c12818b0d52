// What a program loads in its child processes during the trace run (-x),
// and the files a module reads beside its own file: each program is built
// and run where the system's Perl is hidden, against perl, under the
// process and time limits (the programs fork and start $^X).
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "build_test_util.h"
#include "limited_run.h"
#include "proc.h"

namespace {

struct child_case {
    const char *name;                     // test name
    const char *script;                   // under tests/build/scripts
    std::vector<std::string> build_args;  // options of zandrel build
    const char *perl_shows;               // a text the reference run prints
    std::vector<std::string> child_loads; // entries that the build gives as loaded by a child process
};

void PrintTo(const child_case &c, std::ostream *os) { *os << c.name; }

const child_case cases[] = {
    // A forked child ended by POSIX::_exit, a perl started again through
    // $^X, a child of open "-|", a child that fails (exit 3).
    {"fork_dollar_x_pipe_failing_child", "trace_children.pl", {"-x"}, "failing child: status 3",
     {"lib/Text/Wrap.pm", "lib/Text/Abbrev.pm", "lib/Text/ParseWords.pm", "lib/Term/ANSIColor.pm"}},
    // Test::TCP forks the server, which loads Plack::Handler::Standalone,
    // and ends it by a signal. The Plack loader rule takes the handler
    // too, so no entry is in for the child alone: the run is compared.
    {"plack_test_server_child", "plack_test_server.pl", {"-x"}, "200 served by a child process", {}},
    // starman started again through $^X (exec in a forked child), with
    // two forked workers, stopped by a signal.
    {"starman_master_and_workers", "starman_workers.pl", {"-x"}, "status 200: served by a worker",
     {"lib/Starman/Server.pm", "lib/Net/Server/PreFork.pm", "lib/Plack/Handler/Starman.pm"}},
    // MIME/types.db, which Module::ScanDeps bundles, is read beside
    // MIME/Types.pm: the program needs its modules' tree, plain and -x.
    {"mime_types_db_plain", "mime_types.pl", {}, "page.html: text/html", {}},
    {"mime_types_db_trace_run", "mime_types.pl", {"-x"}, "photo.jpeg: image/jpeg", {}},
};

class TraceChildren : public ::testing::TestWithParam<child_case> {};

TEST_P(TraceChildren, BehavesLikePerl) {
    const child_case &c = GetParam();
    std::string reason;
    if (!bt::sandbox_available(&reason))
        GTEST_SKIP() << reason;
    bt::perl_program p;
    p.script = bt::scripts_dir() + "/" + c.script;
    p.name = std::string(c.script).substr(0, std::string(c.script).size() - 3);
    p.build_args = c.build_args;

    zt::TempDir tmp;
    chmod(tmp.path().c_str(), 0755);  // the runs' user reaches its work directory
    bt::perl_comparison r = bt::compare_with_perl(p, tmp.path());
    std::string perl_said = r.perl.result.out + r.perl.result.err;
    EXPECT_NE(perl_said.find(c.perl_shows), std::string::npos)
        << "perl's output lacks \"" << c.perl_shows << "\":\n" << perl_said;
    ASSERT_TRUE(r.built) << r.build_err;
    EXPECT_EQ(r.exe.result.out, r.perl.result.out);
    EXPECT_EQ(r.exe.result.err, r.perl.result.err);
    EXPECT_EQ(r.exe.result.status, r.perl.result.status);
    EXPECT_EQ(r.exe.result.signal, r.perl.result.signal);

    if (c.child_loads.empty())
        return;
    // And the build says why each is in.
    std::vector<std::string> args = {"build", p.script, "-o", tmp.file("again"), "-v"};
    args.insert(args.end(), c.build_args.begin(), c.build_args.end());
    zt::RunResult v = bt::zandrel(args);
    ASSERT_EQ(v.status, 0) << v.err;
    for (const std::string &entry : c.child_loads) {
        size_t at = v.out.find("  " + entry + "  [");
        ASSERT_NE(at, std::string::npos) << entry << " is not in:\n" << v.out;
        std::string line = v.out.substr(at, v.out.find('\n', at) - at);
        EXPECT_NE(line.find("loaded by a child process in the trace run (-x)"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Build, TraceChildren, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<child_case> &info) { return info.param.name; });

}  // namespace
