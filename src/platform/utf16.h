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

// Number of UTF-16 code units the UTF-8 text takes (as utf8ToUtf16 would give).
size_t utf16Length(std::string_view utf8);

// Byte offset in `utf8` of UTF-16 unit index `unit` (clamped to the text's end).
size_t utf8OffsetOfUnit(std::string_view utf8, size_t unit);

// The text's UTF-16LE memory image, as the platform keeps text in memory.
std::string utf16leBytes(std::string_view utf8);

// Appends one code point as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// Latin-1 bytes as UTF-8 text.
std::string latin1ToUtf8(std::string_view bytes);

// True when `utf8` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view utf8);

}  // namespace rt
