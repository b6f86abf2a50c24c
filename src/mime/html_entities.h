// Character references of HTML text: a fixed list of named references and decimal numeric ones.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Replaces the listed named references and every "&#...;" reference by its character, in one
// pass from left to right: each reference of the text is decoded once, and what it gives is never
// read again, so "&amp;lt;" gives "&lt;" and "&#38;#65;" gives "&#65;", as a browser shows them.
// A numeric reference runs from "&#" to the next ";", whatever lies between; its text holding no
// number removes it, and a number that is negative, a surrogate or beyond U+10FFFF gives U+FFFD.
// A "&#" that no ";" follows ends the decoding: the rest stays as it is.
std::string decodeHtmlEntities(std::string_view text);

// The same, in the text's own buffer (the result is never longer than the text).
void decodeHtmlEntitiesInPlace(std::string& text);
// The same on the `size` bytes at `text`; returns the result's length.
size_t decodeHtmlEntitiesInPlace(char* text, size_t size);

// Appends the UTF-8 form of `codePoint` (U+FFFD for values that are no character).
void appendUtf8(std::string& out, long long codePoint);

}  // namespace kv
