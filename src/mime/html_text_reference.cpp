/*
 * Turns HTML into plain text and cuts elements and tags out of it, one whole-text replacement
 * after another. HtmlToText sets line breaks beside the block tags, drops the head and the
 * comments, writes link addresses after their links, removes the tags and only then decodes the
 * character references. decodeHtmlEntities combines a table of names with a scanner for numeric
 * references. removeHtmlElements hands every listed name to one search loop that starts over after
 * each cut. Only constants built on first use outlive a call.
 */
#include "mime/html_text_reference.h"

#include <algorithm>
#include <vector>

#include "mime/ascii_text.h"
#include "mime/html_entities.h"
#include "mime/regex.h"

namespace kv::literal {
namespace {

constexpr size_t kNpos = std::string::npos;

size_t findIn(const std::string& text, std::string_view needle, size_t from, bool anyCase) {
    return anyCase ? ascii::findNoCase(text, needle, from) : text.find(needle, from);
}

// The search resumes after each hit and never inside the text just written, so a replacement that
// contains what it replaces ("<br" by a line feed and "<br") cannot loop. `find` must not be
// empty, or `pos` would stay where it is.
std::string replaceAll(const std::string& text, std::string_view find, std::string_view by,
                       bool anyCase) {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = findIn(text, find, pos, anyCase)) != kNpos; pos = hit + find.size()) {
        out.append(text, pos, hit - pos);
        out.append(by);
    }
    out.append(text, pos, kNpos);
    return out;
}

struct Row {
    const char* name;
    long long character;
    bool anyCase;
};

const std::vector<Row>& namedRows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> r = {{"&reg;", 0xAE, true}, {"&copy;", 0xA9, true}};
        const char* upper[] = {"Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",
                               "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
                               "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
                               "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "Oslash",
                               "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN"};
        static std::vector<std::string> names;
        // `names` owns the characters that the rows point into. Room for 64 covers the 30 capital
        // and 30 small names pushed below; if the vector had to grow, its strings would move and
        // pointers already in `r` could dangle.
        names.reserve(64);
        long long cp = 0xC0;
        for (const char* u : upper) {
            // The names follow the Latin-1 letters in code order, but 0xD7 is the multiplication
            // sign: after Ouml at 0xD6 the count skips it, so Oslash gets 0xD8. The second loop
            // skips the division sign 0xF7 likewise.
            if (cp == 0xD7) ++cp;
            names.push_back("&" + std::string(u) + ";");
            r.push_back({names.back().c_str(), cp++, false});
        }
        r.push_back({"&szlig;", 0xDF, false});
        cp = 0xE0;
        for (const char* u : upper) {
            if (cp == 0xF7) ++cp;
            names.push_back("&" + ascii::lowered(u) + ";");
            r.push_back({names.back().c_str(), cp++, false});
        }
        r.push_back({"&yuml;", 0xFF, false});
        // Lookups take the first row that fits, so the any-case rows here must follow the
        // exact-case letters. "&Oslash;" meets its own row and gives 0xD8, while "&OSLASH;" fits
        // no exact row and ends at the any-case "&oslash;", 0xF8.
        const Row symbols[] = {
            {"&Cent;", 0xA2, true},   {"&pound;", 0xA3, true},   {"&curren;", 0xA4, true},
            {"&Yen;", 0xA5, true},    {"&brvbar;", 0xA6, true},  {"&sect;", 0xA7, true},
            {"&uml;", 0xA8, true},    {"&ordf;", 0xAA, true},    {"&laquo;", 0xAB, true},
            {"&macr;", 0xAF, true},   {"&deg;", 0xB0, true},     {"&plusmn;", 0xB1, true},
            {"&sup2;", 0xB2, true},   {"&sup3;", 0xB3, true},    {"&acute;", 0xB4, true},
            {"&micro;", 0xB5, true},  {"&para;", 0xB6, true},    {"&middot;", 0xB7, true},
            {"&cedil;", 0xB8, true},  {"&sup1;", 0xB9, true},    {"&ordm;", 0xBA, true},
            {"&raquo;", 0xBB, true},  {"&frac14;", 0xBC, true},  {"&frac12;", 0xBD, true},
            {"&frac34;", 0xBE, true}, {"&iquest;", 0xBF, true},  {"&mdash;", 0x2D, true},
            {"&divide;", 0xF7, true}, {"&oslash;", 0xF8, true},  {"&quot;", 0x22, false},
            {"&amp;", 0x26, true},    {"&nbsp;", 0x20, true},    {"&bull;", 0x2022, true},
            {"&tilde;", 0x7E, true},  {"&trade;", 0x2122, true}, {"&oelig;", 0x153, true},
            {"&iexcl;", 0xA1, true},  {"&brkbar;", 0xA6, true},  {"&lt;", 0x3C, false},
            {"&gt;", 0x3E, false},
        };
        r.insert(r.end(), std::begin(symbols), std::end(symbols));
        return r;
    }();
    return rows;
}

std::string utf8(long long cp) {
    std::string s;
    appendUtf8(s, cp);
    return s;
}

// The numeric reference at `amp`, if one stands there: its digits taken whole, the value worked
// out only for as many digits as a code point can have (leading zeros dropped).
bool numericReference(std::string_view text, size_t amp, std::string* out, size_t* end) {
    if (text.substr(amp, 2) != "&#") return false;
    const bool hex = amp + 2 < text.size() && (text[amp + 2] | 0x20) == 'x';
    const std::string_view digitSet = hex ? "0123456789abcdefABCDEF" : "0123456789";
    const size_t first = amp + (hex ? 3 : 2);
    size_t last = text.find_first_not_of(digitSet, first);
    if (last == kNpos) last = text.size();
    if (last == first) return false;
    std::string digits(text.substr(first, last - first));
    // For "&#0065;" the digits become "65" and the value 65, "A". All zeros leave an empty string
    // and the value 0; more digits than `longest` give -1 without reaching std::stoll, which
    // therefore cannot overflow.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    const size_t longest = hex ? 6 : 7;  // "10FFFF", "1114111"
    const long long value = digits.empty()            ? 0
                            : digits.size() > longest ? -1
                                                      : std::stoll(digits, nullptr, hex ? 16 : 10);
    *out += utf8(numericReferenceCharacter(value));
    *end = last < text.size() && text[last] == ';' ? last + 1 : last;
    return true;
}

const std::string& separator() {
    static const std::string line = [] {
        std::string s;
        for (int i = 0; i < 50; ++i) s += "\u2500";
        return s;
    }();
    return line;
}

// One name of removeHtmlElements: find `open`, then `close` from `closeFrom` past its start.
std::string removeName(std::string t, const std::string& open, const std::string& close,
                       size_t closeFrom) {
    size_t pos = 0;
    while (true) {
        const size_t start = ascii::findNoCase(t, open, pos);
        if (start == kNpos) return t;
        // In "a<script>x</script>b" with `close` "script>", the start is 1 and this search begins
        // at 8, past "<script"; begun at 1 it would hit the start tag's own name. It hits at 12,
        // the piece "<script>x</script>" is cut, and "ab" remains.
        const size_t end = ascii::findNoCase(t, close, start + closeFrom);
        if (end == kNpos) {
            pos = start + 1;
            continue;
        }
        const std::string piece = t.substr(start, end + close.size() - start);
        t = replaceAll(t, piece, "", true);
        // A cut joins the text on both sides, which can form a new `open` before the old start.
        // Each cut shortens `t`, so starting over still comes to an end.
        pos = 0;
    }
}

std::vector<std::string> fields(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t bar; (bar = list.find('|', start)) != kNpos; start = bar + 1)
        out.emplace_back(list.substr(start, bar - start));
    out.emplace_back(list.substr(start));
    return out;
}

}  // namespace

std::string decodeHtmlEntities(std::string_view text) {
    // At each "&" in turn, the reference that starts there is replaced, and the search goes on
    // after it; an "&" that starts none stays.
    std::string t;
    size_t pos = 0;
    for (size_t amp; (amp = text.find('&', pos)) != kNpos;) {
        t.append(text, pos, amp - pos);
        pos = amp + 1;
        if (numericReference(text, amp, &t, &pos)) continue;
        // Only the nearest ";" is tried, and the whole stretch up to it must equal a row. In "&x
        // &lt;" the first "&" fits nothing and is copied alone; the search then finds the second
        // one at 3, which gives "<".
        const size_t semicolon = text.find(';', amp);
        const Row* found = nullptr;
        if (semicolon != kNpos) {
            const std::string_view ref = text.substr(amp, semicolon + 1 - amp);
            for (const Row& row : namedRows()) {
                if (row.anyCase ? ascii::equalsNoCase(ref, row.name) : ref == row.name) {
                    found = &row;
                    break;
                }
            }
        }
        if (found) {
            t += utf8(found->character);
            pos = semicolon + 1;
        } else {
            t += '&';
        }
    }
    t.append(text, pos);
    return t;
}

bool HtmlToText(std::string_view html, int rows, std::string* out) {
    static const Regex comments("<!--.*?-->", true);
    static const Regex link("href\\s*=\\s*([\"'])(https?:\\/\\/.+?)\\1.*>(.*)<\\/a>");
    static const Regex address("href\\s*=\\s*([\"'])(https?:\\/\\/.+?)\\1.*", true);
    static const Regex tags("<[^>]+>");
    static const Regex blanks("[ \\t]+");
    static const Regex merge(separator() + "\\s*[\\r\\n]\\s*" + separator() + "\\s*[\\r\\n]");
    bool failed = false;
    const std::string& sep = separator();
    // The source's own line ends become blanks before the tag steps write new ones, which would
    // otherwise be lost as well.
    std::string t = replaceAll(std::string(html), "\r\n", " ", false);
    t = replaceAll(t, "\r", " ", false);
    t = replaceAll(t, "\n", " ", false);
    const std::pair<const char*, const char*> breaks[] = {
        {"<br", "\n<br"},       {"</p>", "\n</p>"}, {"</td>", " </td>"}, {"</tr>", "\n</tr>"},
        {"</div>", "\n</div>"}, {"<hr", "\n<hr"},   {"<ul", "\n<ul"},    {"<ol", "\n<ol"},
        {"<li", "* <li"},       {"</ul", "\n</ul"}, {"</ol", "\n</ol"},  {"</li", "\n</li"}};
    for (const auto& [find, by] : breaks) t = replaceAll(t, find, by, true);
    if (rows) {
        t = replaceAll(t, "<tr", sep + "\n<tr", true);
        t = replaceAll(t, "</tr", sep + "\n</tr", true);
    }
    const size_t head = ascii::findNoCase(t, "</head>", 0);
    if (head != kNpos && head > 0) t = t.substr(head + 7);
    t = comments.replaceAll(t, "", &failed);
    std::vector<std::string> matches;
    for (const Regex::Groups& m : link.findAll(t, &failed))
        matches.push_back(t.substr(m[0].first, m[0].second - m[0].first));
    // The matches were copied as text because every round changes `t` and its offsets. Group 1 is
    // the quote, group 2 the address up to the next same quote. A text found twice is in the list
    // twice and gets its address in both rounds. No limit like kHtmlLinkAddressAllowance applies
    // here.
    for (const std::string& whole : matches) {
        Regex::Groups g;
        if (!address.find(whole, 0, &g, &failed)) continue;
        const std::string u = whole.substr(g[2].first, g[2].second - g[2].first);
        t = replaceAll(t, whole, whole + " (" + u + ") ", true);
    }
    t = tags.replaceAll(t, "", &failed);
    t = decodeHtmlEntities(t);
    // Blanks are merged after decoding because "&nbsp;" decodes to a plain blank: "a&nbsp;&nbsp;b"
    // ends as "a b".
    t = blanks.replaceAll(t, " ", &failed);
    // Where one row ends and the next begins, removing the tags leaves separator, line feed,
    // separator, line feed; the pair shrinks to one separator and its line feed.
    if (rows) t = merge.replaceAll(t, sep + "\n", &failed);
    *out = t;
    return !failed;
}

std::string removeHtmlElements(std::string_view html, std::string_view tagsToStrip,
                               std::string_view elementsToRemove) {
    std::string t(html);
    // The test is needed because `fields` gives one empty name for an empty list, and that name
    // would cut everything from "<" to ">". Elements go before tags: a name in both lists needs
    // its start tag to be found when its content is removed.
    if (!elementsToRemove.empty())
        for (const std::string& n : fields(elementsToRemove))
            t = removeName(t, "<" + n, n + ">", n.size() + 1);
    if (!tagsToStrip.empty()) {
        for (const std::string& n : fields(tagsToStrip)) {
            t = removeName(t, "<" + n, ">", 0);
            t = removeName(t, "</" + n, ">", 0);
        }
    }
    return t;
}

}  // namespace kv::literal
