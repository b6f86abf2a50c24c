/*
 * Parses in one forward pass over blanks, sign, base mark and digits, accumulating in unsigned
 * arithmetic.
 */
#include "platform/numbers.h"

namespace rt {
namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Larger than either digit limit below, so any other character ends the number.
    return 99;
}

}  // namespace

int64_t parseInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i < text.size() && text[i] == '%') {
        base = 2;
        ++i;
    }
    uint64_t value = 0;  // unsigned, so that overlong texts wrap instead of overflowing
    for (; i < text.size(); ++i) {
        int digit = digitValue(text[i]);
        // Letters past F also stop here: "$1G" gives 1, since G counts as 16.
        if (digit >= static_cast<int>(base)) break;
        value = value * base + static_cast<unsigned>(digit);
    }
    // Negating while unsigned lets "-9223372036854775808" reach the lowest int64_t without signed
    // overflow.
    return static_cast<int64_t>(negative ? 0 - value : value);
}

}  // namespace rt
