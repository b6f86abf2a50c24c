#include "mime/html_text.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/text_helpers.h"
#include "html_random_support.h"
#include "mime/html_entities.h"
#include "mime/html_text_reference.h"

namespace {

using kv::HtmlToText;
using kv::removeHtmlElements;
using kv::repeatString;

const std::string kSep = kvtest::separatorRun(50);

struct Case {
    const char* html;
    int rows;
    std::string expected;
};

TEST(HtmlToText, BlockElementsListsTablesAndLinks) {
    const Case cases[] = {
        {"<p>One</p><p>Two</p>", 0, "One\nTwo\n"},
        {"a<br>b", 0, "a\nb"},
        {"A<BR/>B", 0, "A\nB"},
        {"<ul><li>x</li><li>y</li></ul>", 0, "\n* x\n* y\n\n"},
        {"<a href=\"https://ex.org/p\">Site</a>", 0, "Site (https://ex.org/p) "},
        {"<table><tr><td>a</td><td>b</td></tr></table>", 0, "a b \n"},
        {"<html><head><title>T</title></head><body>B</body></html>", 0, "B"},
        {"x &lt;b&gt; y", 0, "x <b> y"},
        {"a&nbsp;&nbsp; b", 0, "a b"},
        {"line1\r\nline2\rline3\nline4", 0, "line1 line2 line3 line4"},
        {"a<!-- hidden\n --> b", 0, "a b"},
        {"<a href=\"mailto:x@y\">m</a> <a href=ftp://f>f</a>", 0, "m f"},
        {"<a HREF=\"https://ex.org\">c</a>", 0, "c"},
        {"<a href=\"https://ex.org\">c</A>", 0, "c"},
    };
    for (const Case& c : cases) EXPECT_EQ(HtmlToText(c.html, c.rows), c.expected) << c.html;
}

// Tags go first, then each reference is decoded once: the text reads as a browser shows it, and
// nothing the sender wrote as a reference is taken for markup and lost.
TEST(HtmlToText, ReferencesShowAsABrowserShowsThem) {
    const Case cases[] = {
        {"a &amp;lt; b", 0, "a &lt; b"},
        {"&amp;nbsp;x", 0, "&nbsp;x"},
        {"&amp;bull; &amp;#60; &#38;lt;", 0, "&bull; &#60; &lt;"},
        {"&#60;b&#62;kept&#60;/b&#62;", 0, "<b>kept</b>"},
        {"x &#60; y &#62; z", 0, "x < y > z"},
        {"<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>", 0, "<script>alert(1)</script>\n"},
        {"&#60;!-- kept --&#62;<!-- gone -->", 0, "<!-- kept -->"},
        {"<img alt=\"&lt;x&gt;\" title='&#60;y&#62;'>z", 0, "z"},
        {"<a href=\"https://ex.org/?a=1&amp;b=2\">q&amp;a</a>", 0,
         "q&a (https://ex.org/?a=1&b=2) "},
        {"<td>\u0416&amp;lt;\u4e2d</td><td>\u05e9&#60;\u05dd&#62;</td>", 0,
         "\u0416&lt;\u4e2d \u05e9<\u05dd> "},
        {"<tr><td>\U0001F600&amp;amp;\u20ac</td></tr>", 1,
         kSep + "\n\U0001F600&amp;\u20ac \n" + kSep + "\n"},
        {"&nbsp;<b>&nbsp;</b>&#32;\t&#9;x", 0, " x"},
        {"\xff&#60;\xfe&amp;gt;\xc3", 0, "\xff<\xfe&gt;\xc3"},
    };
    for (const Case& c : cases) EXPECT_EQ(HtmlToText(c.html, c.rows), c.expected) << c.html;
}

// Numeric references end where their digits end, so the text after one that lacks its ";" is
// kept, and a value that is no character shows as U+FFFD, as a browser shows them.
TEST(HtmlToText, NumericReferencesKeepTheTextAroundThem) {
    const Case cases[] = {
        {"<p>Meet at 5 &#8212 not 6.</p><p>Second paragraph; end</p>", 0,
         "Meet at 5 \u2014 not 6.\nSecond paragraph; end\n"},
        {"Q&#A session &amp; more text", 0, "Q&#A session & more text"},
        {"AT&#T and &copy; 2020", 0, "AT&#T and \u00a9 2020"},
        {"&#65 &copy;", 0, "A \u00a9"},
        {"don&#x2019;t, it&#x27;s", 0, "don\u2019t, it's"},
        {"A&#18446744073709551676;B", 0, "A\ufffdB"},
        {"A&#0;B", 0, "A\ufffdB"},
        {"<p>\u041c\u0438\u0440 &#8212 \u4e16\u754c&#x3002</p><p>\u05e9\u05dc\u05d5\u05dd; "
         "&#x1F600</p>",
         0,
         "\u041c\u0438\u0440 \u2014 \u4e16\u754c\u3002\n\u05e9\u05dc\u05d5\u05dd; "
         "\U0001F600\n"},
        {"<td>\u20ac&#8364</td><td>&#x20ac;\u20ac</td>", 0, "\u20ac\u20ac \u20ac\u20ac "},
        {"<tr><td>&#9472&#x2500;</td></tr>", 1, kSep + "\n\u2500\u2500 \n" + kSep + "\n"},
        {"\xff&#65\xfe&#\xc3;", 0,
         "\xff"
         "A\xfe&#\xc3;"},
        {"&#60b&#62 &#x3c;i&#x3E", 0, "<b> <i>"},
        // References to 0x80-0x9F mean the characters Windows puts there, as a browser reads them.
        {"<p>It&#146;s &#150; done &#128;5 &#x93;quoted&#x94;</p>", 0,
         "It\u2019s \u2013 done \u20ac5 \u201cquoted\u201d\n"},
        {"<tr><td>&#147;\u4e2d&#148;&#133;</td></tr>", 1,
         kSep + "\n\u201c\u4e2d\u201d\u2026 \n" + kSep + "\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(HtmlToText(c.html, c.rows), c.expected) << c.html;
}

// A line of text escaped as HTML comes back as it was, whatever references it spells itself.
TEST(HtmlToText, EscapedTextComesBackAsWritten) {
    const char* lines[] = {
        "a &lt; b &amp;lt; &#60;b&#62; &#38;#65; &amp;nbsp; &nbsp;&copy;",
        "\u0416&amp;\u4e2d <p>&quot;\u05e9\u05dc\u05d5\u05dd\u200f\" '\U0001F600' </p>",
        "<a href=\"https://x/?a&amp;b\">l</a><!-- c --></head>&#x41;&#0;&",
        "\xff&lt;\xfe&#38;\xc3 &amp",
    };
    for (const char* line : lines) {
        const std::string escaped = kv::htmlEscape(line);
        EXPECT_EQ(kv::decodeHtmlEntities(escaped), line) << escaped;
        EXPECT_EQ(HtmlToText(escaped, 0), line) << escaped;
        EXPECT_EQ(HtmlToText("<p>" + escaped + "</p>", 1), line + std::string("\n")) << escaped;
    }
}

TEST(HtmlToText, TwoLinksOnOneLineGetOnlyTheFirstAddressAfterTheLast) {
    EXPECT_EQ(HtmlToText("<a href=\"https://a.x\">A</a> and <a href=\"https://b.x\">B</a>", 0),
              "A and B (https://a.x) ");
}

TEST(HtmlToText, IdenticalLinkOnTwoLinesGetsItsAddressTwiceAtBothPlaces) {
    const std::string link = "<a href=\"https://d.x\">D</a>";
    EXPECT_EQ(HtmlToText(link + "<br>" + link, 0),
              "D (https://d.x) (https://d.x) \nD (https://d.x) (https://d.x) ");
}

TEST(HtmlToText, CopyInOtherLetterCaseTakesTheMatchAsWritten) {
    // Each round finds both lines regardless of case and writes its own match's text; the last
    // round's letter case stays.
    EXPECT_EQ(HtmlToText("<a href='https://e.x'>Site</a><br><a href='https://e.x'>SITE</a>", 0),
              "SITE (https://e.x) (https://e.x) \nSITE (https://e.x) (https://e.x) ");
}

TEST(HtmlToText, EarlierRoundCanBreakALaterMatch) {
    // The first line's match also stands at the start of the second line; its address goes in
    // there and the second line's longer match no longer occurs.
    const std::string first = "<a href=\"https://x\">a</a>";
    EXPECT_EQ(HtmlToText(first + "<br>" + first + " tail</a>", 0),
              "a (https://x) \na (https://x) tail");
}

TEST(HtmlToText, RowSeparatorsShareOneLineBetweenRows) {
    const std::string text = HtmlToText("<table><tr><td>a</td></tr><tr><td>b</td></tr></table>", 1);
    EXPECT_EQ(text, kSep + "\na \n" + kSep + "\nb \n" + kSep + "\n");
    EXPECT_EQ(HtmlToText("<table><tr><td>a</td></tr></table>", 0), "a \n");
}

TEST(HtmlToText, HeadIsDroppedOnlyAfterTheFirstCharacter) {
    EXPECT_EQ(HtmlToText("</head>x", 0), "x");  // at the very start: kept, then removed as a tag
    EXPECT_EQ(HtmlToText("a</HEAD>b", 0), "b");
}

TEST(RemoveHtmlElements, ElementsAndTags) {
    EXPECT_EQ(removeHtmlElements("x<script>alert(1)</script>y", "", "script"), "xy");
    EXPECT_EQ(removeHtmlElements("<object data=q>t</object>", "object", ""), "t");
    EXPECT_EQ(removeHtmlElements("<SCRIPT>a</script>b<script>a</SCRIPT>", "", "script"), "b");
    EXPECT_EQ(removeHtmlElements("x<object", "object", ""), "x<object");
    EXPECT_EQ(removeHtmlElements("a<noscript>n</noscript>b", "", "script"),
              "a<noscript>n</noscript>b");
    EXPECT_EQ(removeHtmlElements("<script>1</noscript>2", "", "script"), "2");
    EXPECT_EQ(removeHtmlElements("a<b>c</b>d", "", "|"), "acd");  // an empty name matches every tag
    EXPECT_EQ(removeHtmlElements("<objects>o</objects>", "object", ""), "o");
}

TEST(RemoveHtmlElements, NestedStartAndJoinedPiecesFollowTheRepeatedRemovals) {
    const char* html = "<script>document.write('<script src=x></script>')</script>z";
    EXPECT_EQ(removeHtmlElements(html, "", "script"),
              kv::literal::removeHtmlElements(html, "", "script"));
    const char* joined = "<scr<script>q</script>ipt>w</script>z";
    EXPECT_EQ(removeHtmlElements(joined, "", "script"), "z");
    EXPECT_EQ(kv::literal::removeHtmlElements(joined, "", "script"), "z");
}

TEST(RepeatString, CountsBelowOneGiveNothing) {
    EXPECT_EQ(repeatString(3, "ab"), "ababab");
    EXPECT_EQ(repeatString(0, "ab"), "");
    EXPECT_EQ(repeatString(-2, "ab"), "");
}

// The fast procedures give exactly what the literal sequence of replacements gives.
TEST(HtmlToText, AgreesWithLiteralRenderingOnRandomInput) {
    std::mt19937 rng(20240501);
    for (int i = 0; i < 4000; ++i) {
        const std::string html = kvtest::randomHtml(rng, 40);
        for (int rows : {0, 1}) {
            std::string expected;
            ASSERT_TRUE(kv::literal::HtmlToText(html, rows, &expected)) << html;
            ASSERT_EQ(HtmlToText(html, rows), expected) << "rows " << rows << " html: " << html;
        }
    }
}

// Several rounds insert at the same points far into a long text: the later round's address
// stands first, also past the first 64 KiB of the text.
TEST(HtmlToText, AgreesWithLiteralRenderingWhereRoundsMeetFarIntoTheText) {
    std::string html(70000, 'w');
    for (int i = 0; i < 3; ++i)
        html += "<br><a href=\"https://a.x\">A</a><br><a href='https://b.x/p'>B</a>";
    html += "<br><a href='https://b.x/P'>b</a>";
    std::string expected;
    ASSERT_TRUE(kv::literal::HtmlToText(html, 0, &expected));
    EXPECT_EQ(HtmlToText(html, 0), expected);
    EXPECT_NE(expected.find("A (https://a.x) (https://a.x) (https://a.x) \n"), std::string::npos);
    EXPECT_NE(expected.find("b (https://b.x/P) (https://b.x/p) (https://b.x/p) (https://b.x/p)"),
              std::string::npos);
}

// Each text, without and with row separators, gives what the literal replacements give.
template <size_t N>
void expectAgreesWithLiteral(const char* const (&cases)[N]) {
    for (const char* html : cases) {
        for (int rows : {0, 1}) {
            std::string expected;
            ASSERT_TRUE(kv::literal::HtmlToText(html, rows, &expected)) << html;
            EXPECT_EQ(HtmlToText(html, rows), expected) << "rows " << rows << " html: " << html;
        }
    }
}

// References and blank runs that only come together once the tags between their pieces are gone,
// and pieces of references cut off by the end of the text.
TEST(HtmlToText, AgreesWithLiteralRenderingWhereTagsSplitReferencesAndBlanks) {
    const char* cases[] = {
        "&l<b>t;x",
        "&<i>lt;",
        "&lt<i>;",
        "&g<x>t<y>;z",
        "a <b> \t<i> b",
        "&&lt;",
        "&l&lt;",
        "&lt&gt;;",
        "x&",
        "x&l",
        "x&lt",
        "&l<b>",
        "&<b>&<i>gt;",
        "&amp;l<b>t;",
        " <p>\t</p> &nbsp; ",
        "&lt;b&gt;<b>&lt",
        "&l<a>t;<",
        "<<>&lt;>",
        "\t\t<br>\t",
        "&#38;l<i>t;",
        // Addresses holding brackets: the last ">" of the text may stand in an inserted one.
        "<a href=\"https://x/>\">A</a>< b",
        "<a href=\"https://x/<\">A</a> x<y",
        "<a href='https://q/<'>A</a><br><a href='https://q/<'>A</a> <",
        "x<a href=\"https://x/<>\">A</a><",
        "<a href='https://q/&l'>t;A</a>&",
        "<a href=\"https://x/<y>\">A</a> z",
        // The head's end and comment starts, also ones that a reference or a line end makes.
        "x</HEAD>y</head>z",
        "</head>z",
        "<p>\r\n<br></Head>t",
        "a<!x!--><!--b-->c!",
        "&#60;!--x-->y",
        "<!<!--!-->",
    };
    expectAgreesWithLiteral(cases);
}

// Separator lines merge with lines of U+2500 the text writes itself (as characters, references
// or both), inside and around tags, comments and links, and in HTML holding a zero byte.
TEST(HtmlToText, AgreesWithLiteralRenderingOnRowSeparatorsAndTextLines) {
    const std::string line = kvtest::separatorRun(50), longer = kvtest::separatorRun(53);
    std::string refs;
    for (int i = 0; i < 50; ++i) refs += i % 2 ? "&#9472;" : "&#x2500";
    const std::string cases[] = {
        line + "<br><tr><td>\u0416</td></tr>" + line + "<br>" + line + "<tr>x",
        longer + "<tr>\t<br>" + line + " \n<tr>" + longer + "<br>\u05e9</tr>",
        "<tr>" + refs + "<br>" + refs + "<tr></tr><br><tr>" + refs + "x</tr>",
        "<tr><!-- " + line + " --></tr><b title='<tr>'>" + line + "</b><br></tr><tr>",
        "<tr><a href=\"https://x/\u4e2d\">" + line + "</a></tr>\r\n<tr>\U0001F600</tr>",
        std::string("<tr>\0</tr><tr>", 14) + line + "<br></tr>",
        "\u2500\u2500<tr></tr>\u2500<tr><br></tr></tr>" + line.substr(3) + "<tr>",
    };
    for (const std::string& html : cases) {
        for (int rows : {0, 1}) {
            std::string expected;
            ASSERT_TRUE(kv::literal::HtmlToText(html, rows, &expected)) << html;
            EXPECT_EQ(HtmlToText(html, rows), expected) << "rows " << rows << " html: " << html;
        }
    }
}

// The same link on many lines, some copies in other letter case or broken by line ends: rounds
// reuse what they found for the copies of an earlier identical match.
TEST(HtmlToText, AgreesWithLiteralRenderingOnRepeatedLinksInMixedCase) {
    const std::string units[] = {
        "<a href=\"https://d.x\">D</a><br>",
        "<A HREF=\"https://d.x\">D</A><br>",
        "<a href=\"https://d.x\">d</a>\r\n",
        "<a href=\"https://D.x\">D</a><br>",
        "<a href=\"https://d.x\">D</a> <a href='https://e.x'>E</a><br>",
    };
    std::mt19937 rng(99);
    for (int trial = 0; trial < 20; ++trial) {
        std::string html;
        for (int i = 0; i < 60; ++i) html += units[rng() % std::size(units)];
        std::string expected;
        ASSERT_TRUE(kv::literal::HtmlToText(html, 0, &expected)) << html;
        ASSERT_EQ(HtmlToText(html, 0), expected) << html;
    }
}

TEST(RemoveHtmlElements, AgreesWithLiteralRenderingOnRandomInput) {
    std::mt19937 rng(7);
    const std::pair<const char*, const char*> lists[] = {
        {"applet|script|object|iframe", "script|noframes|noscript|object|iframe"},
        {"", "xml|style|script|frame|noframe"},
        {"a|", "a||p"},
        {"script", ""},
    };
    for (int i = 0; i < 4000; ++i) {
        const std::string html = kvtest::randomHtml(rng, 30);
        for (const auto& [tags, elements] : lists)
            ASSERT_EQ(removeHtmlElements(html, tags, elements),
                      kv::literal::removeHtmlElements(html, tags, elements))
                << tags << " / " << elements << " html: " << html;
    }
}

// Text of every script, direction marks, emoji, bytes that are no UTF-8, references, nested lists
// and tables: the fast procedures give what the literal replacements give.
TEST(HtmlToText, AgreesWithLiteralRenderingOnInternationalText) {
    const char* cases[] = {
        "<p>Caf\u00e9 \u20ac 5</p><p>\u041f\u0440\u0438\u0432\u0435\u0442 \u4e2d\u6587</p>",
        "<a href=\"https://ex.org/\u20ac\">\u0416\u0436</a><br><A "
        "HREF=\"https://ex.org/\u20ac\">\u0416\u0416</A>",
        "\u200f\u05e9\u05dc\u05d5\u05dd\u200e <b>\u0645\u0631\u062d\u0628\u0627</b> "
        "\U0001F600&nbsp;\U0001F469\u200d\U0001F4BB",
        "\xff\xfe<p>\xc3\x28 bad \xe2\x82</p>\xf0\x9f",
        "&amp;&lt;\u20ac&gt;&#8364;&#x20AC;&euro;&nbsp;&Eacute;&#128512;&#1488;",
        "<ul><li>\u4e00<ul><li>\u4e8c</li><li>\u0627</li></ul></li><li>\U0001F600</li></ol>",
        "<table><tr><td>\u4e2d</td><td>\u05d0</td></tr><tr><td><table><tr><td>\u0416</td></tr>"
        "</table></td></tr></table>",
        "<html><head><title>\u20ac</title></head><body>\u0416<!-- \u4e2d --> x</body></html>",
        "<a href='https://\u05d0.x/\u200f'>\u05d0</a> <a href=\"https://\u4e2d.x\">\u4e2d</a>\r\n"
        "<a href='https://\u05d0.x/\u200f'>\u05d0</a>",
    };
    expectAgreesWithLiteral(cases);
}

// Megabytes of links, one per line, in several scripts: large enough that the working buffers
// come from mapped blocks rather than the heap. Each line's text is checked against the literal
// rendering on a few lines first, then the whole text against those lines joined.
TEST(HtmlToText, LargeInternationalLinkListKeepsEveryLine) {
    auto unit = [](int i) {
        const std::string n = std::to_string(i);
        return "<p><a href=\"https://h.x/\u20ac/" + n + "\">\u0416\u0436 \u4e2d " + n +
               "</a> &amp; \u00ab&#8364;\u00bb \u05e9\u200f \U0001F600 \xff</p>";
    };
    auto line = [](int i) {
        const std::string n = std::to_string(i);
        return "\u0416\u0436 \u4e2d " + n + " (https://h.x/\u20ac/" + n +
               ") & \u00ab\u20ac\u00bb \u05e9\u200f \U0001F600 \xff\n";
    };
    std::string few, fewExpected;
    for (int i = 0; i < 3; ++i) {
        few += unit(i);
        fewExpected += line(i);
    }
    std::string literal;
    ASSERT_TRUE(kv::literal::HtmlToText(few, 0, &literal));
    ASSERT_EQ(literal, fewExpected);

    std::string html, expected;
    for (int i = 0; html.size() < (size_t{6} << 20); ++i) {
        html += unit(i);
        expected += line(i);
    }
    EXPECT_TRUE(HtmlToText(html, 0) == expected);
    EXPECT_TRUE(HtmlToText(html, 1) == expected);
}

// Hostile shapes that a literal implementation takes quadratic time or more on; these must end
// quickly (the test's time-out guards it) and keep the expected result.
TEST(HtmlToText, LargeHostileInputStaysFast) {
    std::string unclosed;
    for (int i = 0; i < 100000; ++i) unclosed += "<a href='https://x/" + std::to_string(i) + "'>";
    EXPECT_EQ(HtmlToText(unclosed, 0), "");

    std::string comments;
    for (int i = 0; i < 500000; ++i) comments += "<!--";
    comments += "x";
    EXPECT_EQ(HtmlToText(comments, 0), comments);  // no "-->" and no ">": nothing goes

    std::string lines;
    for (int i = 0; i < 100000; ++i)
        lines += "<p><a href=\"https://h.x/" + std::to_string(i) + "\">L" + std::to_string(i) +
                 "</a></p>";
    const std::string text = HtmlToText(lines, 0);
    EXPECT_EQ(text.substr(0, 24), "L0 (https://h.x/0) \nL1 (");
    size_t count = 0;
    for (size_t p = text.find(" (https://"); p != std::string::npos;
         p = text.find(" (https://", p + 1))
        ++count;
    EXPECT_EQ(count, 100000u);
}

TEST(HtmlToText, RepeatedIdenticalLinksStopAtTheGrowthAllowance) {
    std::string lines;
    for (int i = 0; i < 20000; ++i) lines += "<a href=\"https://d.x\">D</a><br>";
    const std::string text = HtmlToText(lines, 0);
    EXPECT_EQ(text.substr(0, 18), "D (https://d.x) (h");
    EXPECT_LE(text.size(), 5 * lines.size() + kv::kHtmlLinkAddressAllowance);
}

TEST(RemoveHtmlElements, ManyNestedPiecesStayFast) {
    std::string html;
    for (int i = 0; i < 50000; ++i) html += "<script>a<script>" + std::to_string(i) + "</script>";
    const std::string out = removeHtmlElements(html, "", "script");
    EXPECT_EQ(out.find("<script"), std::string::npos);
}

}  // namespace
