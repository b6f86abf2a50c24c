// Integer parsing as the platform reads numbers in texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace rt {

// Reads an integer from the start of `text`: leading blanks and one "+" or "-" are skipped, then
// "$" introduces hexadecimal digits (either case) and "%" binary digits; otherwise decimal digits
// are read. Reading stops at the first character that is not a digit of the base. A text without
// digits gives 0. Values beyond 64 bits wrap.
int64_t parseInteger(std::string_view text);

}  // namespace rt
