// Character references of HTML text: a fixed list of named references and numeric ones.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Replaces the listed named references and every numeric reference by its character, in one
// pass from left to right: each reference of the text is decoded once, and what it gives is never
// read again, so "&amp;lt;" gives "&lt;" and "&#38;#65;" gives "&#65;", as a browser shows them.
// A named reference ends at its ";". A numeric reference is read as a browser reads it: "&#" and
// decimal digits, or "&#x" or "&#X" and hexadecimal digits, then an optional ";" ("&#65abc;" gives
// "Aabc;"), and gives the character numericReferenceCharacter names for its value (a value of
// any count of digits is held at the first beyond U+10FFFF, never wrapped). An "&" that starts no
// reference ("&#T;", "&# 66;", "&#x;") is text as written.
std::string decodeHtmlEntities(std::string_view text);

// The same, in the text's own buffer (the result is never longer than the text).
void decodeHtmlEntitiesInPlace(std::string& text);
// The same on the `size` bytes at `text`; returns the result's length.
size_t decodeHtmlEntitiesInPlace(char* text, size_t size);

// The character a numeric reference to `value` shows in a browser: zero, a surrogate, a negative
// value or one beyond U+10FFFF gives U+FFFD; 0x80 to 0x9F give the characters that Windows-1252
// puts at those bytes ("&#146;" is U+2019, "&#128;" U+20AC), except the five that code page
// leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D), which stay; every other value is itself.
char32_t numericReferenceCharacter(long long value);

// Appends the UTF-8 form of `codePoint` (U+FFFD for values that are no character).
void appendUtf8(std::string& out, long long codePoint);

}  // namespace kv
