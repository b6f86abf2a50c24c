/*
 * Trims, splits, replaces, compares, searches and formats text without keeping state between
 * calls. Work on plain ASCII syntax such as tags, delimiters and placeholders goes byte by byte,
 * while functions that count or fold characters convert to UTF-16, work on units and convert back.
 * Several public functions are thin fronts for one shared loop: the trimmers, the two escapers
 * with their tables, and the two replacers. Splitting yields views into the caller's text, so the
 * text split must outlive the fields.
 */
#include "foundation/text_helpers.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <unordered_set>

#include "platform/date_mask.h"
#include "platform/never_destroyed.h"
#include "platform/numbers.h"
#include "platform/utf16.h"

namespace kv {
namespace {

// Once a non-blank is found, the search from the end must succeed too. For "  ab " the first is at
// 2 and the last at 3, so 3 - 2 + 1 = 2 characters are kept.
std::string trimmedOf(std::string_view text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// One row of an escaping table; `reference` points at a string literal, so the row owns nothing.
struct CharacterReference {
    char character;
    std::string_view reference;
};

// `text` with each character of the table replaced by its reference.
template <size_t N>
std::string replaceCharacters(std::string_view text, const CharacterReference (&table)[N]) {
    // One pass over the input: the "&" of an inserted reference is not looked at again, so the
    // order of the table's rows does not matter.
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        const CharacterReference* found = nullptr;
        for (const CharacterReference& entry : table)
            if (entry.character == c) found = &entry;
        if (found)
            out += found->reference;
        else
            out += c;
    }
    return out;
}

// Field `index` (1-based) of `text` split at `delimiter`; empty past the last field.
std::vector<std::string_view> splitFields(std::string_view text, std::string_view delimiter) {
    // Returns all the fields as views into `text`, empty ones included: k delimiters give k + 1
    // fields, and an empty text gives one empty field.
    std::vector<std::string_view> fields;
    // An empty delimiter would be found at every position without moving `start`, so the loop
    // below would not end.
    if (delimiter.empty()) {
        fields.push_back(text);
        return fields;
    }
    size_t start = 0;
    while (true) {
        size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
}

// Writes v with ten decimals, then drops trailing zeros and a bare decimal point.
std::string formatNumber(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    // The largest double has 309 digits before the point; with a sign, the point and ten decimals
    // that is 321 characters, which fits.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 10);
    if (ec != std::errc()) return "0";
    std::string out(buffer, end);
    if (out.find('.') != std::string::npos) {
        // The erasing stops at the decimal point at the latest, so zeros of the whole part
        // survive: "100.0000000000" becomes "100." and then "100".
        out.erase(out.find_last_not_of('0') + 1);
        if (out.back() == '.') out.pop_back();
    }
    // A tiny negative value such as -0.00000000001 prints as "-0.0000000000" and is cut down to
    // "-0".
    if (out == "-0") out = "0";
    return out;
}

// Rounds to one decimal, halves away from zero.
double round1(double x) {
    // 1.25 gives 12.5, then floor(13.0) / 10 = 1.3; -1.25 takes the other branch and gives -1.3.
    double tenfold = x * 10;
    return (tenfold > 0 ? std::floor(tenfold + 0.5) : std::ceil(tenfold - 0.5)) / 10;
}

std::string normaliseVersion(std::string_view version) {
    std::string out;
    out.reserve(version.size());
    for (char c : version) {
        if (c == 'v' || c == 'V') continue;
        out += (c == '-' || c == '_') ? '.' : c;
    }
    return out;
}

std::string fromUnits(std::u16string_view units) {
    return rt::utf16ToUtf8(units);
}

// Yields exactly one unit per input unit, so an index into the result is also an index into the
// original's units.
std::u16string lowerUnits(std::string_view text) {
    std::u16string units = rt::utf8ToUtf16(text);
    for (char16_t& unit : units) unit = lowerUnit(unit);
    return units;
}

// `lowerNeedle` must already be in lower case; only the text is lowered here.
bool containsAsciiNoCase(std::string_view text, std::string_view lowerNeedle) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return lowered.find(lowerNeedle) != std::string::npos;
}

// The elements of HTML, older and newer, that mail is written with. Plain text holds "<" in
// sentences, addresses and arrows; only a known element name right after it makes a start tag.
bool isElementName(std::string_view lowered) {
    // Built on the first call and shared afterwards. The views refer to string literals, so they
    // stay valid for the whole run.
    static const rt::NeverDestroyed<std::unordered_set<std::string_view>> kNames(
        std::initializer_list<std::string_view>{
            "a",          "abbr",       "acronym",  "address",  "area",   "article",  "aside",
            "audio",      "b",          "base",     "basefont", "bdi",    "bdo",      "big",
            "blockquote", "body",       "br",       "button",   "canvas", "caption",  "center",
            "cite",       "code",       "col",      "colgroup", "dd",     "del",      "details",
            "dfn",        "dir",        "div",      "dl",       "dt",     "em",       "embed",
            "fieldset",   "figcaption", "figure",   "font",     "footer", "form",     "frame",
            "frameset",   "h1",         "h2",       "h3",       "h4",     "h5",       "h6",
            "head",       "header",     "hr",       "html",     "i",      "iframe",   "img",
            "input",      "ins",        "kbd",      "label",    "legend", "li",       "link",
            "main",       "map",        "mark",     "marquee",  "menu",   "meta",     "nav",
            "nobr",       "noframes",   "noscript", "object",   "ol",     "optgroup", "option",
            "p",          "param",      "picture",  "pre",      "q",      "s",        "samp",
            "script",     "section",    "select",   "small",    "source", "span",     "strike",
            "strong",     "style",      "sub",      "summary",  "sup",    "svg",      "table",
            "tbody",      "td",         "textarea", "tfoot",    "th",     "thead",    "title",
            "tr",         "tt",         "u",        "ul",       "var",    "video",    "wbr",
            "xml"});
    return kNames->count(lowered) != 0;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A start tag: "<", at once an element's name (letters, then letters or digits), then white
// space, "/" or ">". Bytes are looked at one by one: "<" and ASCII letters never stand inside a
// multi-byte UTF-8 sequence, so text of any script, well-formed or not, is read alike.
bool holdsStartTag(std::string_view text) {
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        size_t end = at + 1;
        // Passes over "</p>", "<!--" and "<3". The search resumes one byte after this "<", so in
        // "<<p>" the second one is still examined.
        if (end >= text.size() || !isAsciiLetter(text[end])) continue;
        while (end < text.size() &&
               (isAsciiLetter(text[end]) || (text[end] >= '0' && text[end] <= '9')))
            ++end;
        // Everything after this "<" was letters and digits, so no further "<" can follow and the
        // search is over.
        if (end >= text.size()) return false;
        const char after = text[end];
        const bool closes = after == '>' || after == '/' || after == ' ' || after == '\t' ||
                            after == '\n' || after == '\r' || after == '\f' || after == '\v';
        if (closes && isElementName(lowerAscii(text.substr(at + 1, end - at - 1)))) return true;
    }
    return false;
}

}  // namespace

// Works by ranges instead of the C library, so the result does not depend on the locale.
// Surrogates lie outside all the ranges and pass through untouched, which keeps pairs intact.
char16_t lowerUnit(char16_t u) {
    auto shifted = [u](int delta) { return static_cast<char16_t>(u + delta); };
    if (u < 0x80) return (u >= 'A' && u <= 'Z') ? shifted(32) : u;
    // U+00D7 is the multiplication sign, sitting among the capital letters without a lower-case
    // partner.
    if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return shifted(32);
    if (u >= 0x100 && u <= 0x17F) {
        // Must come before the pair rules: U+0130 is even and would otherwise become U+0131, the
        // dotless i.
        if (u == 0x130) return u'i';
        if (u == 0x178) return 0xFF;
        // Capital and small letters alternate in this block, but the parity of the capital changes
        // along the way: U+0100 goes to U+0101, while U+0139 goes to U+013A. U+0138, U+0149 and
        // U+017F belong to neither range and stay.
        bool oddUpper = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
        bool evenUpper = (u <= 0x137) || (u >= 0x14A && u <= 0x177);
        if (oddUpper && (u & 1)) return shifted(1);
        if (evenUpper && !(u & 1)) return shifted(1);
        return u;
    }
    // U+03A2 is unassigned. The accented capitals below it in the block are not at distance 32
    // from their small letters, hence the separate cases that follow.
    if (u >= 0x391 && u <= 0x3AB && u != 0x3A2) return shifted(32);
    if (u == 0x386) return 0x3AC;
    if (u >= 0x388 && u <= 0x38A) return shifted(37);
    if (u == 0x38C) return 0x3CC;
    if (u == 0x38E || u == 0x38F) return shifted(63);
    if (u >= 0x410 && u <= 0x42F) return shifted(32);
    // U+0400 to U+040F have their small letters 80 higher, at U+0450 to U+045F, behind those of
    // the basic alphabet.
    if (u >= 0x400 && u <= 0x40F) return shifted(80);
    if (u == 0x4C0) return 0x4CF;
    // In this stretch the capitals are the odd units, the reverse of the ranges tested next:
    // U+04C1 goes to U+04C2.
    if (u >= 0x4C1 && u <= 0x4CE) return (u & 1) ? shifted(1) : u;
    // U+0482 to U+0489, a sign and combining marks without case, are left out on purpose of the
    // ranges.
    bool evenPairs =
        (u >= 0x460 && u <= 0x481) || (u >= 0x48A && u <= 0x4BF) || (u >= 0x4D0 && u <= 0x52F);
    if (evenPairs && !(u & 1)) return shifted(1);
    return u;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

std::string lowerText(std::string_view text) {
    return fromUnits(lowerUnits(text));
}

std::string uniqueFieldList(std::string_view text, std::string_view delimiter) {
    std::string result;
    // Holds views into `text`, which stays alive for the whole call, so no field is copied for the
    // lookup.
    std::unordered_set<std::string_view> seen;
    for (std::string_view field : splitFields(text, delimiter)) {
        // Empty fields are skipped, never taken as the end of the list: "a;;b" keeps b.
        if (field.empty() || !seen.insert(field).second) continue;
        // Testing `result` is enough to place the delimiter, because an empty field is never
        // appended.
        if (!result.empty()) result += delimiter;
        result += field;
    }
    return result;
}

// The unit is chosen from the unrounded size. With a unit of 1024, 1536 is not below 1024 but is
// below 1048576, so 1536 / 1024 gives "1.5 KB". Sizes below one unit are printed without rounding
// to one decimal.
std::string formatByteSize(double size, int64_t unit) {
    // The powers of the unit are formed as doubles, where a large unit cannot overflow as an
    // integer product could.
    double u = static_cast<double>(unit);
    if (size < u) return formatNumber(size) + " B";
    if (size < u * u) return formatNumber(round1(size / u)) + " KB";
    if (size < u * u * u) return formatNumber(round1(size / u / u)) + " MB";
    return formatNumber(round1(size / u / u / u)) + " GB";
}

std::string textField(std::string_view text, char separator, int n) {
    size_t start = 0;
    // For n of 1 or less the loop does not run and the first field is returned. For "a;b;c" and n
    // = 2, `start` moves to 2 and the field ends at 3, giving "b".
    for (int i = 1; i < n; ++i) {
        const size_t next = text.find(separator, start);
        if (next == std::string_view::npos) return "";
        start = next + 1;
    }
    const size_t end = text.find(separator, start);
    return std::string(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

int compareVersions(std::string_view a, std::string_view b) {
    // The fields compared below are views into these two strings, which therefore need names and
    // must live to the end of the function.
    std::string na = normaliseVersion(a);
    std::string nb = normaliseVersion(b);
    std::vector<std::string_view> fa = splitFields(na, ".");
    std::vector<std::string_view> fb = splitFields(nb, ".");
    for (size_t i = 0;; ++i) {
        // The shorter version is padded with empty fields that count as 0: "1.2" equals "1.2.0".
        // Fields compare by value, so "1.10" is newer than "1.9".
        std::string_view x = i < fa.size() ? fa[i] : std::string_view();
        std::string_view y = i < fb.size() ? fb[i] : std::string_view();
        if (x.empty() && y.empty()) return 0;
        int64_t vx = rt::parseInteger(x);
        int64_t vy = rt::parseInteger(y);
        if (vx < vy) return -1;
        if (vx > vy) return 1;
    }
}

std::string textAfterPosition(std::string_view text, int64_t n) {
    if (n <= 0) return std::string(text);
    std::u16string units = rt::utf8ToUtf16(text);
    // `n` is positive here, so the cast to unsigned keeps its value, and a huge n ends here before
    // it is narrowed to size_t.
    if (static_cast<uint64_t>(n) >= units.size()) return {};
    return fromUnits(std::u16string_view(units).substr(static_cast<size_t>(n)));
}

std::string cutRight(std::string_view text, int64_t n) {
    if (n <= 0) return std::string(text);
    std::u16string units = rt::utf8ToUtf16(text);
    // Also keeps the subtraction below from wrapping around when n exceeds the length.
    if (static_cast<uint64_t>(n) >= units.size()) return {};
    return fromUnits(std::u16string_view(units).substr(0, units.size() - static_cast<size_t>(n)));
}

// With `allowSign` a lone "+" or "-" passes, as the empty text does, so true does not promise a
// digit.
bool isNumeric(std::string_view text, bool allowSign) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') continue;
        if (i == 0 && allowSign && (c == '+' || c == '-')) continue;
        return false;
    }
    return true;
}

int splitToArray(std::string_view text, std::string_view separator,
                 std::vector<std::string>& array) {
    std::vector<std::string_view> fields = splitFields(text, separator);
    // Overwrites the old elements before the fields are copied, so `text` and `separator` must not
    // be views into `array`. "a,b" split at "," gives the elements "", "a" and "b".
    array.assign(fields.size() + 1, std::string());
    for (size_t i = 0; i < fields.size(); ++i) array[i + 1] = std::string(fields[i]);
    return 0;
}

int64_t findStringNoCase(std::string_view text, std::string_view search, int64_t start) {
    if (search.empty()) return 0;
    std::u16string hay = lowerUnits(text);
    std::u16string needle = lowerUnits(search);
    // Turns the 1-based start into an index. Searching "aXbx" for "x" from 3 begins at index 2,
    // hits index 3 and returns 4.
    size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
    if (from >= hay.size()) return 0;
    size_t at = hay.find(needle, from);
    return at == std::u16string::npos ? 0 : static_cast<int64_t>(at) + 1;
}

std::string formatDateTime(int64_t date) {
    // The value already counts local time, so it is broken down without a zone shift.
    std::time_t seconds = static_cast<std::time_t>(date);
    std::tm tm{};
    // gmtime_r fails when the year does not fit into tm; the result is then the empty text.
    if (gmtime_r(&seconds, &tm) == nullptr) return {};
    return rt::formatDate("%yyyy/%mm/%dd %hh:%ii:%ss", tm);
}

bool isHtml(std::string_view text) {
    size_t units = rt::utf16Length(text);
    // The opening tag is looked for in the first 200 units and the closing one in the last 20,
    // which leaves room for up to 13 units, such as line breaks, after "</html>". Without both,
    // the whole text is scanned for a start tag.
    std::string_view head = text.substr(0, rt::utf8OffsetOfUnit(text, 200));
    std::string_view tail = units > 20 ? text.substr(rt::utf8OffsetOfUnit(text, units - 20)) : text;
    if (containsAsciiNoCase(head, "<html") && containsAsciiNoCase(tail, "</html>")) return true;
    return holdsStartTag(text);
}

std::string xmlEscape(std::string_view text) {
    // Line breaks and tabs need references because an XML parser turns the bare characters in an
    // attribute value into blanks.
    static constexpr CharacterReference kXml[] = {
        {'&', "&amp;"},  {'<', "&lt;"},   {'>', "&gt;"},   {'"', "&#x22;"}, {'\'', "&#x27;"},
        {'\n', "&#xa;"}, {'\r', "&#xd;"}, {'\t', "&#x9;"}, {' ', "&#x20;"}};
    return replaceCharacters(text, kXml);
}

std::string htmlEscape(std::string_view text) {
    // Both kinds of quote are replaced, so the result can stand in an attribute value within
    // either.
    static constexpr CharacterReference kHtml[] = {
        {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}};
    return replaceCharacters(text, kHtml);
}

std::string trimSpaces(std::string_view text) {
    return trimmedOf(text, " ");
}

std::string trimSpacesAndTabs(std::string_view text) {
    return trimmedOf(text, " \t");
}

namespace {

// `text` with `to` wherever `needle` occurs in `searched`, a text of the same length whose
// bytes stand for those of `text` at the same positions.
std::string replaceWhereFound(std::string_view text, std::string_view searched,
                              std::string_view needle, std::string_view to) {
    // Positions come from `searched` and bytes from `text`, which keeps the original case of
    // everything not replaced. `needle` must not be empty, or `start` would not advance; both
    // callers check this.
    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    for (size_t hit = searched.find(needle); hit != std::string_view::npos;
         hit = searched.find(needle, start)) {
        result.append(text, start, hit - start).append(to);
        // Continues behind the match, so matches do not overlap: "aaa" with "aa" replaced by "b"
        // gives "ba".
        start = hit + needle.size();
    }
    result.append(text, start);
    return result;
}

}  // namespace

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    return replaceWhereFound(text, text, from, to);
}

size_t findAsciiNoCase(std::string_view text, std::string_view search, size_t from) {
    if (search.empty() || search.size() > text.size()) return std::string_view::npos;
    // Applied to both sides, so `search` may be in any case, unlike the needle of
    // containsAsciiNoCase.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t at = from; at + search.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < search.size() && lower(text[at + i]) == lower(search[i])) ++i;
        if (i == search.size()) return at;
    }
    return std::string_view::npos;
}

std::string replaceAllAsciiNoCase(std::string_view text, std::string_view from,
                                  std::string_view to) {
    if (from.empty()) return std::string(text);
    // lowerAscii changes bytes in place, so the lowered copy has the same length and positions as
    // `text`. Both temporaries live until the call returns. With "%NAME%" replaced by "Bob", "Hi
    // %Name%" becomes "Hi Bob".
    return replaceWhereFound(text, lowerAscii(text), lowerAscii(from), to);
}

}  // namespace kv
