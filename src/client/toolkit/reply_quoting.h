// Quoting the plain text of a received message for a reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::client {

// Every line of the text introduced by a carriage return and the prefix; lines of `width`
// characters (UTF-16 units) or more are broken, after the first blank, "-", ":", "|", "/" or "\"
// from width - 14 on that still fits, else hard at the width; a hard cut never parts the two
// units of a character beyond U+FFFF (the piece ends before it, or holds it whole when the width
// is 1). Line ends of any style are accepted. A width below 1 counts as 1. Linear in the text's
// length whatever its lines.
std::string MakeZitat(std::string_view text, std::string_view prefix, int64_t width);

}  // namespace kv::client
