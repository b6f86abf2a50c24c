/*
 * Reads PDF objects byte by byte from whatever stream `document->stream` points to, so the same
 * code serves the file and decoded data in memory. The parsers look one byte ahead and step back,
 * which leaves the position on the first byte they did not use. Functions that return text report
 * failure through `document->status`; tpp_parseArray and tpp_parseDirObject return the code
 * themselves. tpp_parseDirObject picks the parser by the first byte of an object and mostly just
 * moves past the object, keeping plain integers in `lastInteger`. All reads share
 * `document->buffer`, so its content does not outlast the next read.
 */
#include "invoice/pdf_lexer.h"

#include <algorithm>
#include <limits>

#include "invoice/pdf_log.h"
#include "platform/utf16.h"

namespace kv {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int64_t readInto(TPPDocument* document, void* buffer, int64_t count) {
    TPPStream* s = document->stream;
    return s->methods->read(s->handle, buffer, count);
}

// Code zero is dropped, so neither a \000 escape nor a hex pair 00 leaves a character in the text.
void appendCode(std::u16string* text, int64_t code) {
    if (code != 0) text->push_back(static_cast<char16_t>(code));
}

// Two bytes are enough for codes up to 0x7FF, and parsed strings reach at most 511. For example
// 0xE9 becomes 0xC3 0xA9.
std::string utf16ToLog(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool isOctal(int ch) {
    return ch >= '0' && ch <= '7';
}

bool isNumberStart(int ch) {
    return tpp_isDigit(ch) || ch == '-' || ch == '+' || ch == '.';
}

bool isNumberPart(int ch) {
    return isNumberStart(ch) || ch == 'E' || ch == 'e';
}

// Above every base a number is read in, so a character that is no digit ends the number.
constexpr int kNoDigit = 99;

int digitValue(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return kNoDigit;
}

// Stops at the first character that is no digit in `base`: "12a" gives 12 in base 10 and 298 in
// base 16. Text without a leading digit gives 0.
template <typename Text>
int64_t digitsValue(const Text& text, int base) {
    int64_t value = 0;
    for (auto c : text) {
        // The range test comes before the conversion, so a wide character is not mistaken for an
        // ASCII digit.
        const int digit =
            static_cast<uint32_t>(c) < 128 ? digitValue(static_cast<int>(c)) : kNoDigit;
        if (digit >= base) break;
        // Tested before multiplying, since signed overflow would be undefined. In base 10,
        // 922337203685477580 may still take a 7, which gives exactly kMax, while an 8 saturates.
        if (value > (kMax - digit) / base) return kMax;
        value = value * base + digit;
    }
    return value;
}

// One escape of a literal or hex string (the backslash is read). Returns the byte that is to be
// the next character when the escape read one too many, else -2.
int parseEscape(TPPDocument* document, std::u16string* value, int64_t* depth) {
    const int e = tpp_readByte(document);
    switch (e) {
        case 'n':
            value->push_back(u'\n');
            return -2;
        case 'r':
            value->push_back(u'\r');
            return -2;
        case 't':
            value->push_back(u'\t');
            return -2;
        case 'b':
            value->push_back(u'\b');
            return -2;
        case 'f':
            value->push_back(u'\f');
            return -2;
        case '(':
            value->push_back(u'(');
            return -2;
        case '\\':
            value->push_back(u'\\');
            return -2;
        // A backslash before a line feed joins the lines and adds nothing to the text.
        case '\n':
            return -2;
        // Normally an escaped parenthesis is plain text. If tpp_checkStringEnd finds the end
        // pattern right after it, the parenthesis closes the string instead: depth becomes 0 and
        // the backslash is kept as an ordinary character.
        case ')':
            *depth = tpp_checkStringEnd(document, *depth);
            value->push_back(*depth == 0 ? u'\\' : u')');
            return -2;
        // Swallows the whole run of line ends; the first byte after it has already been read, so
        // it is handed back to the caller.
        case '\r': {
            int next = tpp_readByte(document);
            while (next == '\r' || next == '\n') next = tpp_readByte(document);
            return next;
        }
        case kTppEnd:
            value->push_back(u'\\');
            return -2;
        default:
            break;
    }
    // For an escape not handled above, both the backslash and the character stay in the text.
    if (!isOctal(e)) {
        value->push_back(u'\\');
        value->push_back(static_cast<char16_t>(e));
        return -2;
    }
    // Takes up to three octal digits. "\1014" collects "101", appends 65 ('A') and returns the '4'
    // as the next character; "\53x" appends 43 ('+') and returns the 'x'.
    std::string digits(1, static_cast<char>(e));
    int next = tpp_readByte(document);
    if (isOctal(next)) {
        digits += static_cast<char>(next);
        next = tpp_readByte(document);
        if (isOctal(next)) {
            digits += static_cast<char>(next);
            next = tpp_readByte(document);
        }
    }
    appendCode(value, tpp_digitsToInt(digits, 8));
    // This may be kTppEnd, which is -1 and so stays distinct from the -2 that asks the caller to
    // read a new byte.
    return next;
}

// Collects every byte that may occur in a number without checking their order. Only a run made of
// digits alone sets `lastInteger`; "+5" or "1.5" leaves the 0 that tpp_parseDirObject stored
// before the call.
int parseNumber(TPPDocument* document) {
    bool integer = tpp_isDigit(tpp_peekByte(document)) != 0;
    std::string text;
    int ch = tpp_readByte(document);
    while (ch != kTppEnd && isNumberPart(ch)) {
        text += static_cast<char>(ch);
        if (!tpp_isDigit(ch)) integer = false;
        ch = tpp_readByte(document);
    }
    if (ch != kTppEnd) tpp_stepBack(document);
    if (integer) document->lastInteger = tpp_digitsToInt(text, 10);
    return 0;
}

// Reads exactly as many bytes as the keyword has. They stay consumed on a mismatch too, so the
// position is then inside or after the unexpected text.
int parseKeyword(TPPDocument* document, const char* keyword, int line) {
    const std::string expected(keyword);
    const std::string actual = tpp_readText(document, static_cast<int64_t>(expected.size()), 0, 0);
    if (actual == expected) return 0;
    TPP_LOG(kLogWarn, "tpp_parseDirObject", line,
            "Expected='" + expected + "' actual='" + rt::latin1ToUtf8(actual) + "'");
    return kTppMalformed;
}

}  // namespace

std::string tppCharText(int ch) {
    // The end marker has no character, so log messages show empty quotes for it.
    if (ch < 0) return std::string();
    return rt::latin1ToUtf8(std::string(1, static_cast<char>(ch)));
}

// A failed read is reported as kTppEnd just like the real end of the input, so callers cannot tell
// the two apart here.
int tpp_readByte(TPPDocument* document) {
    if (readInto(document, document->buffer, 1) != 1) return kTppEnd;
    return document->buffer[0];
}

int tpp_peekByte(TPPDocument* document) {
    const int ch = tpp_readByte(document);
    // At the end nothing was consumed; stepping back there would make the last byte appear a
    // second time. The other parsers guard their step back for the same reason.
    if (ch != kTppEnd) tpp_stepBack(document);
    return ch;
}

int tpp_seekTo(TPPDocument* document, int64_t offset) {
    TPPStream* s = document->stream;
    s->methods->seek(s->handle, offset);
    return 0;
}

int64_t tpp_tell(TPPDocument* document) {
    TPPStream* s = document->stream;
    return s->methods->tell(s->handle);
}

int tpp_atEnd(TPPDocument* document) {
    return tpp_tell(document) >= document->stream->size ? 1 : 0;
}

std::string tpp_readText(TPPDocument* document, int64_t count, int fromOffset, int64_t offset,
                         bool cutAtZero) {
    if (fromOffset != 0) tpp_seekTo(document, offset);
    std::string text;
    while (count > 0) {
        const int64_t chunk = std::min(count, kTppBufferSize);
        const int64_t got = readInto(document, document->buffer, chunk);
        if (got <= 0) break;
        text.append(reinterpret_cast<const char*>(document->buffer), static_cast<size_t>(got));
        // A short piece means the input has run out, so no further read is tried.
        if (got < chunk) break;
        count -= got;
    }
    // Only the returned text is cut; the position stays after all the bytes that were read.
    if (cutAtZero) {
        const size_t zero = text.find('\0');
        if (zero != std::string::npos) text.resize(zero);
    }
    return text;
}

int tpp_isWhiteSpace(int ch) {
    return ch == 0 || ch == 9 || ch == 10 || ch == 12 || ch == 13 || ch == 32 ? 1 : 0;
}

int tpp_skipWhiteSpace(TPPDocument* document) {
    int ch = tpp_readByte(document);
    while (ch != kTppEnd && (tpp_isWhiteSpace(ch) || ch == '%')) {
        if (ch == '%') {
            // Runs to the line end but leaves it in `ch`, so the outer loop skips it as white
            // space and goes on to a following comment or blank.
            do {
                ch = tpp_readByte(document);
            } while (ch != kTppEnd && !tpp_isEndOfLine(ch));
            if (ch == kTppEnd) break;
        } else {
            ch = tpp_readByte(document);
        }
    }
    if (ch != kTppEnd) tpp_stepBack(document);
    return 0;
}

// An empty result with status 0 means that a delimiter or the end of the input came first. The
// delimiter ending a token stays unread.
std::string tpp_readToken(TPPDocument* document) {
    tpp_skipWhiteSpace(document);
    std::string token;
    for (;;) {
        const int ch = tpp_readByte(document);
        if (ch == kTppEnd) break;
        if (tpp_isDelimiter(ch)) {
            tpp_stepBack(document);
            break;
        }
        // Checked before appending, so the token cannot grow past the limit. On this exit the
        // position is left in the middle of the token.
        if (static_cast<int64_t>(token.size()) >= kTppMaxTokenLength) {
            document->status = kTppMalformed;
            return std::string();
        }
        token += static_cast<char>(ch);
    }
    document->status = 0;
    // A zero byte is no delimiter here, so it can land inside a token. The text is cut there
    // although the input has moved past the whole run.
    const size_t zero = token.find('\0');
    if (zero != std::string::npos) token.resize(zero);
    return token;
}

int tpp_isDelimiter(int ch) {
    switch (ch) {
        case ' ':
        case '\r':
        case '\n':
        case '\t':
        case '<':
        case '>':
        case '[':
        case ']':
        case '(':
        case ')':
        case '/':
        case kTppEnd:
            return 1;
        default:
            return 0;
    }
}

int tpp_isDigit(int ch) {
    return ch >= '0' && ch <= '9' ? 1 : 0;
}

int tpp_isHexDigit(int ch) {
    return ch >= 0 && digitValue(ch) < 16 ? 1 : 0;
}

int tpp_isEndOfLine(int ch) {
    return ch == '\n' || ch == '\r' ? 1 : 0;
}

int64_t tpp_digitsToInt(const std::u16string& text, int base) {
    return digitsValue(text, base);
}

int64_t tpp_digitsToInt(const std::string& text, int base) {
    std::u16string wide;
    // Going through unsigned char keeps bytes from 128 up positive, so they end the number instead
    // of turning into other wide characters.
    for (unsigned char c : text) wide.push_back(c);
    return digitsValue(wide, base);
}

std::u16string tpp_decodeHex(const std::u16string& text) {
    size_t first = 0, last = text.size();
    while (first < last && text[first] == u' ') ++first;
    while (last > first && text[last - 1] == u' ') --last;
    std::u16string digits = text.substr(first, last - first);
    // A missing last digit counts as 0: "48656" is read as 48 65 60.
    if (digits.size() % 2 != 0) digits.push_back(u'0');
    std::u16string value;
    for (size_t i = 0; i < digits.size(); i += 2)
        appendCode(&value, tpp_digitsToInt(digits.substr(i, 2), 16));
    return value;
}

// Decides whether a closing parenthesis or bracket really ends the string. If the next three bytes
// are LF, CR and '/', it returns 0, which ends the string however many levels are open; otherwise
// the given depth comes back unchanged. The position is restored, so this is a pure look ahead.
int64_t tpp_checkStringEnd(TPPDocument* document, int64_t depth) {
    const int64_t position = tpp_tell(document);
    const std::string next = tpp_readText(document, 3, 0, 0, false);
    tpp_seekTo(document, position);
    return next == "\n\r/" ? 0 : depth;
}

// Handles both forms, "(...)" with nesting and escapes and "<...>" with hex digits, in one loop.
// Inner brackets are counted and kept: in "(a(b)c)" the depth goes 1, 2, 1, 0 and the result is
// "a(b)c".
std::u16string tpp_parseString(TPPDocument* document) {
    int ch = tpp_readByte(document);
    if (ch != '(' && ch != '<') {
        TPP_LOG(kLogWarn, "tpp_parseString", logTag(2500),
                "string should start with '(' or '<' and not '" + tppCharText(ch) + " at offset " +
                    std::to_string(tpp_tell(document)));
        document->status = kTppMalformed;
        return std::u16string();
    }
    const bool hex = ch == '<';
    const int open = ch, close = hex ? '>' : ')';
    int64_t depth = 1;
    std::u16string value;
    ch = tpp_readByte(document);
    while (depth > 0 && ch != kTppEnd) {
        // Holds a byte that parseEscape read beyond its escape; -2 means there is none and the
        // loop reads a new one.
        int held = -2;
        if (ch == close) {
            depth = tpp_checkStringEnd(document, depth - 1);
            if (depth > 0) value.push_back(static_cast<char16_t>(ch));
        } else if (ch == open) {
            ++depth;
            value.push_back(static_cast<char16_t>(ch));
        } else if (ch == '\\') {
            held = parseEscape(document, &value, &depth);
        } else if (!hex || tpp_isHexDigit(ch)) {
            appendCode(&value, ch);
        }
        ch = held != -2 ? held : tpp_readByte(document);
    }
    // The loop has already read one byte past the closing bracket, so that byte is given back.
    if (ch != kTppEnd) tpp_stepBack(document);
    if (hex) value = tpp_decodeHex(value);
    TPP_LOG(kLogVerb, "tpp_parseString", logTag(2606), "parsed '" + utf16ToLog(value) + "'r");
    document->status = 0;
    return value;
}

// Returns the name without its slash and with #xx codes resolved: "/A#20B" gives "A B". The
// delimiter that ends the name stays unread, so in "/Type/Page" the next call starts on the second
// slash.
std::string tpp_parseDictName(TPPDocument* document) {
    int ch = tpp_readByte(document);
    if (ch != '/') {
        TPP_LOG(kLogWarn, "tpp_parseDictName", logTag(1992),
                "expected='/' actual='" + tppCharText(ch) + "'-" + std::to_string(ch) + " " +
                    std::to_string(tpp_tell(document)));
        document->status = kTppMalformed;
        return std::string();
    }
    std::string name;
    ch = tpp_readByte(document);
    while (ch != kTppEnd && !tpp_isDelimiter(ch)) {
        if (ch != '#') {
            if (ch != 0) name += static_cast<char>(ch);
            ch = tpp_readByte(document);
            continue;
        }
        const int h1 = tpp_readByte(document);
        const int h2 = tpp_readByte(document);
        if (tpp_isHexDigit(h1) && tpp_isHexDigit(h2)) {
            const int code = digitValue(h1) * 16 + digitValue(h2);
            if (code != 0) name += static_cast<char>(code);
            ch = tpp_readByte(document);
        } else {
            // Not a hex code, so the '#' is kept as text. The second byte is given back and the
            // first becomes the current one, so it is still tested as a delimiter or another '#':
            // "/A#G1" gives "A#G1".
            if (h2 != kTppEnd) tpp_stepBack(document);
            name += '#';
            ch = h1;
        }
    }
    if (ch != kTppEnd) tpp_stepBack(document);
    document->status = 0;
    TPP_LOG(kLogVerb, "tpp_parseDictName", logTag(2032), "parsed '" + rt::latin1ToUtf8(name) + "'");
    return name;
}

// Moves past an array without keeping its elements; `name` is used for logging only. Literal
// strings and inner arrays are parsed because their ']' must not end this array, as in "[1 [2]
// (])]". All other bytes are passed one at a time.
int tpp_parseArray(TPPDocument* document, const std::string& name) {
    TPP_LOG(kLogFlow, "tpp_parseArray", logTag(2614), "start name:" + rt::latin1ToUtf8(name));
    int ch = tpp_readByte(document);
    if (ch != '[') {
        TPP_LOG(kLogWarn, "tpp_parseArray", logTag(2619),
                "expected='[' actual='" + tppCharText(ch) + "' at offset " +
                    std::to_string(tpp_tell(document)));
        return kTppMalformed;
    }
    // Bounds the recursion on deeply nested input. The counter is shared with tpp_parseReference,
    // so arrays and references count together.
    if (document->nesting >= kTppMaxNesting) {
        TPP_LOG(kLogWarn, "tpp_parseArray", logTag(2619),
                "arrays nested too deeply at offset " + std::to_string(tpp_tell(document)));
        return kTppMalformed;
    }
    ++document->nesting;
    int result = 0;
    tpp_skipWhiteSpace(document);
    ch = tpp_readByte(document);
    while (ch != ']') {
        if (ch == kTppEnd) {
            TPP_LOG(kLogWarn, "tpp_parseArray", logTag(2619),
                    "array not closed before the end of the input");
            result = kTppMalformed;
            break;
        }
        if (ch == '(') {
            // tpp_parseString and the nested call expect to read their own opening character.
            tpp_stepBack(document);
            tpp_parseString(document);
        } else if (ch == '[') {
            tpp_stepBack(document);
            result = tpp_parseArray(document, "nested array");
            if (result != 0) break;
        }
        ch = tpp_readByte(document);
    }
    // The error exits of the loop use break rather than return so that they pass here and the
    // count stays balanced.
    --document->nesting;
    if (result != 0) return result;
    tpp_skipWhiteSpace(document);
    return 0;
}

int tpp_parseDictionary(TPPDocument* document, const std::string& name);

int tpp_parseDirObject(TPPDocument* document, const std::string& name) {
    TPP_LOG(kLogFlow, "tpp_parseDirObject", logTag(2362), "start name:" + rt::latin1ToUtf8(name));
    tpp_skipWhiteSpace(document);
    const int ch = tpp_peekByte(document);
    // Cleared first, so an integer left over from an earlier object is not taken for this one.
    document->lastInteger = 0;
    if (ch == '<') {
        // One byte of look ahead cannot tell "<<" from a hex string. The '<' is read, the second
        // byte peeked at and the '<' given back, so the chosen parser starts at the opening
        // bracket.
        tpp_readByte(document);
        const int second = tpp_peekByte(document);
        tpp_stepBack(document);
        if (second == '<') {
            const int result = tpp_parseDictionary(document, name);
            tpp_skipWhiteSpace(document);
            return result;
        }
        tpp_parseString(document);
        if (document->status != 0)
            TPP_LOG(kLogWarn, "tpp_parseDirObject", logTag(2383),
                    "tpp_parseString failed: " + std::to_string(document->status));
        return static_cast<int>(document->status);
    }
    switch (ch) {
        case '[': {
            const int result = tpp_parseArray(document, name);
            if (result != 0)
                TPP_LOG(kLogWarn, "tpp_parseDirObject", logTag(2391),
                        "tpp_parseArray failed: " + std::to_string(result));
            return result;
        }
        case '(':
            tpp_parseString(document);
            if (document->status != 0)
                TPP_LOG(kLogWarn, "tpp_parseDirObject", logTag(2399),
                        "tpp_parseString failed: " + std::to_string(document->status));
            return static_cast<int>(document->status);
        case '/':
            tpp_parseDictName(document);
            if (document->status != 0)
                TPP_LOG(kLogWarn, "tpp_parseDirObject", logTag(2407),
                        "tpp_parseDictName failed: " + std::to_string(document->status));
            return static_cast<int>(document->status);
        case 'n':
            return parseKeyword(document, "null", logTag(2414));
        case 't':
            return parseKeyword(document, "true", logTag(2421));
        case 'f':
            return parseKeyword(document, "false", logTag(2428));
        // The end of a reference. "12 0 R" takes three calls, two for the numbers and one for this
        // letter, and the last leaves `lastInteger` at 0.
        case 'R':
            tpp_readByte(document);
            return 0;
        case kTppEnd:
            return kTppMalformed;
        default:
            break;
    }
    if (isNumberStart(ch)) return parseNumber(document);
    const std::string token = tpp_readToken(document);
    // Either the token was too long or a delimiter that starts no object, such as ')' or ']',
    // comes next.
    if (token.empty()) {
        const int next = tpp_peekByte(document);
        TPP_LOG(kLogWarn, "tpp_parseDirObject", logTag(2469),
                "Unknown dir object '" + tppCharText(next) + "' at offset " +
                    std::to_string(tpp_tell(document)));
        return kTppMalformed;
    }
    // These words close the enclosing object, so the position returns to their first letter and
    // they can be read again. Other bare words are accepted and skipped.
    if (token == "endobj" || token == "endstream")
        tpp_seekTo(document, tpp_tell(document) - static_cast<int64_t>(token.size()));
    return 0;
}

}  // namespace kv
