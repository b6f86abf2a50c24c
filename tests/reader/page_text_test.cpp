#include "client/reader/page_text.h"

#include <gtest/gtest.h>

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
    };
    for (const auto& c : cases) EXPECT_EQ(forceLinkTargetSelf(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kv::client
