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
// "Aabc;"); zero, a surrogate or a value beyond U+10FFFF (however many digits) gives U+FFFD. An
// "&" that starts no reference ("&#T;", "&# 66;", "&#x;") is text as written.
std::string decodeHtmlEntities(std::string_view text);

// The same, in the text's own buffer (the result is never longer than the text).
void decodeHtmlEntitiesInPlace(std::string& text);
// The same on the `size` bytes at `text`; returns the result's length.
size_t decodeHtmlEntitiesInPlace(char* text, size_t size);

// Appends the UTF-8 form of `codePoint` (U+FFFD for values that are no character).
void appendUtf8(std::string& out, long long codePoint);

}  // namespace kv
