#include "foundation/text_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Non-BMP characters take two UTF-16 units: positions and lengths count them twice.
const std::string kSmile = "\xf0\x9f\x98\x80";  // U+1F600
const std::string kAuml = "\xc3\xa4";           // U+00E4, one unit, two UTF-8 bytes

struct ListCase {
    std::string text;
    std::string delimiter;
    std::string result;
};

TEST(UniqueFieldList, KeepsFirstOccurrenceOfEachField) {
    const std::vector<ListCase> cases = {
        {"", ";", ""},
        {"a;a;a", ";", "a"},
        {"a;b;", ";", "a;b"},
        {"A;a", ";", "A;a"},
        {"b;a;b;d;a", ";", "b;a;d"},
        {" a;a", ";", " a;a"},  // fields are not trimmed
        {"x@y.de,z@y.de,x@y.de", ",", "x@y.de,z@y.de"},
        {"ab;a;b", ";", "ab;a;b"},  // a field inside another field is still new
        {kAuml + ";" + kSmile + ";" + kAuml, ";", kAuml + ";" + kSmile},
        {"a::b::a", "::", "a::b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kv::uniqueFieldList(c.text, c.delimiter), c.result) << c.text;
    }
}

// An empty field inside the list must not end it: recipients after it would be lost.
TEST(UniqueFieldList, SkipsEmptyFieldsInsteadOfStopping) {
    EXPECT_EQ(kv::uniqueFieldList("a;;b", ";"), "a;b");
    EXPECT_EQ(kv::uniqueFieldList(";a;b", ";"), "a;b");
    EXPECT_EQ(kv::uniqueFieldList(";;;", ";"), "");
    EXPECT_EQ(kv::uniqueFieldList("a;;;b;;a;c", ";"), "a;b;c");
}

TEST(FormatByteSize, ChoosesUnitAndRoundsToOneDecimal) {
    const std::vector<std::tuple<double, int64_t, std::string>> cases = {
        {0, 1024, "0 B"},
        {1.5, 1024, "1.5 B"},
        {1023, 1024, "1023 B"},
        {1024, 1024, "1 KB"},
        {1075, 1024, "1 KB"},  // 1.0498 rounds to 1.0
        {1178, 1024, "1.2 KB"},
        {1536, 1024, "1.5 KB"},
        {1048575, 1024, "1024 KB"},  // 1023.999 rounds up, unit row chosen before rounding
        {1048576, 1024, "1 MB"},
        {1073741824, 1024, "1 GB"},
        {1099511627776.0, 1024, "1024 GB"},
        {1500, 1000, "1.5 KB"},
        {1050, 1000, "1.1 KB"},  // 10.5 rounds half away from zero
        {-5, 1024, "-5 B"},
        {-0.0, 1024, "0 B"},
        {0.1, 1024, "0.1 B"},
        {1.0 / 3, 1024, "0.3333333333 B"},
    };
    for (const auto& [size, unit, text] : cases) {
        EXPECT_EQ(kv::formatByteSize(size, unit), text) << size << " / " << unit;
    }
}

TEST(FormatByteSize, NotANumberFallsToGigabytes) {
    std::string text = kv::formatByteSize(std::numeric_limits<double>::quiet_NaN(), 1024);
    EXPECT_EQ(text.substr(text.size() - 3), " GB") << text;
}

TEST(CompareVersions, ComparesFieldsAsIntegers) {
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"4.1.2", "4.1.2", 0},
        {"4.1.1", "4.1.2", -1},
        {"4.1.3", "4.1.2", 1},
        {"4.10", "4.9", 1},
        {"", "", 0},
        {"1.0", "1", 0},
        {"1..2", "1..3", 0},  // the walk ends where both fields are empty
        {"V4.1.2", "4.1.2", 0},
        {"4.1", "4.1.0", 0},
        {"4.1.10", "4.1.9", 1},
        {"4.2-beta", "4.2.0", 0},
        {"1.2rc3", "1.2", 0},
        {"1_3", "1.3", 0},
        {"v1.vv2", "1.2", 0},
        {"1.$A", "1.10", 0},   // "$" reads hexadecimal
        {"1.%11", "1.3", 0},   // "%" reads binary
        {"1. 5", "1.5", 0},    // leading blanks are skipped
        {"1.-1", "1.0.1", 0},  // "-" separates, so it never reads as a sign
        {"1.+2", "1.2", 0},
        {"2", "10", -1},
        {"", "0.0.1", -1},
    };
    for (const auto& [a, b, result] : cases) {
        EXPECT_EQ(kv::compareVersions(a, b), result) << a << " vs " << b;
        EXPECT_EQ(kv::compareVersions(b, a), -result) << b << " vs " << a;
    }
}

TEST(TextCutting, CountsUtf16Units) {
    EXPECT_EQ(kv::textAfterPosition("abcdef", 2), "cdef");
    EXPECT_EQ(kv::textAfterPosition("abd", 3), "");
    EXPECT_EQ(kv::textAfterPosition("abd", 0), "abd");
    EXPECT_EQ(kv::textAfterPosition("abd", -4), "abd");
    EXPECT_EQ(kv::textAfterPosition("", 1), "");
    EXPECT_EQ(kv::cutRight("abcdef", 2), "abcd");
    EXPECT_EQ(kv::cutRight("ab", 5), "");
    EXPECT_EQ(kv::cutRight("ab", 0), "ab");
    EXPECT_EQ(kv::cutRight("ab", -1), "ab");

    const std::string mixed = kAuml + kSmile + "x";  // units: ä, D83D, DE00, x
    EXPECT_EQ(kv::textAfterPosition(mixed, 1), kSmile + "x");
    EXPECT_EQ(kv::textAfterPosition(mixed, 3), "x");
    EXPECT_EQ(kv::textAfterPosition(mixed, 4), "");
    EXPECT_EQ(kv::cutRight(mixed, 1), kAuml + kSmile);
    EXPECT_EQ(kv::cutRight(mixed, 3), kAuml);
    // A cut between the halves of a pair leaves a replacement character, never broken UTF-8.
    EXPECT_EQ(kv::textAfterPosition(mixed, 2), "\xef\xbf\xbdx");
    EXPECT_EQ(kv::cutRight(mixed, 2), kAuml + "\xef\xbf\xbd");
}

TEST(IsNumeric, AcceptsDigitsAndOptionalLeadingSign) {
    const std::vector<std::tuple<std::string, bool, bool>> cases = {
        {"", false, true},          {"0123", false, true}, {"-5", false, false},
        {"-5", true, true},         {"+5", true, true},    {"5-", true, false},
        {"1.5", true, false},       {"+", true, true},     {"-", false, false},
        {"--5", true, false},       {" 5", true, false},   {"5 ", false, false},
        {"\xd9\xa3", false, false},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
    };
    for (const auto& [text, allowSign, result] : cases) {
        EXPECT_EQ(kv::isNumeric(text, allowSign), result) << text << " / " << allowSign;
    }
}

TEST(SplitToArray, FillsElementZeroEmptyAndOneElementPerField) {
    using V = std::vector<std::string>;
    const std::vector<std::tuple<std::string, std::string, V>> cases = {
        {"a,,b", ",", V{"", "a", "", "b"}},
        {"", ",", V{"", ""}},
        {"a", ",", V{"", "a"}},
        {"a,", ",", V{"", "a", ""}},
        {"a<>b<>c", "<>", V{"", "a", "b", "c"}},
        {"aaa", "aa", V{"", "", "a"}},  // occurrences do not overlap
        {"a" + kSmile + "b", kSmile, V{"", "a", "b"}},
        {"a,b", "", V{"", "a,b"}},
    };
    for (const auto& [text, separator, expected] : cases) {
        V array = {"stale", "stale", "stale", "stale", "stale", "stale"};
        EXPECT_EQ(kv::splitToArray(text, separator, array), 0);
        EXPECT_EQ(array, expected) << text << " / " << separator;
    }
}

TEST(FindStringNoCase, GivesOneBasedUtf16Positions) {
    const std::vector<std::tuple<std::string, std::string, int64_t, int64_t>> cases = {
        {"Hello World", "WORLD", 1, 7},
        {"Hello World", "WORLD", 8, 0},
        {"Hello World", "WORLD", 7, 7},
        {"Hello World", "hello", 0, 1},
        {"Hello World", "hello", -3, 1},
        {"Hello World", "o", 6, 8},
        {"Hello World", "", 1, 0},
        {"", "a", 1, 0},
        {"abc", "c", 4, 0},
        {"abc", "c", 100, 0},
        {kSmile + "ab", "B", 1, 4},  // the non-BMP character counts two units
        {kAuml + "x", "X", 1, 2},
        {"Stra\xc3\x9f"
         "e GR\xc3\x9c\xc3\x9f"
         "E",
         "gr\xc3\xbc", 1, 8},                                    // Ü matches ü
        {"\xd0\x9c\xd0\x98\xd0\xa0", "\xd0\xb8\xd1\x80", 1, 2},  // Cyrillic МИР / ир
        {"\xce\xa3\xce\x9f\xce\xa6", "\xcf\x83", 1, 1},          // Greek Σ / σ
    };
    for (const auto& [text, search, start, position] : cases) {
        EXPECT_EQ(kv::findStringNoCase(text, search, start), position)
            << text << " / " << search << " / " << start;
    }
}

TEST(FormatDateTime, FormatsLocalTimeValueWithoutZoneShift) {
    EXPECT_EQ(kv::formatDateTime(0), "1970/01/01 00:00:00");
    EXPECT_EQ(kv::formatDateTime(1709629622), "2024/03/05 09:07:02");
    EXPECT_EQ(kv::formatDateTime(951782400), "2000/02/29 00:00:00");
    EXPECT_EQ(kv::formatDateTime(4102444799), "2099/12/31 23:59:59");
}

TEST(IsHtml, RecognisesDocumentsAndTags) {
    const std::string body(300, 'x');
    const std::vector<std::pair<std::string, bool>> cases = {
        {"<HTML><body>hi</body></HTML>", true},
        {"This is <b>bold</b> text.", true},
        {"a < b and d", false},  // a "<" before a blank starts no tag
        {"<not a tag>", false},  // nor one before a word that names no element
        {"Alice Example <alice@example.com>", false},
        {"<p>para</p>", true},
        {"a<br>b", true},
        {"a<br/>b<BR />", true},
        {"<h1>Title</h1>", true},
        {"&lt;p&gt; &amp; &copy;", false},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0 <\xe4\xb8\xad>",
         false},
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d<span dir=rtl>\xd9\x85</span>", true},
        {"\xf0\x9f\x8c\x8d <div>", true},
        {"<\xf0\x9f\x8c\x8d>", false},
        {"1 <2", false},
        {"", false},
        {"no tags at all", false},
        {"<3 is a heart", false},
        {"x <\tp\ty", false},
        {"x <p\ty", true},
        {"<html" + body + "</html>" + std::string(30, 'y'), false},  // no tag-like text elsewhere
        {"<html>" + body + "</html>" + std::string(30, 'y'), true},  // "<html>" matches step 2
        {kSmile + "<DIV>", true},
        {"<" + kAuml + "b>", false},  // element names are ASCII
        {"<ab", false},
    };
    for (const auto& [text, result] : cases) EXPECT_EQ(kv::isHtml(text), result) << text;
}

// The document test looks at the first 200 and the last 20 UTF-16 units. Non-BMP characters count
// two units each: counting bytes or code points instead moves both windows.
TEST(IsHtml, DocumentWindowsCountUtf16Units) {
    auto smiles = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += kSmile;
        return out;
    };
    // "<html" and "</html>" without a tag-like neighbour, so only the document test can say yes.
    const std::string doc = "<html" + std::string(10, 'x') + "</html>";
    EXPECT_TRUE(kv::isHtml(doc + smiles(6)));               // 7 + 12 units
    EXPECT_FALSE(kv::isHtml(doc + smiles(7)));              // 7 + 14 units
    EXPECT_TRUE(kv::isHtml(smiles(97) + "<html</html>"));   // "<html" ends at unit 199
    EXPECT_FALSE(kv::isHtml(smiles(98) + "<html</html>"));  // ... at unit 201
}

TEST(IsHtml, SurvivesInvalidUtf8) {
    EXPECT_TRUE(kv::isHtml("\xff\xfe<p>"));
    EXPECT_FALSE(kv::isHtml("\xc3<"));
}

TEST(XmlEscape, EscapesEveryListedCharacter) {
    EXPECT_EQ(kv::xmlEscape("a<b & d"), "a&lt;b&#x20;&amp;&#x20;d");
    EXPECT_EQ(kv::xmlEscape("&amp;"), "&amp;amp;");
    EXPECT_EQ(kv::xmlEscape("\"'\n\r\t>"), "&#x22;&#x27;&#xa;&#xd;&#x9;&gt;");
    EXPECT_EQ(kv::xmlEscape(""), "");
    EXPECT_EQ(kv::xmlEscape(kAuml + kSmile), kAuml + kSmile);
}

// The two trims differ only in the tab: callers that read user-typed lines take the tab as a blank,
// header values and protocol fields keep it.
TEST(Trim, SpacesOnlyVersusSpacesAndTabs) {
    struct Case {
        std::string text;
        std::string spaces;
        std::string spacesAndTabs;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"   ", "", ""},
        {"\t", "\t", ""},
        {" \t ", "\t", ""},
        {"  a b  ", "a b", "a b"},
        {"\ta\t", "\ta\t", "a"},
        {" \t a \t ", "\t a \t", "a"},
        {"a", "a", "a"},
        {"\na\r", "\na\r", "\na\r"},  // line ends are never blanks
        {" \xc2\xa0x\xc2\xa0 ", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no-break space stays
        {" " + kSmile + " ", kSmile, kSmile},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kv::trimSpaces(c.text), c.spaces) << '[' << c.text << ']';
        EXPECT_EQ(kv::trimSpacesAndTabs(c.text), c.spacesAndTabs) << '[' << c.text << ']';
    }
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutRescanning) {
    struct Case {
        std::string text, from, to, result;
    };
    const std::vector<Case> cases = {
        {"a,b,,c", ",", ";", "a;b;;c"},
        {"aaa", "a", "aa", "aaaaaa"},  // inserted text is not searched again
        {"aaaa", "aa", "a", "aa"},     // no match across a replacement
        {"abc", "", "x", "abc"},       // an empty pattern changes nothing
        {"", "a", "b", ""},
        {"x TID y TID", "TID", "", "x  y "},
        {"Aa", "a", "b", "Ab"},  // exact case
        {"#CM#x#CM#", "#CM#", "\"", "\"x\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::replaceAll(c.text, c.from, c.to), c.result) << c.text << " / " << c.from;
}

// Markup names and placeholders in received text: A-Z in either case, every other byte only
// itself, offsets in bytes, so text of any script before a match never moves it.
TEST(ReplaceAllAsciiNoCase, MatchesAsciiLettersInEitherCaseAndCountsBytes) {
    struct Case {
        std::string text, from, to, result;
    };
    const std::vector<Case> cases = {
        {"<IFRAME x></iFrame>", "<iframe", "<secureFrame", "<secureFrame x></iFrame>"},
        {"\xe2\x82\xac [LanguageID] \xd0\x96\xe4\xb8\xad\xf0\x9f\x98\x80[languageid]",
         "[LANGUAGEID]", "de",
         "\xe2\x82\xac de \xd0\x96\xe4\xb8\xad\xf0\x9f\x98\x80"
         "de"},
        {"\xd7\xa9\xe2\x80\xae<B>\xff</b>", "<b>", "[b]", "\xd7\xa9\xe2\x80\xae[b]\xff</b>"},
        {"\xc3\x89T\xc3\xa9", "\xc3\xa9t\xc3\xa9", "x", "\xc3\x89T\xc3\xa9"},  // only A-Z fold
        {"\xc4\xb0"
         "frame <\xc4\xb0"
         "FRAME",
         "<iframe", "-",
         "\xc4\xb0"
         "frame <\xc4\xb0"
         "FRAME"},
        {"aAa", "a", "AA", "AAAAAA"},  // inserted text is not searched again
        {"<IFRAME src=x></iframe>", "<iframe", "<secureFrame", "<secureFrame src=x></iframe>"},
        {"€ 12,50 <IfRaMe>", "<iframe", "<f", "€ 12,50 <f>"},
        {"Привет, 中文 😀 <iframe src=x>", "<iframe", "<f", "Привет, 中文 😀 <f src=x>"},
        {"\u202Eمرحبا שלום\u2067 [LANGUAGEID]", "[languageid]", "de", "\u202Eمرحبا שלום\u2067 de"},
        {"\xff\xfe<iframe\xc3", "<IFRAME", "<f", "\xff\xfe<f\xc3"},  // invalid UTF-8 stays
        {"\xc3\x89 \xc3\xa9", "\xc3\xa9", "e", "\xc3\x89 e"},        // no case beyond ASCII
        {"aaa", "A", "aa", "aaaaaa"},                                // inserted text not rescanned
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
        {"ab", "abc", "x", "ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::replaceAllAsciiNoCase(c.text, c.from, c.to), c.result)
            << c.text << " / " << c.from;
    const std::string text = "Grüße <BODY class=x>";
    EXPECT_EQ(kv::findAsciiNoCase(text, "<body"), text.find('<'));
    EXPECT_EQ(kv::findAsciiNoCase(text, "<body", text.find('<') + 1), std::string::npos);
    EXPECT_EQ(kv::findAsciiNoCase(text, ""), std::string::npos);
    EXPECT_EQ(kv::findAsciiNoCase("", "<body"), std::string::npos);
}

// Keys and schemes lower A-Z only, whatever the locale; names people typed lower every letter
// with a one-unit lower-case form. Neither changes the length in units.
TEST(Lowering, AsciiForKeysAndEveryLetterForTypedText) {
    struct Case {
        const char* text;
        const char* ascii;
        const char* letters;
    };
    const Case cases[] = {
        {"HTTPS://Example.ORG", "https://example.org", "https://example.org"},
        {"\xC3\x84rger \xCE\xA9 \xD0\x96", "\xC3\x84rger \xCE\xA9 \xD0\x96",
         "\xC3\xA4rger \xCF\x89 \xD0\xB6"},  // Ä Ω Ж
        {"", "", ""},
        {"a\xFF Z", "a\xFF z", nullptr},  // a stray byte stays a byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kv::lowerAscii(c.text), c.ascii) << c.text;
        if (c.letters) EXPECT_EQ(kv::lowerText(c.text), c.letters) << c.text;
    }
}

TEST(HtmlEscape, EscapesMarkupCharactersOnly) {
    EXPECT_EQ(kv::htmlEscape("<a href=\"x\">Tom & Jerry's</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
    EXPECT_EQ(kv::htmlEscape("a b\tc\n"), "a b\tc\n");
    EXPECT_EQ(kv::htmlEscape("&amp;"), "&amp;amp;");
    EXPECT_EQ(kv::htmlEscape(kAuml + kSmile), kAuml + kSmile);
}

}  // namespace
