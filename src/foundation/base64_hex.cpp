/*
 * Converts between bytes and their Base64 or hexadecimal text, and picks one value out of a
 * "key=value" header. The Base64 encoders share one routine that works on plain bytes, while the
 * strict and the lenient decoder differ in their lookup table and in how they treat odd
 * characters, yet turn groups of sextets into bytes through the same helper. The checked hex
 * functions meet in two templates over byte or UTF-16 digits, which take blocks with SSE2 where it
 * exists and finish the rest one byte at a time. The unchecked hex conversions instead use plain
 * wrapping arithmetic on UTF-16 units. No state is kept between calls.
 */
#include "foundation/base64_hex.h"

#include <algorithm>
#include <array>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/text_helpers.h"
#include "platform/utf16.h"

namespace kv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The markers are negative so that no sextet value (0 to 63) can collide with them and a single v
// < 0 test catches all three.
constexpr int kInvalid = -1;
constexpr int kSkip = -2;
constexpr int kPad = -3;

// Sextet values of the standard alphabet; `lenient` adds the URL-safe "-" and "_".
constexpr std::array<int, 256> makeDecodeTable(bool lenient) {
    std::array<int, 256> table{};
    // The fill must come first: a zero-initialised entry would read as the value of "A".
    for (int& v : table) v = kInvalid;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    table['='] = kPad;
    table['\r'] = table['\n'] = table['\t'] = kSkip;
    if (lenient) {
        table['-'] = 62;
        table['_'] = 63;
    } else {
        // In the lenient table these stay kInvalid, which decodeLenient passes over just like
        // kSkip.
        table[' '] = table['\v'] = table['\f'] = kSkip;
    }
    return table;
}

constexpr auto kStrictTable = makeDecodeTable(false);
constexpr auto kLenientTable = makeDecodeTable(true);

// Appends the bytes of a group of `count` (2..4) sextets.
void flushGroup(uint32_t bits, int count, std::string& out) {
    // Moves a short group to the top of the 24 bits, so the byte positions are the same for each
    // count. "QQ" is 16, 16, so bits is 0x410; shifted by 12 it is 0x410000 and gives the one byte
    // 0x41. The leftover low bits are dropped.
    bits <<= 6 * (4 - count);
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (count > 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (count > 3) out += static_cast<char>(bits & 0xFF);
}

// Lenient decoding: unknown characters are ignored and the first "=" ends the data.
std::string decodeLenient(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : text) {
        int v = kLenientTable[c];
        if (v == kPad) break;
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            flushGroup(bits, 4, out);
            bits = 0;
            count = 0;
        }
    }
    // A single leftover sextet has only 6 bits, too few for a byte, and is dropped.
    if (count >= 2) flushGroup(bits, count, out);
    return out;
}

std::string utf16leToUtf8(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2 + 1);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        char16_t lo = static_cast<unsigned char>(bytes[i]);
        char16_t hi = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        // The low byte comes first: AC 20 gives the unit 0x20AC.
        char16_t unit = static_cast<char16_t>(lo | (hi << 8));
        if (unit == 0) break;
        units += unit;
    }
    return rt::utf16ToUtf8(units);
}

std::string_view upToFirstZero(std::string_view bytes) {
    size_t zero = bytes.find('\0');
    return zero == std::string_view::npos ? bytes : bytes.substr(0, zero);
}

// Unsigned arithmetic: long or odd texts wrap instead of overflowing.
uint64_t hexValueOfUnits(std::u16string_view units) {
    uint64_t value = 0;
    for (char16_t unit : units) {
        uint64_t k = unit;
        if (k >= 'a' && k <= 'z') k -= 32;
        // The division is 0 for the digits and 1 for the letters: "9" is 57 - 48 = 9, "F" is 70 -
        // 48 - 7 = 15. Other units give values outside 0 to 15 that spill into the neighbouring
        // digits, as "G" does with 16.
        value = value * 16 + k - 48 - 7 * (k / 64);
    }
    return value;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool startsWithNoCase(std::string_view text, size_t at, std::string_view key) {
    // Needs at <= text.size(), or the unsigned subtraction would wrap; the loop in getHeaderValue
    // keeps to that.
    if (text.size() - at < key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        if (asciiLower(text[at + i]) != asciiLower(key[i])) return false;
    }
    return true;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto byteAt = [&](size_t k) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended, which
        // would set the bits of their neighbours in the group.
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t bits = (byteAt(i) << 16) | (byteAt(i + 1) << 8) | byteAt(i + 2);
        out += kAlphabet[(bits >> 18) & 63];
        out += kAlphabet[(bits >> 12) & 63];
        out += kAlphabet[(bits >> 6) & 63];
        out += kAlphabet[bits & 63];
    }
    size_t rest = bytes.size() - i;
    // One or two bytes remain. The single byte 0x41 gives bits 0x410000, hence the sextets 16 and
    // 16 and the text "QQ==".
    if (rest > 0) {
        uint32_t bits = byteAt(i) << 16;
        if (rest == 2) bits |= byteAt(i + 1) << 8;
        out += kAlphabet[(bits >> 18) & 63];
        out += kAlphabet[(bits >> 12) & 63];
        out += rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool base64Decode(std::string_view text, std::string& out) {
    // `out` is emptied before `text` is read, so `text` must not be a view of `out`.
    out.clear();
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;    // sextets in the current group
    int padding = 0;  // "=" seen so far
    for (unsigned char c : text) {
        int v = kStrictTable[c];
        if (v == kSkip) continue;
        if (v == kPad) {
            // Padding may only complete a group of two or three sextets.
            if (count < 2 || count + padding >= 4) {
                count = -1;
                break;
            }
            ++padding;
            continue;
        }
        // Once padding was seen no further digit may follow, so two padded texts joined together,
        // such as "QQ==QQ==", are refused.
        if (v == kInvalid || padding > 0) {
            count = -1;
            break;
        }
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            flushGroup(bits, 4, out);
            bits = 0;
            count = 0;
        }
    }
    // Padding is either absent or complete: "QQ" and "QQ==" pass, "QQ=" does not, since 2 + 1 is
    // not 4.
    bool ok = count != -1 && count != 1 && (padding == 0 || count + padding == 4);
    if (ok && count >= 2) flushGroup(bits, count, out);
    // Full groups were appended before the fault showed up, so they have to be taken back.
    if (!ok) out.clear();
    return ok;
}

namespace {

#if defined(__SSE2__)
// The 32 digits of 16 bytes: the digits of each byte's high and low half, in byte order.
void hexDigits16(const unsigned char* bytes, __m128i* first, __m128i* second) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i low4 = _mm_set1_epi8(0x0F);
    // SSE2 has no shift for single bytes; the 16-bit shift carries bits over from the neighbouring
    // byte, and the mask removes them.
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
    const __m128i low = _mm_and_si128(v, low4);
    // '0' + n, and 7 more for the letters A to F.
    const auto digit = [](__m128i n) {
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8(7));
        return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letter);
    };
    // Interleaving the two puts each byte's high digit before its low one: 0x4F becomes "4", "F".
    const __m128i h = digit(high);
    const __m128i l = digit(low);
    *first = _mm_unpacklo_epi8(h, l);
    *second = _mm_unpackhi_epi8(h, l);
}

void storeDigits(char* out, __m128i first, __m128i second) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
}

void storeDigits(char16_t* out, __m128i first, __m128i second) {
    // A zero byte after each digit widens it to a little-endian UTF-16 unit, so 32 digits fill 64
    // bytes.
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(first, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(first, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpacklo_epi8(second, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm_unpackhi_epi8(second, zero));
}

// 32 digits as bytes; a unit above 0xFF becomes a byte that is no digit.
__m128i loadDigits(const char* hex, int half) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(hex + 16 * half));
}

__m128i loadDigits(const char16_t* hex, int half) {
    const auto* p = reinterpret_cast<const __m128i*>(hex + 16 * half);
    // The pack saturates signed values: units from 0x0100 to 0x7FFF become 0xFF and those from
    // 0x8000 become 0, so digitValues refuses both.
    return _mm_packus_epi16(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
}

// The values of 16 digits in bytes, or false when one is no hexadecimal digit.
bool digitValues(__m128i c, __m128i* values) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i number = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    // The saturating subtraction leaves zero only for unsigned values up to 9. A character below
    // "0" has wrapped to a large value and fails as well, so one test covers both ends of the
    // range.
    const __m128i isNumber = _mm_cmpeq_epi8(_mm_subs_epu8(number, _mm_set1_epi8(9)), zero);
    // Setting bit 0x20 folds upper case onto lower case: "C" (0x43) becomes 0x63, less "a" is 2,
    // and the 10 added below makes 12.
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_subs_epu8(letter, _mm_set1_epi8(5)), zero);
    if (_mm_movemask_epi8(_mm_or_si128(isNumber, isLetter)) != 0xFFFF) return false;
    *values = _mm_or_si128(_mm_and_si128(isNumber, number),
                           _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    return true;
}

// 16 digit values (high half first) as 8 bytes in the low half of the result.
__m128i joinNibbles(__m128i values) {
    // In a 16-bit lane the first digit is the low byte. The values 4 and 15 form 0x0F04, which
    // gives 0x40 | 0x0F = 0x4F; no lane exceeds 0xFF, so the pack does not saturate.
    const __m128i high = _mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4);
    return _mm_packus_epi16(_mm_or_si128(high, _mm_srli_epi16(values, 8)), _mm_setzero_si128());
}
#endif

int nibble(unsigned c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return -1;
}

template <typename Char>
void encodeHex(const unsigned char* bytes, size_t n, Char* out) {
    // Both loops share this index: of 20 bytes the SSE2 loop takes 16 and the loop after it the
    // last 4, or all of them without SSE2.
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128i first;
        __m128i second;
        // All 16 bytes are loaded before any digit is stored; encoding in place relies on this
        // order.
        hexDigits16(bytes + i, &first, &second);
        storeDigits(out + 2 * i, first, second);
    }
#endif
    for (; i < n; ++i) {
        out[2 * i] = static_cast<Char>(kHexDigits[bytes[i] >> 4]);
        out[2 * i + 1] = static_cast<Char>(kHexDigits[bytes[i] & 0x0F]);
    }
}

template <typename Char>
bool decodeHex(const Char* hex, size_t digits, unsigned char* out) {
    if (digits % 2 != 0) return false;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 32 <= digits; i += 32) {
        __m128i first;
        __m128i second;
        if (!digitValues(loadDigits(hex + i, 0), &first) ||
            !digitValues(loadDigits(hex + i, 1), &second))
            return false;
        // Stores exactly 8 bytes, so a block of 32 digits fills 16 bytes and nothing past digits /
        // 2 is touched.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i / 2), joinNibbles(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i / 2 + 8), joinNibbles(second));
    }
#endif
    for (; i < digits; i += 2) {
        // A UTF-16 unit is tested at its full width, so U+0141 is not mistaken for "A" (0x41).
        const int high = nibble(static_cast<std::make_unsigned_t<Char>>(hex[i]));
        const int low = nibble(static_cast<std::make_unsigned_t<Char>>(hex[i + 1]));
        if (high < 0 || low < 0) return false;
        out[i / 2] = static_cast<unsigned char>((high << 4) | low);
    }
    return true;
}

}  // namespace

void hexEncodeInto(const unsigned char* bytes, size_t n, char* out) {
    encodeHex(bytes, n, out);
}

void hexEncodeInto(const unsigned char* bytes, size_t n, char16_t* out) {
    encodeHex(bytes, n, out);
}

bool hexDecodeInto(std::string_view hex, unsigned char* out) {
    return decodeHex(hex.data(), hex.size(), out);
}

bool hexDecodeInto(std::u16string_view hex, unsigned char* out) {
    return decodeHex(hex.data(), hex.size(), out);
}

std::string hexEncode(std::string_view bytes) {
    std::string out(bytes.size() * 2, '\0');
    hexEncodeInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
    return out;
}

bool hexDecode(std::string_view hex, std::string& out) {
    // The size is set beforehand because hexDecodeInto writes through a bare pointer. `hex` must
    // not be a view of `out`, whose contents are overwritten here.
    out.assign(hex.size() / 2, '\0');
    if (hexDecodeInto(hex, reinterpret_cast<unsigned char*>(out.data()))) return true;
    out.clear();
    return false;
}

std::string base64EncodeString(std::string_view text) {
    if (text.empty()) return {};
    // "A" is encoded as the bytes 41 00 and gives "QQA=", not the "QQ==" of its single UTF-8 byte.
    return base64Encode(rt::utf16leBytes(text));
}

std::string base64EncodeBytesAsText(std::string_view bytes) {
    // The memory of a text ends at its first zero unit: a zero byte in a unit's low half with a
    // zero high half, i.e. a zero byte at an even offset followed by a zero byte (or the end).
    size_t end = 0;
    while (end < bytes.size()) {
        bool lowZero = bytes[end] == '\0';
        bool highZero = end + 1 >= bytes.size() || bytes[end + 1] == '\0';
        if (lowZero && highZero) break;
        end += 2;
    }
    // Stepping in twos overshoots an odd size by one: for 41 00 42 the loop stops at 4, this
    // brings it back to 3, and the zero added below completes the last unit.
    end = std::min(end, bytes.size());
    std::string packed(bytes.substr(0, end));
    if (packed.size() % 2 != 0) packed += '\0';
    return base64Encode(packed);
}

std::string base64DecodeString(std::string_view text, int encoding) {
    if (text.empty()) return {};
    std::string bytes = decodeLenient(text);
    // UTF-16 has to be handled before the cut at the first zero byte, which would end "A" (41 00)
    // in the middle of its unit.
    if (encoding == kEncodingUtf16) return utf16leToUtf8(bytes);
    std::string_view head = upToFirstZero(bytes);
    if (encoding == kEncodingUtf8) {
        if (rt::isValidUtf8(head)) return std::string(head);
        return rt::utf16ToUtf8(rt::utf8ToUtf16(head));
    }
    return rt::latin1ToUtf8(head);
}

int64_t hexByteValue(std::string_view text) {
    // The wrapped value is handed back as signed, so sixteen "F" digits give -1.
    return static_cast<int64_t>(hexValueOfUnits(rt::utf8ToUtf16(text)));
}

std::string hexToMemory(std::string_view hex) {
    std::u16string units = rt::utf8ToUtf16(hex);
    std::u16string_view view(units);
    std::string out;
    out.reserve((units.size() + 1) / 2);
    for (size_t i = 0; i < units.size(); i += 2) {
        // substr shortens the last piece when the count is odd: "ABC" gives the bytes 0xAB and
        // 0x0C.
        out += static_cast<char>(hexValueOfUnits(view.substr(i, 2)) & 0xFF);
    }
    return out;
}

int hexToMemory(std::string_view hex, unsigned char* buffer) {
    // A null buffer is passed over with the same result 0, so the return value does not tell
    // whether anything was written.
    if (buffer == nullptr) return 0;
    std::string bytes = hexToMemory(hex);
    for (size_t i = 0; i < bytes.size(); ++i) buffer[i] = static_cast<unsigned char>(bytes[i]);
    return 0;
}

std::string getHeaderValue(std::string_view header, std::string_view key) {
    size_t lineStart = 0;
    // A start equal to the size is an empty last line and still valid for find. The search ends
    // because a line without a line feed sets lineEnd to the size, and the next start lies beyond
    // it.
    while (lineStart <= header.size()) {
        size_t lineEnd = header.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = header.size();
        // The bound is checked before the character after the key is read. That character must be
        // "=", so the key "Key" does not match a line "KeyX=1".
        if (startsWithNoCase(header, lineStart, key) && lineStart + key.size() < lineEnd &&
            header[lineStart + key.size()] == '=') {
            size_t valueStart = lineStart + key.size() + 1;
            return std::string(trimSpaces(header.substr(valueStart, lineEnd - valueStart)));
        }
        lineStart = lineEnd + 1;
    }
    return {};
}

}  // namespace kv
