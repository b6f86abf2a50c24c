/*
 * Names the encoding of a raw buffer from its byte-order mark or byte pattern, and decodes the
 * buffer to UTF-8 by that name. Detection hands a name string to the decoder, so both must spell
 * the same set of names. The small range helpers carry the length convention for both, which is
 * why a length is passed down unchanged. Apart from that, iconv is wrapped as open, convert and
 * close; the converter holds shift state, so it serves one conversion at a time.
 */
#include "foundation/text_encoding.h"

#include <uninorm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/sdk_errors.h"
#include "platform/utf16.h"

namespace kv {
namespace {

// Number of continuation bytes a lead byte of 0x80 or more requires; -1 when it is no lead byte.
int continuationCount(unsigned char lead) {
    // Each mask keeps the marker bits of one lead-byte form: 0xE2 & 0xF0 is 0xE0, so two bytes
    // must follow. Continuation bytes (0x80 to 0xBF) as well as 0xFE and 0xFF match no form and
    // give -1.
    if ((lead & 0xE0) == 0xC0) return 1;
    if ((lead & 0xF0) == 0xE0) return 2;
    if ((lead & 0xF8) == 0xF0) return 3;
    if ((lead & 0xFC) == 0xF8) return 4;
    if ((lead & 0xFE) == 0xFC) return 5;
    return -1;
}

// With no positive length every position counts as inside, so the caller itself must stop at a
// zero byte.
bool inRange(int64_t pos, int64_t length) {
    return length <= 0 || pos < length;
}

// Compares in order and leaves at the first difference. The marks hold no zero byte, so in a
// zero-terminated buffer the terminator ends the comparison before anything behind it is read.
bool startsWith(const unsigned char* p, int64_t length, std::initializer_list<unsigned char> mark) {
    int64_t i = 0;
    for (unsigned char b : mark) {
        if (!inRange(i, length) || p[i] != b) return false;
        ++i;
    }
    return true;
}

// True when every byte of 0x80 or more up to the end of the range (or the first zero byte)
// belongs to a well-formed multi-byte sequence by the lead-byte rule.
bool scanWellFormed(const unsigned char* p, int64_t length) {
    for (int64_t pos = 0;; ++pos) {
        if (!inRange(pos, length)) return true;
        const unsigned char current = p[pos];
        if (current == 0) return true;
        if (current < 0x80) continue;
        const int needed = continuationCount(current);
        if (needed < 0) return false;
        for (int k = 0; k < needed; ++k) {
            ++pos;
            // A zero terminator is no continuation byte, so a sequence cut short by the end of the
            // text fails here without reading further. With a positive length the range test comes
            // first for the same reason.
            if (!inRange(pos, length) || (p[pos] & 0xC0) != 0x80) return false;
        }
    }
}

// Bytes from `start` up to the end of the range or the first zero byte.
std::string_view bytesUntilZero(const unsigned char* p, int64_t start, int64_t length) {
    // `start` must lie inside the buffer, which the caller checks with hasPrefix when it skips a
    // mark.
    const char* begin = reinterpret_cast<const char*>(p) + start;
    if (length <= 0) return std::string_view(begin);
    const int64_t available = length - start;
    if (available <= 0) return {};
    const void* zero = std::memchr(begin, 0, static_cast<size_t>(available));
    const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - begin)
                          : static_cast<size_t>(available);
    return std::string_view(begin, n);
}

// True when the first `skip` bytes lie inside the range, so reading behind them stays in the
// buffer.
bool hasPrefix(const unsigned char* p, int64_t length, int64_t skip) {
    if (length > 0) return length >= skip;
    for (int64_t i = 0; i < skip; ++i)
        if (p[i] == 0) return false;
    return true;
}

// Both bytes of the mark are skipped unread; `bigEndian` alone decides the byte order. The bytes
// 20 AC give U+20AC when it is set and U+AC20 otherwise.
std::string decodeUtf16(const unsigned char* p, int64_t length, bool bigEndian) {
    if (!hasPrefix(p, length, 2)) return "";
    std::u16string units;
    // An odd last byte is dropped: a length of 7 leaves (7 - 2) / 2 = 2 units. Without a length
    // the zero unit below is what ends the loop.
    const int64_t maxUnits = length > 0 ? (length - 2) / 2 : INT64_MAX;
    for (int64_t i = 0; i < maxUnits; ++i) {
        const unsigned char* u = p + 2 + 2 * i;
        const char16_t unit = bigEndian ? static_cast<char16_t>((u[0] << 8) | u[1])
                                        : static_cast<char16_t>((u[1] << 8) | u[0]);
        if (unit == 0) break;
        units.push_back(unit);
    }
    return rt::utf16ToUtf8(units);
}

// Well-formed input is copied as it is; the detour through UTF-16 is needed just to turn faulty
// sequences into U+FFFD.
std::string decodeUtf8(std::string_view bytes) {
    if (rt::isValidUtf8(bytes)) return std::string(bytes);
    return rt::utf16ToUtf8(rt::utf8ToUtf16(bytes));
}

std::string decodeLatin1(std::string_view bytes) {
    return rt::latin1ToUtf8(bytes);
}

}  // namespace

std::string detectTextEncoding(const void* buffer, int64_t length) {
    if (!buffer) return "utf-8";
    const auto* p = static_cast<const unsigned char*>(buffer);
    // The marks are tested before the scan because 0xFF and 0xFE are no lead bytes: a UTF-16
    // buffer would otherwise be reported as "iso".
    if (startsWith(p, length, {0xEF, 0xBB, 0xBF})) return "utf-8bom";
    if (startsWith(p, length, {0xFF, 0xFE})) return "utf-16LE-bom";
    if (startsWith(p, length, {0xFE, 0xFF})) return "utf-16BE-bom";
    // A fault is always at a byte of 0x80 or more, so "ascii" is never the answer.
    return scanWellFormed(p, length) ? "utf-8" : "iso";
}

std::string decodeTextBufferAs(std::string_view encoding, const void* buffer, int64_t length) {
    if (!buffer) return "";
    const auto* p = static_cast<const unsigned char*>(buffer);
    if (encoding == "utf-16LE-bom") return decodeUtf16(p, length, false);
    if (encoding == "utf-16BE-bom") return decodeUtf16(p, length, true);
    if (encoding == "utf-8bom")
        return hasPrefix(p, length, 3) ? decodeUtf8(bytesUntilZero(p, 3, length)) : "";
    if (encoding == "utf-8") return decodeUtf8(bytesUntilZero(p, 0, length));
    if (encoding == "iso" || encoding == "ascii") return decodeLatin1(bytesUntilZero(p, 0, length));
    return "";
}

std::string decodeTextBuffer(const void* buffer, int64_t length) {
    return decodeTextBufferAs(detectTextEncoding(buffer, length), buffer, length);
}

int isUtf8Text(const void* buffer, int64_t length) {
    const std::string name = detectTextEncoding(buffer, length);
    return name == "utf-8" || name == "utf-8bom" ? 1 : 0;
}

// The image of "A" is 41 00, where the scan ends at the zero byte and the answer is 1. The image
// of U+00E9 is E9 00: E9 asks for two continuation bytes, finds 00, and the answer is 0.
int isUtf8String(std::string_view text) {
    const std::string image = rt::utf16leBytes(text);
    // An empty text has size 0, which means "up to the first zero byte"; c_str() supplies that
    // byte.
    return isUtf8Text(image.c_str(), static_cast<int64_t>(image.size()));
}

std::string convertToUtf8(std::string_view text) {
    return std::string(text);
}

int64_t utf8BufferLength(const char* buffer) {
    return buffer ? static_cast<int64_t>(std::strlen(buffer)) : 0;
}

// The composing is done by libunistring, not iconv: "e" followed by U+0301 (65 CC 81) becomes C3
// A9.
std::string iconvConvert(std::string_view text) {
    if (text.empty() || !rt::isValidUtf8(text)) return "";
    size_t outLength = 0;
    // Given no result buffer, u8_normalize allocates one, which has to be freed here after
    // copying.
    uint8_t* composed = u8_normalize(UNINORM_NFC, reinterpret_cast<const uint8_t*>(text.data()),
                                     text.size(), nullptr, &outLength);
    if (!composed) return "";
    std::string result(reinterpret_cast<const char*>(composed), outLength);
    std::free(composed);
    return result;
}

iconv_t openIconv(const std::string& from, const std::string& to) {
    // iconv_open takes the target encoding first, the reverse of this function's parameter order.
    iconv_t converter = ::iconv_open(to.c_str(), from.c_str());
    return converter == reinterpret_cast<iconv_t>(-1) ? nullptr : converter;
}

// `input` must not be a view of `*output`, which is cleared before the input is read.
int convertWithIconv(iconv_t converter, std::string_view input, std::string* output) {
    if (!output) return kSdkInvalidParameter;
    output->clear();
    if (!converter) return kSdkInvalidParameter;
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    // Just a first guess at the size; the 16 extra bytes keep it above zero, so the doubling below
    // makes progress even for empty input.
    std::string block(input.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    size_t written = 0;
    for (;;) {
        // Computed anew in each round, since resize may move the block. `in` and `inLeft` are
        // advanced by iconv and carry on where the last round stopped.
        char* out = block.data() + written;
        size_t outLeft = block.size() - written;
        const size_t rc = ::iconv(converter, &in, &inLeft, &out, &outLeft);
        written = block.size() - outLeft;
        if (rc != static_cast<size_t>(-1)) break;
        // E2BIG alone means that the output is full; other errors come from the input, and the
        // part converted so far is discarded.
        if (errno != E2BIG) return kSdkInvalidParameter;
        block.resize(block.size() * 2);
    }
    // Flush any shift state the target encoding keeps.
    for (;;) {
        char* out = block.data() + written;
        size_t outLeft = block.size() - written;
        const size_t rc = ::iconv(converter, nullptr, nullptr, &out, &outLeft);
        written = block.size() - outLeft;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno != E2BIG) return kSdkInvalidParameter;
        block.resize(block.size() * 2);
    }
    block.resize(written);
    *output = std::move(block);
    return 0;
}

// Accepts the nullptr that openIconv returns on failure.
void closeIconv(iconv_t converter) {
    if (converter) ::iconv_close(converter);
}

}  // namespace kv
