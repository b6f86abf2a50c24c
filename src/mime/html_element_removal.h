// Removal of delimited pieces from HTML text, the working step of removeHtmlElements.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Repeats, until nothing changes: take the first `open` in the text (letter case ignored), the
// first `close` at or after its start + `closeOffset`, and remove every copy (letter case
// ignored) of the piece from that `open` through that `close` from the whole text. Ends when
// there is no `open`, or no `close` after the first one.
//
// Common input is handled in one linear pass; input where pieces nest or removals join text into
// a new `open` takes the literal sequence of removals. Should that exceed a work allowance of
// about 32 times the text's size (hostile input), the rest is finished by the linear pass, which
// removes every remaining piece in one sweep.
std::string removePieces(std::string text, std::string_view open, std::string_view close,
                         size_t closeOffset);

}  // namespace kv
