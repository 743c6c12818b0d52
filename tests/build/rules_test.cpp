// The rules for what programs read by names computed at run time: the
// formats of tool/rules/, and the rules the tool carries.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "build/rules.h"

namespace {

// Pins down the layout that parse_inc_reader_rules accepts: a kind word with its trigger, then a
// reason, then file patterns, split by "|". The kind word ends up in by_text, false for "module"
// and true for "text", so the trigger is stored without it.
TEST(Rules, LinesOfTheFormatBecomeRules) {
    std::string error;
    // The spacing is uneven on purpose: the second rule is indented, has two spaces between its
    // files and one at its end, and must still give two clean names. The comment and the blank
    // line yield no rule, so four lines make two. The first rule ends in "|" with nothing after
    // it, which is valid and means an empty file list.
    std::vector<inc_reader_rule> r = parse_inc_reader_rules(
        "# a comment\n\nmodule Foo/Bar.pm | Foo::Bar reads plugins |\n"
        "  text foo.pod | reads foo.pod | pod/foo.pod  Foo/*.pm \n",
        "inc_readers.rules", &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FALSE(r[0].by_text);
    EXPECT_EQ(r[0].trigger, "Foo/Bar.pm");
    EXPECT_EQ(r[0].what, "Foo::Bar reads plugins");
    EXPECT_TRUE(r[0].files.empty());
    EXPECT_TRUE(r[1].by_text);
    EXPECT_EQ(r[1].trigger, "foo.pod");
    EXPECT_EQ(r[1].files, (std::vector<std::string>{"pod/foo.pod", "Foo/*.pm"}));
}

// The lazy loads reach the tracer as Perl statements: a pattern keeps the
// "|" of its alternatives, and quotes and backslashes stay what they are.
TEST(Rules, LazyLoadsBecomeTheTracersStatements) {
    std::string error;
    // The third field is optional here. The first rule leaves it out; the second limits itself to
    // some perl versions, and the parser splits that condition into perl_op and perl_version.
    std::vector<lazy_module_rule> m = parse_lazy_module_rules(
        "# a comment\nFoo.pm | Foo::Heavy foo_heavy.pl\n  Bar/Baz.pm | Bar | perl >= 5.039 \n",
        "lazy_by_module.rules", &error);
    // After C++ unescaping the line reads: Qux Quux | it's \N{ | it's|\\N\{ | x. Only the first
    // two separators split it, into modules, plain texts and pattern. The rest of the line is the
    // pattern, even where it holds a spaced " | " of its own.
    std::vector<lazy_text_rule> t =
        parse_lazy_text_rules("Qux Quux | it's \\N{ | it's|\\\\N\\{ | x\n", "lazy_by_text.rules", &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].modules, (std::vector<std::string>{"Foo::Heavy", "foo_heavy.pl"}));
    EXPECT_EQ(m[1].perl_op, ">=");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].pattern, "it's|\\\\N\\{ | x");
    // In the single-quoted Perl strings each quote gains a backslash and each backslash is
    // doubled, so the pattern's \\N\{ is written as \\\\N\\{. The version condition becomes a
    // trailing "if $] >= 5.039", and a rule without one is pushed unconditionally. For text rules
    // the order changes: the pattern comes first, then the texts, then the modules that opened the
    // line.
    EXPECT_EQ(tracer_lazy_rules_code(m, t),
              "push @lazy_by_module, ['Foo.pm', 'Foo::Heavy', 'foo_heavy.pl'];\n"
              "push @lazy_by_module, ['Bar/Baz.pm', 'Bar'] if $] >= 5.039;\n"
              "push @lazy_by_text, ['it\\'s|\\\\\\\\N\\\\{ | x', ['it\\'s', '\\\\N{'], 'Qux', 'Quux'];\n");
}

using parser = std::function<size_t(const std::string &, std::string *)>;

// The parsers return vectors of different rule types, so they cannot share one table column. This
// wraps each as a function that gives back only the number of rules, with the file name already
// bound.
template <typename Rule>
parser counting(std::vector<Rule> (*parse)(const std::string &, const std::string &, std::string *),
                const std::string &file) {
    // Capturing by value copies the file name into the closure. The parameter is a reference,
    // often to a temporary, and the table calls the closure long after that temporary is gone.
    return [=](const std::string &text, std::string *error) { return parse(text, file, error).size(); };
}

TEST(Rules, ALineThatIsNoRuleIsNamedByFileAndLine) {
    struct {
        parser parse;
        std::string text;
        std::string error;
    } cases[] = {
        {counting(parse_inc_reader_rules, "inc_readers.rules"), "module A.pm | a |\nfile B.pm | b |\nmodule C.pm c\n",
         "inc_readers.rules line 2: not a rule: file B.pm | b |"},
        {counting(parse_lazy_module_rules, "lazy_by_module.rules"), "# c\nA.pm | A::Heavy\n\nB.pm |\n",
         "lazy_by_module.rules line 4: not a rule: B.pm |"},
        {counting(parse_lazy_module_rules, "lazy_by_module.rules"), "A.pm | A::Heavy\nB | B::Heavy\n",
         "lazy_by_module.rules line 2: not a rule: B | B::Heavy"},
        {counting(parse_lazy_module_rules, "lazy_by_module.rules"), "A.pm | A::Heavy\nB.pm | B::X | perl > 5.039\n",
         "lazy_by_module.rules line 2: not a rule: B.pm | B::X | perl > 5.039"},
        {counting(parse_lazy_module_rules, "lazy_by_module.rules"), "A.pm | A::Heavy\nB.pm | B::X | perl >= 5.39.0\n",
         "lazy_by_module.rules line 2: not a rule: B.pm | B::X | perl >= 5.39.0"},
        {counting(parse_lazy_module_rules, "lazy_by_module.rules"), "A.pm | A::Heavy\nB.pm | B::X | C::Y\n",
         "lazy_by_module.rules line 2: not a rule: B.pm | B::X | C::Y"},
        {counting(parse_lazy_text_rules, "lazy_by_text.rules"), "A | :a( | :a\\(\nB | :b(\n",
         "lazy_by_text.rules line 2: not a rule: B | :b("},
        {counting(parse_lazy_text_rules, "lazy_by_text.rules"), "A | :a( | :a\\(\nB |  | :b\\(\n",
         "lazy_by_text.rules line 2: not a rule: B |  | :b\\("},
        {counting(parse_lazy_text_rules, "lazy_by_text.rules"), "A | :a( | :a\\(\nB-C | :b( | :b\\(\n",
         "lazy_by_text.rules line 2: not a rule: B-C | :b( | :b\\("},
    };
    for (auto &c : cases) {
        std::string error;
        // The good rule is still returned beside the error, so a caller has to look at the error
        // string; a non-empty result does not mean that the text was valid.
        EXPECT_EQ(c.parse(c.text, &error), 1u) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST(Rules, TheToolCarriesItsRules) {
    bool dbi = false;
    // Each DBI.pm rule overwrites the flag, so the last one decides. The searches below use "||"
    // instead: there one matching rule is enough, and other rules for the same trigger may stand
    // beside it.
    for (const inc_reader_rule &k : inc_reader_rules())
        if (k.trigger == "DBI.pm")
            dbi = !k.by_text && k.files == std::vector<std::string>{"DBD/*.pm"};
    EXPECT_TRUE(dbi);
    bool carp = false, builtin = false;
    for (const lazy_module_rule &k : lazy_module_rules()) {
        carp = carp ||
               (k.trigger == "Carp.pm" && k.modules == std::vector<std::string>{"Carp::Heavy"} && k.perl_op.empty());
        builtin = builtin || (k.trigger == "feature.pm" && k.perl_op == ">=" && k.perl_version == "5.039");
    }
    EXPECT_TRUE(carp);
    EXPECT_TRUE(builtin);
    bool errno_rule = false;
    // Comparing find with 0 requires the pattern to start with the %! alternative; finding it
    // further on does not count.
    for (const lazy_text_rule &k : lazy_text_rules())
        errno_rule = errno_rule || (k.modules == std::vector<std::string>{"Errno"} && k.pattern.find("%!|") == 0);
    EXPECT_TRUE(errno_rule);
    bool file_spec_rule = false;
    // These rules name what they load as a file path, File/Spec/Win32.pm, not in the Foo::Bar
    // form.
    for (const lazy_module_rule &k : win32_load_rules())
        file_spec_rule = file_spec_rule || (k.trigger == "File/Spec.pm" &&
                                    k.modules == std::vector<std::string>{"File/Spec/Win32.pm"});
    EXPECT_TRUE(file_spec_rule);
    // The tracer the build writes holds them in place of its placeholder.
    const std::string &tracer = tracer_text();
    EXPECT_EQ(tracer.find("ZANDREL_LAZY_RULES"), std::string::npos);
    // The newline in front proves that the statement starts a line of its own, and the ");" right
    // after the list that it carries no version condition.
    EXPECT_NE(tracer.find("\npush @lazy_by_module, ['Carp.pm', 'Carp::Heavy'];\n"), std::string::npos);
}

// A loader rule: its trigger as an @INC-relative file, what it takes, why,
// and the pattern after "named" (which may hold "|" itself).
TEST(LoaderRules, LinesOfTheFormatBecomeRules) {
    std::string error;
    // The trigger is written once as a module and once as a file, and both must come out as
    // Foo/Loader.pm. The last two arguments are the path, used for the rule's position, and the
    // family name.
    std::vector<loader_rule> r = parse_loader_rules(
        "# a comment\n\nFoo::Loader | Foo::Impl::* Foo::Deep::** Foo/data/x*.pl | Foo loads by name\n"
        "Foo/Loader.pm | Foo::Impl::\\u\\L$1 auto/share/dist/Foo-Bar/$1.pl | a name | named \\bload\\('(\\w+|x)'\\)\n",
        "/r/foo.rules", "foo", &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].family, "foo");
    EXPECT_EQ(r[0].where, "/r/foo.rules:3");
    EXPECT_EQ(r[0].trigger, "Foo/Loader.pm");
    EXPECT_EQ(r[0].take, (std::vector<std::string>{"Foo::Impl::*", "Foo::Deep::**", "Foo/data/x*.pl"}));
    EXPECT_EQ(r[0].what, "Foo loads by name");
    EXPECT_EQ(r[0].pattern, "");
    EXPECT_EQ(r[1].trigger, "Foo/Loader.pm");
    EXPECT_EQ(r[1].pattern, "\\bload\\('(\\w+|x)'\\)");
    EXPECT_EQ(tracer_loader_rules_code({r[1]}),
              "push @loader_rules, ['foo', '/r/foo.rules:4', 'Foo/Loader.pm', ['Foo::Impl::\\\\u\\\\L$1', "
              "'auto/share/dist/Foo-Bar/$1.pl'], 'a name', '\\\\bload\\\\(\\'(\\\\w+|x)\\'\\\\)'];\n");
}

// The cases also mark the line between an empty take field, which is an error, and a lone "-",
// which says outright that the rule takes nothing. A "-" beside other names is refused, and so is
// one with a pattern. In the same way $1 is valid only when a "named" pattern is there to capture
// it.
TEST(LoaderRules, ABadLineSaysWhereAndWhatIsWrong) {
    struct {
        const char *line;
        const char *error;
    } cases[] = {
        {"Foo::Bar | Foo::X", "a rule is MODULE | TAKE | WHY [| named PATTERN]"},
        {"Foo-Bar | Foo::X | why", "'Foo-Bar' is not a module name"},
        {"Foo Bar | Foo::X | why", "'Foo Bar' is not a module name"},
        {"Foo::Bar |  | why", "the rule takes nothing"},
        {"Foo::Bar | Foo::X | ", "the rule says not why (its third field)"},
        {"Foo::Bar | Foo::X | why | (\\w+)", "the fourth field is 'named PATTERN', a Perl regular expression"},
        {"Foo::Bar | Foo::X | why | named ", "the fourth field is 'named PATTERN', a Perl regular expression"},
        {"Foo::Bar | Foo::$1 | why", "'Foo::$1' uses a capture, and the rule has no 'named' pattern"},
        {"Foo::Bar | Foo::X-Y | why", "'Foo::X-Y' is not a module, a namespace (Foo::*, Foo::**) or a file (Foo/bar.pl)"},
        {"Foo::Bar | Foo::*::X | why", "'Foo::*::X' is not a module, a namespace (Foo::*, Foo::**) or a file (Foo/bar.pl)"},
        {"Foo::Bar | Foo:::* | why", "'Foo:::*' is not a namespace (Foo::* or Foo::**)"},
        {"Foo::Bar | Foo/*/x.pm | why", "'Foo/*/x.pm' is not an @INC-relative .pm or .pl file (a '*' only in its last part)"},
        {"Foo::Bar | Foo/../x.pm | why", "'Foo/../x.pm' is not an @INC-relative .pm or .pl file (a '*' only in its last part)"},
        {"Foo::Bar | Foo/x.txt | why", "'Foo/x.txt' is not an @INC-relative .pm or .pl file (a '*' only in its last part)"},
        {"Foo::Bar | - | why | named (x)", "a rule that takes nothing ('-') has no pattern"},
        {"Foo::Bar | - Foo::X | why", "'-' is not a module, a namespace (Foo::*, Foo::**) or a file (Foo/bar.pl)"},
        {"Foo::Bar | Foo::\\uX | why | named (x)", "'Foo::\\uX': a case escape (\\u, \\L ...) stands only before a capture ($1)"},
    };
    for (auto &c : cases) {
        std::string error;
        std::string text = "# first\nGood::One | Good::Two | fine\n" + std::string(c.line) + "\n";
        EXPECT_EQ(parse_loader_rules(text, "d/x.rules", "x", &error).size(), 1u) << c.line;
        // The message quotes the line without its trailing spaces: "Foo::Bar | Foo::X | " is
        // reported as "Foo::Bar | Foo::X |". The expected text is trimmed in the same way.
        EXPECT_EQ(error, "d/x.rules:3: " + std::string(c.error) + ": " + std::string(c.line).substr(0, std::string(c.line).find_last_not_of(' ') + 1)) << c.line;
    }
}

// Every shipped file parses (else the tool would abort), and the families
// that the README lists are there, each by its file.
TEST(LoaderRules, TheToolCarriesTheFamilies) {
    std::set<std::string> families;
    for (const loader_rule &r : shipped_loader_rules())
        families.insert(r.family);
    // Only missing families fail the test; a new rules file passes without being added here.
    for (const char *f : {"crypt-cbc", "dancer2", "data-printer", "datetime", "dbi", "dpkg", "email-mime", "encode",
                          "excel-writer-xlsx", "log4perl", "module-pluggable", "mojolicious", "plack", "tap",
                          "text-unidecode", "type-tiny", "unicode-collate"})
        EXPECT_TRUE(families.count(f)) << f;
    std::string tracer = tracer_text_with(shipped_loader_rules());
    EXPECT_EQ(tracer.find("ZANDREL_LOADER_RULES"), std::string::npos);
    // The expected text stops at the colon before the line number, so moving rules about within
    // the file does not break the test.
    EXPECT_NE(tracer.find("push @loader_rules, ['mojolicious', 'loaders/mojolicious.rules:"), std::string::npos);
}

}  // namespace
