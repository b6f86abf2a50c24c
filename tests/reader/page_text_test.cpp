#include "client/reader/page_text.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace kv::client {
namespace {

TEST(PageText, MarkupTagsInAnyCase) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a [B]bold[/b] word", "a <b>bold</b> word"},
        {"[u]x[/U] [i]y[/i]", "<u>x</u> <i>y</i>"},
        {"[Red]r[/red][purple]p[/PURPLE]",
         "<span style='color: red;'>r</span><span style='color: purple;'>p</span>"},
        {"[/b][b] unpaired [cyan", "</b><b> unpaired [cyan"},
        {"&lt;b&gt; stays", "&lt;b&gt; stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkupToHtml(c.in), c.out) << c.in;
}

TEST(PageText, LinkTargetsBecomeSelf) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(<a target="_blank" href="x">)", R"(<a target="_self" href="x">)"},
        {R"(<a TARGET = 'top' href='y'>)", R"(<a target="_self" href='y'>)"},
        {R"(<a target=_blank href="x">)", R"(<a target=_blank href="x">)"},
        {"<a target=\"a\nb\" href=\"z\">", "<a target=\"a\nb\" href=\"z\">"},
        {R"(<a target="a">1</a><a target="b">2</a>)",
         R"(<a target="_self">1</a><a target="_self">2</a>)"},
        {"<a target\t=\n\"x' y\">", "<a target=\"_self\" y\">"},  // any blank, either quote
        {"<a data-TarGet='\xe2\x82\xac \xd0\x9f\xe4\xb8\xad'>", "<a data-target=\"_self\">"},
        {"<a target='\xd7\xa9\xe2\x80\xae\xf0\x9f\x98\x80\xff\xc3' x>", "<a target=\"_self\" x>"},
        {"target='open", "target='open"},
        {"target=", "target="},
        {"targe", "targe"},
        {"target='a\ntarget=\"b\"", "target='a\ntarget=\"_self\""},
        {"\xef\xbf\xbdtarget=\"\"", "\xef\xbf\xbdtarget=\"_self\""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(forceLinkTargetSelf(c.in), c.out) << c.in;
}

// The rewrite matches what the pattern "target\s*=\s*["'][^\n]*?["']" (any letter case) made of
// the page, on many small pages of the characters that matter to it.
TEST(PageText, LinkTargetsAsThePatternHadThem) {
    const std::regex pattern(R"(target\s*=\s*["'][^\n]*?["'])", std::regex::icase);
    const std::string alphabet = "tTargeRGE= \t\n'\"x<>\xe2\x82\xac";
    std::mt19937 random(28);
    for (int round = 0; round < 20000; ++round) {
        std::string page;
        const size_t length = random() % 40;
        for (size_t i = 0; i < length; ++i) {
            if (random() % 4 == 0)
                page += "target";
            else
                page += alphabet[random() % alphabet.size()];
        }
        ASSERT_EQ(forceLinkTargetSelf(page), std::regex_replace(page, pattern, "target=\"_self\""))
            << page;
    }
}

// A sender's attribute of any length is read without recursion: the pattern this replaced
// overflowed the stack at about 60,000 characters.
TEST(PageText, HugeAttributeValues) {
    const std::string value(1 << 20, 'v');
    const std::string tail = " href=\"x\">\xe2\x82\xac</a>";
    EXPECT_EQ(forceLinkTargetSelf("<a target=\"" + value + "\"" + tail),
              "<a target=\"_self\"" + tail);
    // Unclosed: the value runs to the end of the page.
    const std::string open = "<a target='" + value;
    EXPECT_EQ(forceLinkTargetSelf(open), open);
    // A megabyte of attributes that each open and never close on their line.
    std::string many;
    while (many.size() < (1u << 20)) many += "<a target='x\n";
    EXPECT_EQ(forceLinkTargetSelf(many), many);
    std::string names;
    while (names.size() < (1u << 20)) names += "target = TARGET\t";
    EXPECT_EQ(forceLinkTargetSelf(names + "target='x"), names + "target='x");
    EXPECT_EQ(forceLinkTargetSelf("target='" + names + "'" + names), "target=\"_self\"" + names);
}

}  // namespace
}  // namespace kv::client
