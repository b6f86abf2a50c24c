// The PDF object lexer: bytes, bare tokens, numbers, strings, names and arrays read from a
// document's current input, one byte at a time through its I/O callbacks.
#pragma once

#include <cstdint>
#include <string>

#include "invoice/pdf_document.h"

namespace kv {

inline constexpr int kTppEnd = -1;  // the end marker of the byte reader

int tpp_readByte(TPPDocument* document);
int tpp_peekByte(TPPDocument* document);
int tpp_seekTo(TPPDocument* document, int64_t offset);
int64_t tpp_tell(TPPDocument* document);
int tpp_atEnd(TPPDocument* document);

// Reads `count` bytes (from `offset` when `fromOffset` is set), one character per byte. With
// `cutAtZero` the text stops before the first zero byte. Longer runs than the work buffer are
// read in pieces through it.
std::string tpp_readText(TPPDocument* document, int64_t count, int fromOffset, int64_t offset,
                         bool cutAtZero = true);

int tpp_skipWhiteSpace(TPPDocument* document);
// The bare token up to the next delimiter; `status` 0, or 99 (empty text) for a token longer
// than the work buffer.
std::string tpp_readToken(TPPDocument* document);

int tpp_isDelimiter(int ch);
int tpp_isDigit(int ch);
int tpp_isHexDigit(int ch);
int tpp_isEndOfLine(int ch);
int tpp_isWhiteSpace(int ch);

// Value of the leading digits of `text` in `base` (8, 10 or 16); saturates at the largest
// 64-bit value instead of overflowing.
int64_t tpp_digitsToInt(const std::u16string& text, int base);
int64_t tpp_digitsToInt(const std::string& text, int base);
std::u16string tpp_decodeHex(const std::u16string& text);
int64_t tpp_checkStringEnd(TPPDocument* document, int64_t depth);

// Strings give one character per byte; octal escapes reach 511.
std::u16string tpp_parseString(TPPDocument* document);
std::string tpp_parseDictName(TPPDocument* document);
int tpp_parseArray(TPPDocument* document, const std::string& name);
int tpp_parseDirObject(TPPDocument* document, const std::string& name);
std::string tppCharText(int ch);

}  // namespace kv
