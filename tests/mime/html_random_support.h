// Random HTML-ish texts made of the pieces the HTML procedures react to, for comparing the fast
// procedures with their literal rendering.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace kvtest {

// Strings together pieces drawn at random, with repeats allowed, so that tags, references, quotes
// and line ends come out nested, unclosed, split or joined by chance. The caller owns the
// generator, so a fixed seed gives the same texts again with the same standard library. The limit
// counts pieces, not bytes, and a limit of zero gives an empty text. The second helper is
// independent of the first and needs no generator.
inline std::string randomHtml(std::mt19937& rng, size_t maxTokens) {
    // Built once and shared by later calls. Adding, removing or reordering entries changes the
    // texts a given seed produces.
    static const std::vector<std::string> tokens = {
        "<a href=\"https://x.y/a\">",
        "<a href='http://q.r/'>",
        "href = \"https://",
        "HREF=\"https://z\"",
        "href=\"ftp://f\"",
        "\"",
        "'",
        ">",
        "</a>",
        "</A>",
        "<a>",
        "href",
        "=",
        " ",
        "  ",
        "\t",
        "\n",
        "\r",
        "\r\n",
        "<br>",
        "<BR/>",
        "<p>",
        "</p>",
        "<li>",
        "<ul>",
        "</ul>",
        "<ol>",
        "</ol>",
        "</li>",
        "<tr>",
        "</tr>",
        "<TR>",
        "<td>",
        "</td>",
        "<div>",
        "</div>",
        "<hr>",
        "<!--",
        "-->",
        "&amp;",
        "&AMP;",
        "&nbsp;",
        "&lt;",
        "&gt;",
        "&#38;",
        "&#65;",
        "&#",
        ";",
        "#",
        "&",
        "&copy;",
        "&Eacute;",
        "&EACUTE;",
        "&oslash;",
        "&Oslash;",
        "&OSLASH;",
        "&quot;",
        "&QUOT;",
        "&mdash;",
        "&#x41;",
        "&#X4a",
        "&#x2019",
        "&#x",
        "&#8212",
        "&#0;",
        "&#18446744073709551676;",
        "&#65abc;",
        "6",
        "f",
        "&# 66;",
        "&#128512;",
        "&#-1;",
        "&#55296;",
        "&amp;nbsp;",
        "&amp;#65;",
        "&#60;",
        "&#62;",
        "&#38;lt;",
        "&LT;",
        "&l",
        "lt;",
        "gt;",
        "&#10;",
        "&bull;",
        "<b>",
        "</b>",
        "</head>",
        "<head>",
        "<title>T</title>",
        "x",
        "Site",
        "(",
        ")",
        "http://",
        "https://",
        "\u2500",
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500",
        "\u00e9",
        "<script>",
        "</script>",
        "<SCRIPT",
        "script>",
        "<object",
        "object>",
        "</object>",
        "<noscript>",
        "</noscript>",
        "<iframe src=x>",
        "</iframe>",
        "<",
        "</",
        "<a href=\"https://x.y/a\">S</a>",
        "<a href=\"https://x.y/a\">S</a>\n",
        " (https://x.y/a) ",
        "</a> (http",
    };
    // Both ends of each range are included: an empty text can come out, and the "- 1" keeps the
    // index inside the table.
    std::uniform_int_distribution<size_t> count(0, maxTokens);
    std::uniform_int_distribution<size_t> pick(0, tokens.size() - 1);
    std::string out;
    const size_t n = count(rng);
    for (size_t i = 0; i < n; ++i) out += tokens[pick(rng)];
    return out;
}

// Long separator runs for the row-separator merge: 50 box characters make one separator.
inline std::string separatorRun(size_t n) {
    // U+2500 takes three bytes in UTF-8, so 50 characters make a string of 150 bytes; cutting a
    // run by bytes must go in steps of three.
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\u2500";
    return s;
}

}  // namespace kvtest
