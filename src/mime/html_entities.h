// Character references of HTML text: a fixed list of named references and decimal numeric ones.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Replaces the listed named references and then every "&#...;" reference by its character.
// The named rows behave as a sequence of whole-text replacements (so "&amp;nbsp;" gives a blank and
// "&amp;copy;" gives "&copy;"); "&lt;" and "&gt;" are left alone. A numeric reference whose text
// holds no number is removed; one that is negative, a surrogate or beyond U+10FFFF gives U+FFFD.
// Runs in one pass over the text (plus one for the numeric references).
std::string decodeHtmlEntities(std::string_view text);

// The same, in the text's own buffer (the result is never longer than the text).
void decodeHtmlEntitiesInPlace(std::string& text);
// The same on the `size` bytes at `text`; returns the result's length.
size_t decodeHtmlEntitiesInPlace(char* text, size_t size);

// Appends the UTF-8 form of `codePoint` (U+FFFD for values that are no character).
void appendUtf8(std::string& out, long long codePoint);

}  // namespace kv
