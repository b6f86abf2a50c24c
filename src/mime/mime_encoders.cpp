/*
 * Escapes text byte by byte for a mail body or header and breaks lines by a running count of the
 * columns used. encodeHeaderValue passes text to encodeMimeWord only when it needs encoding. The
 * count includes room for the mark that closes a line, and the decision to fold falls before the
 * first byte of a character, never within one.
 */
#include "mime/mime_encoders.h"

#include <algorithm>

namespace kv {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kWordStart = "=?UTF-8?Q?";

bool mustEscape(unsigned char b, int mode) {
    // "_" must be escaped because a header word writes a blank as "_". With "." escaped too, no
    // encoded line can be the lone "." that ends a message in SMTP.
    return b < 32 || b >= 127 || b == '.' || b == '=' || b == '_' ||
           (b == '?' && mode == kMimeEncodedWord);
}

}  // namespace

int utf8SequenceLength(unsigned char b) {
    if (b < 0x80) return 1;
    if (b < 0xC0) return 0;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF8) return 4;
    if (b < 0xFC) return 5;
    if (b < 0xFE) return 6;
    return 0;
}

bool isAscii7(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 128) return false;
    return true;
}

std::string encodeMimeWord(std::string_view text, int mode, int64_t column) {
    const bool word = mode == kMimeEncodedWord;
    std::string out;
    out.reserve(text.size() * 3 / 2 + 16);
    int64_t counter = column;
    if (word) {
        out += kWordStart;
        counter += 12;  // the prefix and the reserve for "?="
    } else {
        counter += 1;  // the reserve for a soft line break
    }
    int pending = 0;  // bytes of the current sequence still to come
    for (unsigned char b : text) {
        if (pending == 0) {
            // A byte that begins no sequence (a stray continuation, 0xFE, 0xFF) stands alone.
            const int length = std::max(utf8SequenceLength(b), 1);
            // Three columns per byte are assumed, as if all were escaped: at a count of 70 a
            // two-byte character would reach 76, so the fold comes first. The new count of 13 is
            // the leading blank, 10 for the prefix and 2 for "?=".
            if (counter + 3 * length > 75) {
                if (word) {
                    out += "?=\r\n ";
                    out += kWordStart;
                    counter = 13;
                } else {
                    out += "=\r\n";
                    counter = 1;
                }
            }
            pending = length;
        }
        if (pending > 0) --pending;
        if ((b == '\r' || b == '\n') && !word) {
            out += static_cast<char>(b);
            counter = 0;
        } else if (mustEscape(b, mode)) {
            out += '=';
            out += kHex[b >> 4];
            out += kHex[b & 15];
            counter += 3;
        } else {
            out += (b == ' ' && word) ? '_' : static_cast<char>(b);
            counter += 1;
        }
    }
    if (word) out += "?=";
    return out;
}

std::string encodeHeaderValue(std::string_view text, int64_t column) {
    if (isAscii7(text) && text.find_first_of("\r\n") == std::string_view::npos)
        return std::string(text);
    return encodeMimeWord(text, kMimeEncodedWord, column);
}

}  // namespace kv
