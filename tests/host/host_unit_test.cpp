// In-process tests of the host's inner steps: the interpreter's argument
// vector, the environment scrub, and the entry-point resolver over the real
// interpreter library and over test doubles.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "interp_api.h"
#include "platform.h"
#include "command_line.h"
#include "natives.h"
#include "run.h"
#include "settings.h"

namespace {

struct ArgvCase {
    const char *label;
    bool taint;
    const char *startup_arg;
    std::vector<std::string> user_args;  // after main's "--"
};

// The vector the interpreter must receive, element by element.
std::vector<std::string> expected_argv(const ArgvCase &c, const std::string &argv0) {
    std::vector<std::string> v = {argv0};
    if (c.taint) v.push_back("-T");
    std::vector<std::string> rest = {"-e", "BEGIN { chop($0 = <<'DOLLaR_NULL');",
                                     "-e", argv0,
                                     "-e", "DOLLaR_NULL\n}\n",
                                     c.startup_arg, "-e#line 1 \"my \"odd\" app.pl\"",
                                     "-e", "print 1;\n",
                                     "--"};
    v.insert(v.end(), rest.begin(), rest.end());
    v.insert(v.end(), c.user_args.begin(), c.user_args.end());
    return v;
}

TEST(NewArgv, ElementByElement) {
    const ArgvCase cases[] = {
        {"no arguments", false, "-eBEGIN { eval INC('*SETUP') }", {}},
        {"taint", true, "-eBEGIN { eval INC('*SETUP') }", {}},
        {"debug", false, "-d", {"x"}},
        {"taint and switch-like arguments", true, "-d", {"-e", "-T", "--", ""}},
    };
    for (const ArgvCase &c : cases) {
        SCOPED_TRACE(c.label);
        std::string argv0 = "/some dir/it's \\app";
        std::vector<std::string> storage = {argv0, "--"};
        storage.insert(storage.end(), c.user_args.begin(), c.user_args.end());
        std::vector<char *> argv;
        for (std::string &s : storage) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        int argc = (int)storage.size();

        launch_settings_t s = {};
        s.script_name = "my \"odd\" app.pl";
        s.script_text = "print 1;\n";
        s.startup_arg = c.startup_arg;
        s.taint = c.taint;
        ZDHOST host = {};
        int count = -1;
        char **v = build_new_argv(argc, argv.data(), &s, &host, &count);
        ASSERT_NE(v, nullptr);

        std::vector<std::string> want = expected_argv(c, argv0);
        ASSERT_EQ(count, argc + (c.taint ? 11 : 10));
        ASSERT_EQ((size_t)count, want.size());
        for (int i = 0; i < count; i++) EXPECT_EQ(v[i], want[i]) << "element " << i;
        EXPECT_EQ(v[count], nullptr);
        // The process's own texts are passed on, not copied.
        EXPECT_EQ(v[0], argv[0]);
        EXPECT_EQ(v[c.taint ? 5 : 4], argv[0]);
        EXPECT_EQ(v[c.taint ? 9 : 8], host.hashline);
        free(v);
        free(host.hashline);
    }
}

TEST(EnvironmentScrub, RemovesInheritedPerlNamesInAnyCase) {
    struct Var {
        const char *name;
        bool removed;
    };
    const Var vars[] = {{"PERL5LIB", true}, {"perl5opt", true}, {"PerlIX", true},
                        {"PERL", true},     {"XPERL", false},   {"PER", false},
                        {"PERL_EMPTY", true}, {"PERL5DB", false}, {"PERL5DBX", true}};
    std::vector<std::string> texts;
    for (const Var &v : vars) {
        setenv(v.name, v.removed ? "inherited" : "kept", 1);
        texts.push_back(std::string(v.name) + "=" + (v.removed ? "inherited" : "kept"));
    }
    texts.push_back("PERLNOEQUALS");  // no "=": not a variable, not selected
    std::vector<char *> envp;
    for (std::string &t : texts) envp.push_back(&t[0]);
    envp.push_back(nullptr);

    // PERL5DB is the launcher's own (debug mode): it stays, and only it.
    const char *keep[] = {nullptr, "PERL5DB=BEGIN { 1 }"};
    ASSERT_EQ(scrub_environment(envp.data(), keep, 2), 0);
    for (const Var &v : vars) {
        EXPECT_EQ(getenv(v.name) == nullptr, v.removed) << v.name;
        unsetenv(v.name);
    }
    // The start-up list itself is left as it was.
    EXPECT_STREQ(envp[0], "PERL5LIB=inherited");
}

TEST(EnvironmentScrub, ListWithoutPerlNamesRemovesNothing) {
    setenv("ZT_SCRUB_KEPT", "1", 1);
    std::string t = "ZT_SCRUB_KEPT=1";
    char *envp[] = {&t[0], nullptr};
    char *empty[] = {nullptr};
    EXPECT_EQ(scrub_environment(envp, nullptr, 0), 0);
    EXPECT_EQ(scrub_environment(empty, nullptr, 0), 0);
    EXPECT_STREQ(getenv("ZT_SCRUB_KEPT"), "1");
    unsetenv("ZT_SCRUB_KEPT");
}

TEST(ResolveInterpApi, AllOrNoneInTableOrder) {
    void *perl = plat_lib_load(ZT_LIBPERL);
    ASSERT_NE(perl, nullptr) << plat_lib_last_error();
    ASSERT_EQ(resolve_interp_api(perl), 1);
    EXPECT_EQ(interp_api_missing(), nullptr);
    // 29 rows less 8 accessor/Windows rows, plus 2, less Perl_get_context
    // (read through interp_current_context in this binding), plus the 7
    // that the native @INC hook, the setup code's parts and its start need
    EXPECT_EQ(interp_api_count(), 29);
    EXPECT_NE(interp_api.Perl_croak_nocontext, nullptr);
    EXPECT_NE(interp_api.Perl_sys_init3, nullptr);
    EXPECT_NE(interp_api.perl_run, nullptr);

    struct Case {
        const char *library;
        const char *first_missing;
    };
    const Case cases[] = {
        {ZT_NOT_INTERP_DOUBLE, "Perl_croak_nocontext"},  // nothing: the first row
        {ZT_LAYOUT_DOUBLE_WITHOUT_RUN, "perl_run"},      // all but the last row
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library);
        void *lib = plat_lib_load(c.library);
        ASSERT_NE(lib, nullptr) << plat_lib_last_error();
        ASSERT_EQ(resolve_interp_api(perl), 1);
        EXPECT_EQ(resolve_interp_api(lib), 0);
        EXPECT_STREQ(interp_api_missing(), c.first_missing);
        // None: what the earlier resolve filled in is gone too.
        EXPECT_EQ(interp_api.Perl_croak_nocontext, nullptr);
        EXPECT_EQ(interp_api.perl_alloc, nullptr);
        plat_lib_free(lib);
    }
    plat_lib_free(perl);
}

}  // namespace
