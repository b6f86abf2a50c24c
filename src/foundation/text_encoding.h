// Encodings of byte buffers: naming them by byte pattern, decoding them to text, and composing
// decomposed (NFD) UTF-8 into precomposed (NFC) text.
//
// Encoding names: "utf-8bom", "utf-16LE-bom", "utf-16BE-bom", "utf-8", "iso" and "ascii" (the last
// is accepted for decoding but never detected).
//
// Buffer and length: a length greater than 0 limits the range to that many bytes; 0 or less means
// the range ends at the first zero byte (for UTF-16: at the first zero unit after the mark). The
// caller's buffer must then hold such a terminator. Within a positive length decoding also stops
// at the first zero byte (zero unit).
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// The name of the buffer's encoding (see above). Never fails; a null buffer gives "utf-8".
std::string detectTextEncoding(const void* buffer, int64_t length);

// The buffer decoded by its detected encoding, byte-order mark removed, as UTF-8. Invalid UTF-8
// sequences (including the five- and six-byte and overlong forms the detector accepts) become
// U+FFFD; unpaired UTF-16 surrogates too.
std::string decodeTextBuffer(const void* buffer, int64_t length);

// The same decoding with a given encoding name; the empty text for an unknown name.
std::string decodeTextBufferAs(std::string_view encoding, const void* buffer, int64_t length);

// 1 when detectTextEncoding reports "utf-8" or "utf-8bom", else 0.
int isUtf8Text(const void* buffer, int64_t length);

// isUtf8Text over the text's UTF-16LE memory image (two bytes a unit, low byte first).
int isUtf8String(std::string_view text);

// The text unchanged.
std::string convertToUtf8(std::string_view text);

// Number of bytes before the first zero byte; 0 for null.
int64_t utf8BufferLength(const char* buffer);

// The text with every decomposed character sequence composed (Unicode NFC); the empty text when
// the text is not well-formed UTF-8.
std::string iconvConvert(std::string_view text);

// iconv's converter from `from` to `to`; nullptr when iconv knows no such pair.
iconv_t openIconv(const std::string& from, const std::string& to);

// Converts the whole input with `converter`. 0 with the converted bytes in `output`; 77 (output
// cleared) for an invalid or incomplete input sequence or a null converter.
int convertWithIconv(iconv_t converter, std::string_view input, std::string* output);

// Closes the converter when it is not null.
void closeIconv(iconv_t converter);

}  // namespace kv
