// Date formatting with the masks the system uses: %yyyy %yy %mm %dd %hh %ii %ss.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace rt {

// Replaces each token in `mask` with the zero-padded field of `tm`; other text is kept.
std::string formatDate(std::string_view mask, const std::tm& tm);

}  // namespace rt
