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

TEST(DecodeHtmlEntities, NumericReferences) {
    const std::pair<const char*, const char*> cases[] = {
        {"&#65;&#66;", "AB"},
        {"&#65abc;", "A"},
        {"&# 66;", "B"},
        {"&#\t67;", "C"},
        {"&#x41;", ""},
        {"AT&#T; x", "AT x"},
        {"&#128512;", "\U0001F600"},  // beyond U+FFFF: one character
        {"&#8364;&#1046;&#20013;&#1488;", "\u20ac\u0416\u4e2d\u05d0"},
        {"&#65", "&#65"},  // no ";": stays, decoding ends
        {"&#66;&#65", "B&#65"},
        {"&#66;&#65 &amp", "B&#65 &amp"},
        {"&#-5;&#55296;&#1114112;", "\ufffd\ufffd\ufffd"},
        {"&#$41;", "A"},
        {"&#65 &copy;", "A"},  // the reference runs to the next ";", whatever lies between
        {"&#\xff;\xff", "\xff"},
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
