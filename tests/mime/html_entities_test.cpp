#include "mime/html_entities.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "foundation/base64_hex.h"
#include "html_random_support.h"
#include "mime/html_text_reference.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

using kv::decodeHtmlEntities;

TEST(DecodeHtmlEntities, NamedReferences) {
    const std::pair<const char*, const char*> cases[] = {
        {"&copy; 2020 &Eacute;t&eacute;", "\u00a9 2020 \u00c9t\u00e9"},
        {"&EACUTE;", "&EACUTE;"},            // letters: exact case only
        {"&COPY; &Copy;", "\u00a9 \u00a9"},  // symbols: any case
        {"a&mdash;b", "a-b"},
        {"a&nbsp;b", "a b"},
        {"&Oslash;&oslash;&OSLASH;", "\u00d8\u00f8\u00f8"},
        {"&quot;&QUOT;", "\"&QUOT;"},
        {"&CENT;&yen;&tilde;&trade;&brkbar;", "\u00a2\u00a5~\u2122\u00a6"},
        {"&lt;b&gt; &LT; &apos; &euro; &times;", "<b> &LT; &apos; &euro; &times;"},
        {"&amp;&nbsp;", "& "},
        {"&szlig;&yuml;&THORN;&thorn;", "\u00df\u00ff\u00de\u00fe"},
        {"\u041f&amp;\u4e2d &laquo;\u05e9\u05dc\u05d5\u05dd&raquo; \U0001F600&bull;",
         "\u041f&\u4e2d \u00ab\u05e9\u05dc\u05d5\u05dd\u00bb \U0001F600\u2022"},
        {"\xff&amp;\xfe&copy\xc3;", "\xff&\xfe&copy\xc3;"},  // bytes that are no UTF-8 stay
        {"&toolongname; &; &1a; & amp;", "&toolongname; &; &1a; & amp;"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decodeHtmlEntities(in), out) << in;
}

// What a reference gives is text: it never joins what follows into another reference.
TEST(DecodeHtmlEntities, EachReferenceIsDecodedOnce) {
    const std::pair<const char*, const char*> cases[] = {
        {"a &amp;lt; b", "a &lt; b"},
        {"&amp;nbsp;x", "&nbsp;x"},
        {"&amp;bull;", "&bull;"},
        {"&amp;copy;", "&copy;"},
        {"&amp;amp;", "&amp;"},
        {"&AMP;#60;", "&#60;"},
        {"&#38;lt;", "&lt;"},
        {"&#38;#65;", "&#65;"},
        {"&#38;&#65;", "&A"},
        {"&#60;b&#62;kept&#60;/b&#62;", "<b>kept</b>"},
        {"x &#60; y &#62; z", "x < y > z"},
        {"&amp;\u20ac&#38;\u0416&amp;#1488;", "&\u20ac&\u0416&#1488;"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decodeHtmlEntities(in), out) << in;
}

// "&#" and decimal digits, or "&#x" and hexadecimal ones, then an optional ";", as a browser
// reads them; whatever else follows an "&#" is text.
TEST(DecodeHtmlEntities, NumericReferences) {
    const std::pair<const char*, const char*> cases[] = {
        {"&#65;&#66;", "AB"},
        {"&#65abc;", "Aabc;"},
        {"&#65 &copy;", "A \u00a9"},
        {"&#65", "A"},
        {"&#66;&#65 &amp", "BA &amp"},
        {"&#x41;&#X42;&#x43&#x6a;&#X6B", "ABCjk"},
        {"don&#x2019;t it&#x27;s", "don\u2019t it's"},
        {"5 &#8212 6", "5 \u2014 6"},
        {"&#0065;&#x00000000041;", "AA"},
        {"&#128512;&#x1F600", "\U0001F600\U0001F600"},  // beyond U+FFFF: one character
        {"&#8364;&#1046;&#20013;&#1488;&#x5D1;", "\u20ac\u0416\u4e2d\u05d0\u05d1"},
        {"\u05e9&#1500;\u05d5\u05dd &#x4E2D;\u6587", "\u05e9\u05dc\u05d5\u05dd \u4e2d\u6587"},
        // No character: U+FFFD, however many digits, never a value wrapped around.
        {"A&#0;B&#x0;C&#000;", "A\ufffdB\ufffdC\ufffd"},
        {"&#55296;&#xDFFF;&#1114112;&#x110000;", "\ufffd\ufffd\ufffd\ufffd"},
        {"A&#18446744073709551676;B", "A\ufffdB"},
        {"&#x10000000041;&#99999999999999999999999999999965;", "\ufffd\ufffd"},
        {"&#1114111;&#x10FFFF;", "\U0010FFFF\U0010FFFF"},
        // No digits: text as written.
        {"AT&#T; x", "AT&#T; x"},
        {"&# 66; &#\t67; &#-5; &#+5; &#$41;", "&# 66; &#\t67; &#-5; &#+5; &#$41;"},
        {"&#x; &#xG1; &#; &# &#", "&#x; &#xG1; &#; &# &#"},
        {"Q&#A session &amp; more", "Q&#A session & more"},
        {"&#\xff;\xff&#65\xfe",
         "&#\xff;\xff"
         "A\xfe"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decodeHtmlEntities(in), out) << in;
}

// References to 0x80-0x9F, common in mail written on Windows, show what a browser shows: the
// HTML standard's table of replacements for them, written out here from the standard.
TEST(DecodeHtmlEntities, ReferencesToTheC1RangeReadAsABrowserReadsThem) {
    struct Row {
        int value;
        const char* shown;
    };
    const Row table[] = {
        {0x80, "\u20ac"},   {0x81, "\xc2\x81"}, {0x82, "\u201a"}, {0x83, "\u0192"},
        {0x84, "\u201e"},   {0x85, "\u2026"},   {0x86, "\u2020"}, {0x87, "\u2021"},
        {0x88, "\u02c6"},   {0x89, "\u2030"},   {0x8A, "\u0160"}, {0x8B, "\u2039"},
        {0x8C, "\u0152"},   {0x8D, "\xc2\x8d"}, {0x8E, "\u017d"}, {0x8F, "\xc2\x8f"},
        {0x90, "\xc2\x90"}, {0x91, "\u2018"},   {0x92, "\u2019"}, {0x93, "\u201c"},
        {0x94, "\u201d"},   {0x95, "\u2022"},   {0x96, "\u2013"}, {0x97, "\u2014"},
        {0x98, "\u02dc"},   {0x99, "\u2122"},   {0x9A, "\u0161"}, {0x9B, "\u203a"},
        {0x9C, "\u0153"},   {0x9D, "\xc2\x9d"}, {0x9E, "\u017e"}, {0x9F, "\u0178"},
    };
    for (const Row& row : table) {
        char decimal[16], hex[16], upperHex[16];
        std::snprintf(decimal, sizeof decimal, "&#%d;", row.value);
        std::snprintf(hex, sizeof hex, "&#x%x;", row.value);
        std::snprintf(upperHex, sizeof upperHex, "&#X00%X", row.value);
        const std::string shown = row.shown;
        EXPECT_EQ(decodeHtmlEntities(std::string("\u0416") + decimal + "\u4e2d"),
                  "\u0416" + shown + "\u4e2d")
            << decimal;
        EXPECT_EQ(decodeHtmlEntities(std::string(hex) + upperHex + " \u05e9"),
                  shown + shown + " \u05e9")
            << hex;
    }
    const std::pair<const char*, const char*> cases[] = {
        {"It&#146;s &#150; done &#128;5 &#x93;quoted&#x94;",
         "It\u2019s \u2013 done \u20ac5 \u201cquoted\u201d"},
        {"&#147;\u041f\u0440\u0438\u0432\u0435\u0442&#148; &#133;\U0001F600&#153",
         "\u201c\u041f\u0440\u0438\u0432\u0435\u0442\u201d \u2026\U0001F600\u2122"},
        // Only those 32 values: their neighbours and the same digits elsewhere are themselves.
        {"&#127;&#160;&#x7F;&#xA0;", "\x7f\u00a0\x7f\u00a0"},
        {"&#x180;&#x1080;&#x10080;&#1280;", "\u0180\u1080\U00010080\u0500"},
        {"&#x8000000000000000080;&#18446744073709551744;", "\ufffd\ufffd"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decodeHtmlEntities(in), out) << in;
}

// Python's html.unescape as a second reader of numeric references, written apart from ours.
// It leaves out the references to control characters and noncharacters that a browser shows as
// the character itself; there the character is expected.
TEST(DecodeHtmlEntities, NumericReferencesAgreeWithPythonsReader) {
    std::vector<long long> values;
    for (long long v = 0; v < 0x400; ++v) values.push_back(v);
    for (long long v : {0xD7FFLL, 0xD800LL, 0xDBFFLL, 0xDC00LL, 0xDFFFLL, 0xE000LL, 0xFDD0LL,
                        0xFDEFLL, 0xFEFFLL, 0xFFFDLL, 0xFFFELL, 0xFFFFLL, 0x1FFFFLL, 0x10FFFFLL,
                        0x110000LL, 0x7FFFFFFFLL, 0xFFFFFFFFLL, 0x100000080LL})
        values.push_back(v);
    std::mt19937 rng(146);
    for (int i = 0; i < 3000; ++i) values.push_back(rng() % 0x110000);
    // The forms a browser reads: decimal and hexadecimal, with and without ";", leading zeros.
    auto written = [](long long v, size_t form) {
        char buffer[40];
        const char* formats[] = {"&#%lld;", "&#x%llx;", "&#X%llX", "&#000%lld", "&#x00%llX;"};
        std::snprintf(buffer, sizeof buffer, formats[form % 5], v);
        return std::string(buffer);
    };
    struct Line {
        std::string text;
        long long value;  // of its one reference; -1 when it holds several or none
    };
    std::vector<Line> lines;
    for (size_t i = 0; i < values.size(); ++i) {
        for (size_t form = i % 2; form < 5; form += 2)
            lines.push_back({"\u0416" + written(values[i], form) + "\u4e2d\U0001F600", values[i]});
    }
    lines.push_back({"&#99999999999999999999999999999999146;&#x00000000000000000000000092", -1});
    lines.push_back({"AT&#T; &#x; &#-5; &#65abc; \u05e9&#x5D1;\u05dd&#150", -1});

    kvtest::TempDir dir;
    std::string input;
    for (const Line& line : lines) input += line.text + "\n";
    kvtest::writeFile(dir.file("in.txt"), input);
    std::string output;
    int status = -1;
    ASSERT_EQ(rt::runProcessCapture(
                  {"/usr/bin/python3", std::string(KV_TEST_DATA_DIR) + "/mime/unescape_lines.py",
                   dir.file("in.txt")},
                  "", &output, &status),
              0);
    ASSERT_EQ(status, 0) << output;
    std::vector<std::string> answers;
    for (size_t pos = 0, end; (end = output.find('\n', pos)) != std::string::npos; pos = end + 1)
        answers.push_back(output.substr(pos, end - pos));
    ASSERT_EQ(answers.size(), lines.size());
    size_t agreed = 0, dropped = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string ours = decodeHtmlEntities(lines[i].text);
        std::string expected;
        if (answers[i] == "dropped") {
            ASSERT_GE(lines[i].value, 0) << lines[i].text;
            expected = "\u0416";
            kv::appendUtf8(expected, lines[i].value);
            expected += "\u4e2d\U0001F600";
            ++dropped;
        } else {
            ASSERT_TRUE(kv::hexDecode(answers[i], expected)) << answers[i];
            ++agreed;
        }
        EXPECT_EQ(ours, expected) << lines[i].text;
    }
    // Most lines are compared with Python's own answer, and the controls among them were seen.
    EXPECT_GT(agreed, lines.size() * 9 / 10);
    EXPECT_GT(dropped, 0u);
}

TEST(DecodeHtmlEntities, AgreesWithLiteralReplacementsOnRandomInput) {
    std::mt19937 rng(99);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = kvtest::randomHtml(rng, 30);
        ASSERT_EQ(decodeHtmlEntities(text), kv::literal::decodeHtmlEntities(text)) << text;
    }
}

TEST(DecodeHtmlEntities, ManyReferencesStayLinear) {
    std::string text;
    for (int i = 0; i < 300000; ++i) text += "&#38;&amp;&#";
    text += "65;";
    const std::string out = decodeHtmlEntities(text);
    EXPECT_EQ(out.substr(0, 2), "&&");
    EXPECT_EQ(out.back(), 'A');
}

}  // namespace
