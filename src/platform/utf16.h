// Conversions between the internal UTF-8 text and UTF-16, for the exported interface and for
// results that count UTF-16 code units (lengths, positions, UTF-16LE memory images).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rt {

// Invalid UTF-8 sequences become U+FFFD, one per offending byte.
std::u16string utf8ToUtf16(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);

// The same two conversions written into the caller's memory, for texts too large to be made
// twice. `out` has room for utf8.size() units (never more are needed), or for
// utf8LengthOfUtf16(utf16) bytes; each returns the units (bytes) written. No terminator.
size_t utf8ToUtf16Into(std::string_view utf8, char16_t* out);
size_t utf16ToUtf8Into(std::u16string_view utf16, char* out);

// Number of bytes utf16ToUtf8 makes of the text.
size_t utf8LengthOfUtf16(std::u16string_view utf16);

// Number of units before the first zero unit of a zero-terminated UTF-16 text (2-byte aligned).
size_t utf16TextLength(const char16_t* text);

// Number of UTF-16 code units the UTF-8 text takes (as utf8ToUtf16 would give).
size_t utf16Length(std::string_view utf8);

// Byte offset in `utf8` of UTF-16 unit index `unit` (clamped to the text's end).
size_t utf8OffsetOfUnit(std::string_view utf8, size_t unit);

// The text's UTF-16LE memory image, as the platform keeps text in memory.
std::string utf16leBytes(std::string_view utf8);

// Appends one code point as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// The code point that starts at byte `i` of the text, `i` moved past it. A byte that starts no
// well-formed sequence (a stray continuation byte, a cut, overlong or surrogate sequence, a value
// past U+10FFFF) gives U+FFFD and moves `i` by that one byte, as utf8ToUtf16 does. `i` must be
// below the text's size.
char32_t nextCodePoint(std::string_view utf8, size_t& i);

// The first `count` code points of the text (an invalid byte counts as one), never a part of a
// sequence.
std::string_view firstCodePoints(std::string_view utf8, size_t count);

// The longest beginning of the text of at most `maxBytes` bytes that does not end inside a
// multi-byte sequence.
std::string_view utf8Prefix(std::string_view utf8, size_t maxBytes);

// Latin-1 bytes as UTF-8 text.
std::string latin1ToUtf8(std::string_view bytes);

// True when `utf8` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view utf8);

// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD (as
// nextCodePoint reads it); well-formed text comes back as it is.
std::string validUtf8(std::string_view utf8);

}  // namespace rt
