#include "mime/html_entities.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "mime/ascii_text.h"

namespace kv {
namespace {

struct NamedReference {
    std::string_view name;  // without "&" and ";"
    char32_t character;
};

// Letters U+00C0 to U+00FF (without U+00D7 and U+00F7); matched with exact letter case.
constexpr NamedReference kLetters[] = {
    {"Agrave", 0xC0}, {"Aacute", 0xC1}, {"Acirc", 0xC2},  {"Atilde", 0xC3}, {"Auml", 0xC4},
    {"Aring", 0xC5},  {"AElig", 0xC6},  {"Ccedil", 0xC7}, {"Egrave", 0xC8}, {"Eacute", 0xC9},
    {"Ecirc", 0xCA},  {"Euml", 0xCB},   {"Igrave", 0xCC}, {"Iacute", 0xCD}, {"Icirc", 0xCE},
    {"Iuml", 0xCF},   {"ETH", 0xD0},    {"Ntilde", 0xD1}, {"Ograve", 0xD2}, {"Oacute", 0xD3},
    {"Ocirc", 0xD4},  {"Otilde", 0xD5}, {"Ouml", 0xD6},   {"Oslash", 0xD8}, {"Ugrave", 0xD9},
    {"Uacute", 0xDA}, {"Ucirc", 0xDB},  {"Uuml", 0xDC},   {"Yacute", 0xDD}, {"THORN", 0xDE},
    {"szlig", 0xDF},  {"agrave", 0xE0}, {"aacute", 0xE1}, {"acirc", 0xE2},  {"atilde", 0xE3},
    {"auml", 0xE4},   {"aring", 0xE5},  {"aelig", 0xE6},  {"ccedil", 0xE7}, {"egrave", 0xE8},
    {"eacute", 0xE9}, {"ecirc", 0xEA},  {"euml", 0xEB},   {"igrave", 0xEC}, {"iacute", 0xED},
    {"icirc", 0xEE},  {"iuml", 0xEF},   {"eth", 0xF0},    {"ntilde", 0xF1}, {"ograve", 0xF2},
    {"oacute", 0xF3}, {"ocirc", 0xF4},  {"otilde", 0xF5}, {"ouml", 0xF6},   {"oslash", 0xF8},
    {"ugrave", 0xF9}, {"uacute", 0xFA}, {"ucirc", 0xFB},  {"uuml", 0xFC},   {"yacute", 0xFD},
    {"thorn", 0xFE},  {"yuml", 0xFF},
};

// Symbols, in any letter case. "&oslash;" in its exact spelling is a letter above, which
// checked first keeps "&Oslash;" apart from it.
constexpr NamedReference kSymbols[] = {
    {"reg", 0xAE},     {"copy", 0xA9},   {"cent", 0xA2},   {"pound", 0xA3},  {"curren", 0xA4},
    {"yen", 0xA5},     {"brvbar", 0xA6}, {"sect", 0xA7},   {"uml", 0xA8},    {"ordf", 0xAA},
    {"laquo", 0xAB},   {"macr", 0xAF},   {"deg", 0xB0},    {"plusmn", 0xB1}, {"sup2", 0xB2},
    {"sup3", 0xB3},    {"acute", 0xB4},  {"micro", 0xB5},  {"para", 0xB6},   {"middot", 0xB7},
    {"cedil", 0xB8},   {"sup1", 0xB9},   {"ordm", 0xBA},   {"raquo", 0xBB},  {"frac14", 0xBC},
    {"frac12", 0xBD},  {"frac34", 0xBE}, {"iquest", 0xBF}, {"mdash", 0x2D},  {"divide", 0xF7},
    {"oslash", 0xF8},  {"amp", 0x26},    {"nbsp", 0x20},   {"bull", 0x2022}, {"tilde", 0x7E},
    {"trade", 0x2122}, {"oelig", 0x153}, {"iexcl", 0xA1},  {"brkbar", 0xA6},
};

// Matched with exact letter case.
constexpr NamedReference kExactSymbols[] = {{"quot", 0x22}, {"lt", 0x3C}, {"gt", 0x3E}};

constexpr size_t kLongestName = 6;

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <size_t N>
const NamedReference* find(const NamedReference (&table)[N], std::string_view name, bool anyCase) {
    for (const NamedReference& row : table)
        if (anyCase ? ascii::equalsNoCase(name, row.name) : name == row.name) return &row;
    return nullptr;
}

// The text from `start` up to the next ";", when that is short enough to be a listed name.
bool nameUpToSemicolon(std::string_view text, size_t start, std::string_view* name) {
    const size_t limit = std::min(text.size(), start + kLongestName + 1);
    for (size_t i = start; i < limit; ++i) {
        if (text[i] == ';') {
            *name = text.substr(start, i - start);
            return true;
        }
    }
    return false;
}

const NamedReference* listedName(std::string_view name) {
    if (const NamedReference* row = find(kLetters, name, false)) return row;
    if (const NamedReference* row = find(kSymbols, name, true)) return row;
    return find(kExactSymbols, name, false);
}

// The UTF-8 form of `cp` into `out` (4 bytes at most); returns its length.
size_t encodeUtf8(char* out, long long cp) {
    if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    const auto c = static_cast<uint32_t>(cp);
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Rewrites a text in its own buffer, front to back. Every reference is at least as long as what
// it decodes to: a name of two letters or more gives at most three bytes, and a numeric reference
// of n digits (n + 2 bytes or more) gives at most three for one digit and four for more (a
// reference to 0x80-0x9F, which gives three, has two hexadecimal or three decimal digits). So
// what is written never passes what is still to be read; everything a step reads ahead it reads
// before writing.
class InPlace {
  public:
    InPlace(char* data, size_t size) : d_(data), size_(size) {}

    void copy(size_t from, size_t length) {
        if (from != w_) std::memmove(d_ + w_, d_ + from, length);
        w_ += length;
    }
    void put(char c) { d_[w_++] = c; }
    void putCharacter(long long codePoint) { w_ += encodeUtf8(d_ + w_, codePoint); }
    // The text's new length.
    size_t finish(size_t readTo) {
        copy(readTo, size_ - readTo);
        return w_;
    }

  private:
    char* d_;
    size_t size_;
    size_t w_ = 0;
};

// Values beyond the last code point are all alike (they give U+FFFD): a value is held here once
// it passes U+10FFFF, so that no count of digits makes it wrap around to a character.
constexpr long long kBeyondUnicode = 0x110000;

// The value of `c` as a digit of `base` (10 or 16), or -1.
int digitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The numeric reference whose "#" stands at `hash`, read as a browser reads it: "&#" and decimal
// digits, or "&#x" or "&#X" and hexadecimal digits, then an optional ";". Returns where it ends,
// with its value in `value`; npos when no digit follows, and the "&" is then text.
size_t numericReference(std::string_view text, size_t hash, long long* value) {
    size_t i = hash + 1;
    int base = 10;
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    }
    const size_t digits = i;
    long long v = 0;
    for (int d; i < text.size() && (d = digitValue(text[i], base)) >= 0; ++i)
        v = std::min(v * base + d, kBeyondUnicode);
    if (i == digits) return std::string_view::npos;
    *value = v;
    return i < text.size() && text[i] == ';' ? i + 1 : i;
}

// What references to 0x80-0x9F show: mail written on Windows means the characters of
// Windows-1252 by them ("&#146;" for its right single quotation mark), and browsers read them so.
// The five bytes that code page leaves unassigned keep their own value.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

}  // namespace

char32_t numericReferenceCharacter(long long value) {
    if (value <= 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F) return kC1Replacements[value - 0x80];
    return static_cast<char32_t>(value);
}

size_t decodeHtmlEntitiesInPlace(char* data, size_t size) {
    const std::string_view text(data, size);
    InPlace out(data, size);
    size_t i = 0;
    for (size_t amp; (amp = text.find('&', i)) != std::string_view::npos;) {
        out.copy(i, amp - i);
        i = amp + 1;
        long long value;
        size_t end;
        if (i < text.size() && text[i] == '#' &&
            (end = numericReference(text, i, &value)) != std::string_view::npos) {
            out.putCharacter(numericReferenceCharacter(value));
            i = end;
            continue;
        }
        std::string_view name;
        // Every listed name starts with a letter: anything else is no reference, checked at once.
        const NamedReference* row = nullptr;
        if (nameUpToSemicolon(text, i, &name) && !name.empty() && isAsciiLetter(name[0]))
            row = listedName(name);
        if (row) {
            out.putCharacter(row->character);
            i += name.size() + 1;
        } else {
            out.put('&');
        }
    }
    return out.finish(std::min(i, text.size()));
}

void appendUtf8(std::string& out, long long cp) {
    char bytes[4];
    out.append(bytes, encodeUtf8(bytes, cp));
}

void decodeHtmlEntitiesInPlace(std::string& text) {
    text.resize(decodeHtmlEntitiesInPlace(text.data(), text.size()));
}

std::string decodeHtmlEntities(std::string_view text) {
    std::string s(text);
    decodeHtmlEntitiesInPlace(s);
    return s;
}

}  // namespace kv
