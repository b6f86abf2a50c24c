// What a reader never sees as text leaves a page before it is turned into text.
#include "mime/html_hidden.h"

#include <gtest/gtest.h>

#include <string>

#include "mime/html_text.h"

namespace {

TEST(HiddenElements, Cases) {
    const struct {
        const char* html;
        const char* expected;
    } cases[] = {
        {"<html><head><title>T</title><style>p{}</style></head><body>x</body></html>",
         "<html><body>x</body></html>"},
        {"<STYLE type=\"text/css\">body { font-family: Arial; }</STYLE>\u20ac 12,50",
         "\u20ac 12,50"},
        {"<p>\u041f\u0440\u0438\u0432\u0435\u0442</p><script>var a = "
         "'<p>';</script><p>\u4e2d\u6587</p>",
         "<p>\u041f\u0440\u0438\u0432\u0435\u0442</p><p>\u4e2d\u6587</p>"},
        // Whole names only: header, titles and styled elements stay.
        {"<header>\u05e9\u05dc\u05d5\u05dd</header><titles>t</titles><styled>s</styled>",
         "<header>\u05e9\u05dc\u05d5\u05dd</header><titles>t</titles><styled>s</styled>"},
        // A missing end tag costs only the start tag.
        {"<title>\u202e\u0645\u0631\u062d\u0628\u0627 \U0001F600",
         "\u202e\u0645\u0631\u062d\u0628\u0627 \U0001F600"},
        {"<head>\xff\xfe text", "\xff\xfe text"},
        {"a<style>x</styles>b</style >c", "ac"},
        {"<title/>Subject</title>after", "after"},
        {"no tags at all", "no tags at all"},
        {"", ""},
        {"<", "<"},
        {"<style", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::withoutHiddenElements(c.html), c.expected) << c.html;
}

// The page the reading window shows: its print block's stylesheet comes before the message, whose
// own document carries a head with a title.
TEST(HiddenElements, TextOfAReaderPageStartsWithTheMessage) {
    const std::string page =
        "<html>\n<head></head>\n<!-- generated -->\n<body style=\"margin:3pt;\">\n<style>\nbody { "
        "font-family: Arial, FreeSans, Helvetica, sans-serif; } \n</style>\n<html><head><title>"
        "Rechnung \u20ac</title></head><body><p>\u041f\u0440\u0438\u0432\u0435\u0442 "
        "\u4e2d\u6587</p></body></html>";
    const std::string text = kv::HtmlToText(kv::withoutHiddenElements(page), 0);
    EXPECT_EQ(text.find("font-family"), std::string::npos) << text;
    EXPECT_EQ(text.find("Rechnung"), std::string::npos) << text;
    EXPECT_NE(text.find("\u041f\u0440\u0438\u0432\u0435\u0442 \u4e2d\u6587"), std::string::npos)
        << text;
}

// Many start tags without end tags stay linear: each search for an end tag runs once.
TEST(HiddenElements, ManyUnclosedStartTags) {
    std::string html;
    for (int i = 0; i < 200000; ++i) html += "<style>a";
    EXPECT_EQ(kv::withoutHiddenElements(html), std::string(200000, 'a'));
}

}  // namespace
