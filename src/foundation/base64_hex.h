// Base64 and hexadecimal conversions, and the lookup of one value in a container's text header.
//
// Two families live here:
//  - byte-oriented codecs for internal use (base64Encode/Decode, hexEncode/Decode), which report
//    malformed input;
//  - the system's text conversions (base64EncodeString/DecodeString, hexToMemory, hexByteValue,
//    getHeaderValue), which never fail and work on the UTF-16 memory image of a text where the
//    interface says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Text encodings as the platform numbers them.
inline constexpr int kEncodingUtf8 = 2;
inline constexpr int kEncodingLatin1 = 24;
inline constexpr int kEncodingUtf16 = 25;

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);

// Decodes standard Base64. White space (blank, tab, CR, LF, VT, FF) is skipped; any other character
// outside the alphabet, misplaced padding or a dangling single character fail. Missing final
// padding is accepted. On failure `out` is cleared and false is returned.
bool base64Decode(std::string_view text, std::string& out);

// Upper-case hexadecimal, two digits per byte.
std::string hexEncode(std::string_view bytes);

// Decodes hexadecimal digits of either case. An odd length or a non-digit fails: `out` is cleared
// and false is returned.
bool hexDecode(std::string_view hex, std::string& out);

// The same two written into the caller's memory, for data too large to be copied once more:
// 2 * n digits (bytes, or UTF-16 units) at `out`, no terminator; hex.size() / 2 bytes at `out`,
// false (with `out` partly written) for an odd length or a unit that is no digit.
// hexEncodeInto may encode bytes that lie in the memory of `out` itself, in its last quarter
// (UTF-16) or half (bytes) or further on: each piece is read before its digits are written, and
// the digits never reach bytes not yet read.
void hexEncodeInto(const unsigned char* bytes, size_t n, char* out);
void hexEncodeInto(const unsigned char* bytes, size_t n, char16_t* out);
bool hexDecodeInto(std::string_view hex, unsigned char* out);
bool hexDecodeInto(std::u16string_view hex, unsigned char* out);

// Base64 of the UTF-16LE memory of `text` (two bytes per UTF-16 unit, no terminating zero).
// The empty text gives the empty text.
std::string base64EncodeString(std::string_view text);

// Base64 of a byte block packed into the memory of a text of zero-filled UTF-16 units: the bytes,
// one zero byte added when their count is odd, ending at the first unit that is zero. This is how
// UTF-8 bytes travel through base64EncodeString.
std::string base64EncodeBytesAsText(std::string_view bytes);

// Lenient Base64 decoding of `text`, read back as a text in `encoding`: kEncodingUtf8, or
// kEncodingUtf16 (UTF-16LE units, an odd last byte completed by a zero high byte); any other value
// reads Latin-1. The text ends at the first zero byte (zero unit for UTF-16). "-" and "_" are taken
// as "+" and "/"; CR, LF and tab are skipped; other characters outside the alphabet are ignored.
// Invalid UTF-8 and unpaired surrogates come back as U+FFFD.
std::string base64DecodeString(std::string_view text, int encoding);

// Value of a hexadecimal text: each UTF-16 unit k (ASCII letters upper-cased) adds
// k - 48 - 7 * (k / 64) to value * 16. Nothing is rejected; "" gives 0. Wraps modulo 2^64.
int64_t hexByteValue(std::string_view text);

// Converts each pair of UTF-16 units (a last single one alone) with hexByteValue and stores the low
// 8 bits: (units + 1) / 2 bytes. Never fails.
std::string hexToMemory(std::string_view hex);

// Same, written to `buffer`, which must hold (utf16 units of hex + 1) / 2 bytes. Returns 0.
int hexToMemory(std::string_view hex, unsigned char* buffer);

// The value of the first line of `header` that starts with `key` followed by "=" (keys compared
// without regard to ASCII letter case), up to the next line feed, with blanks trimmed at both
// ends. Only keys at the start of a line count, so a value that contains "key=" never shadows the
// real line. The empty text when no line has the key.
std::string getHeaderValue(std::string_view header, std::string_view key);

}  // namespace kv
