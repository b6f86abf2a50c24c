#include "mime/html_entities.h"

#include <gtest/gtest.h>

#include <random>

#include "html_random_support.h"
#include "mime/html_text_reference.h"

namespace {

using kv::decodeHtmlEntities;

TEST(DecodeHtmlEntities, NamedReferencesInTheirOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"&copy; 2020 &Eacute;t&eacute;", "\u00a9 2020 \u00c9t\u00e9"},
        {"&EACUTE;", "&EACUTE;"},            // letters: exact case only
        {"&COPY; &Copy;", "\u00a9 \u00a9"},  // symbols: any case
        {"&amp;nbsp;", " "},                 // decoded twice
        {"&amp;copy;", "&copy;"},            // "&copy;" ran before "&amp;"
        {"&amp;amp;", "&amp;"},              // one replacement pass, no rescan
        {"a&mdash;b", "a-b"},
        {"a&nbsp;b", "a b"},
        {"&Oslash;&oslash;&OSLASH;", "\u00d8\u00f8\u00f8"},
        {"&quot;&QUOT;", "\"&QUOT;"},
        {"&CENT;&yen;&tilde;&trade;&brkbar;", "\u00a2\u00a5~\u2122\u00a6"},
        {"&lt;b&gt; &apos; &euro; &times;", "&lt;b&gt; &apos; &euro; &times;"},
        {"&amp;&nbsp;", "& "},
        {"&szlig;&yuml;&THORN;&thorn;", "\u00df\u00ff\u00de\u00fe"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decodeHtmlEntities(in), out) << in;
}

TEST(DecodeHtmlEntities, NumericReferences) {
    const std::pair<const char*, const char*> cases[] = {
        {"&#65;&#66;", "AB"},   {"&#65abc;", "A"},
        {"&# 66;", "B"},        {"&#\t67;", "C"},
        {"&#x41;", ""},         {"AT&#T; x", "AT x"},
        {"&#38;#65;", "A"},  // the produced "&" starts a new reference
        {"&#38;&#65;", "&A"},   {"&#128512;", "\U0001F600"},  // beyond U+FFFF: one character
        {"&#65", "&#65"},                                     // no ";": stays, decoding ends
        {"&#66;&#65", "B&#65"}, {"&#-5;&#55296;&#1114112;", "\ufffd\ufffd\ufffd"},
        {"&#$41;", "A"},        {"&amp;#65;", "A"},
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
