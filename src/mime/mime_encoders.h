// Quoted-printable bodies and "=?UTF-8?Q?...?=" encoded words for mail headers, folded so that no
// line passes 76 characters and no character's bytes are split across a fold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

inline constexpr int kMimeQuotedPrintable = 0;  // bodies
inline constexpr int kMimeEncodedWord = 1;      // header values

// Mode 0: quoted-printable lines; CR and LF of the text are copied and restart the line count.
// Mode 1: one or more encoded words, the second and later ones each on a continuation line; CR and
// LF are encoded (=0D, =0A) like any other control character, so that they can never end the
// header line. `column` is the count of characters already on the line before the text.
std::string encodeMimeWord(std::string_view text, int mode, int64_t column);

// `text` unchanged when it is 7-bit and holds no CR or LF, else encodeMimeWord(text, 1, column).
std::string encodeHeaderValue(std::string_view text, int64_t column);

// True when every character has a code below 128 (also for the empty text).
bool isAscii7(std::string_view text);

// Length of the UTF-8 sequence that `byte` begins: 1 to 6, or 0 for a continuation byte, 0xFE
// and 0xFF.
int utf8SequenceLength(unsigned char byte);

}  // namespace kv
