// The rules for what programs read by names computed at run time: the
// format of tool/rules/, and the rules the tool carries.
#include <gtest/gtest.h>

#include <string>

#include "build/rules.h"

namespace {

TEST(Rules, LinesOfTheFormatBecomeRules) {
    std::string error;
    std::vector<inc_reader_rule> r = parse_inc_reader_rules(
        "# a comment\n\nmodule Foo/Bar.pm | Foo::Bar reads plugins |\n"
        "  text foo.pod | reads foo.pod | pod/foo.pod  Foo/*.pm \n",
        &error);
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

TEST(Rules, ALineThatIsNoRuleIsNamed) {
    std::string error;
    std::vector<inc_reader_rule> r =
        parse_inc_reader_rules("module A.pm | a |\nfile B.pm | b |\nmodule C.pm c\n", &error);
    EXPECT_EQ(error, "not a rule: file B.pm | b |");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].trigger, "A.pm");
}

TEST(Rules, TheToolCarriesItsIncReaders) {
    const std::vector<inc_reader_rule> &r = inc_reader_rules();
    ASSERT_FALSE(r.empty());
    bool dbi = false;
    for (const inc_reader_rule &k : r)
        if (k.trigger == "DBI.pm")
            dbi = !k.by_text && k.files == std::vector<std::string>{"DBD/*.pm"};
    EXPECT_TRUE(dbi);
}

}  // namespace
