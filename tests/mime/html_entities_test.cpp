#include "mime/html_entities.h"

#include <gtest/gtest.h>

#include <random>

#include "html_random_support.h"
#include "mime/html_text_reference.h"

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
