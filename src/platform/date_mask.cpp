/*
 * Walks the mask once from left to right, writing a field where a token starts and otherwise
 * copying one character, so a lone % or an unknown token comes out as it stands.
 */
#include "platform/date_mask.h"

#include <cstdio>

namespace rt {
namespace {

void appendPadded(std::string& out, int value, int width) {
    // The width is a minimum: 3 becomes "03" at width 2, while a longer number is not cut.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out += buf;
}

}  // namespace

std::string formatDate(std::string_view mask, const std::tm& tm) {
    struct Token {
        std::string_view text;
        int value;
        int width;
    };
    // The first match wins, so %yyyy must stand before %yy; otherwise 2024 would come out as
    // "24yy".
    const Token tokens[] = {
        {"%yyyy", tm.tm_year + 1900, 4}, {"%yy", (tm.tm_year + 1900) % 100, 2},
        {"%mm", tm.tm_mon + 1, 2},       {"%dd", tm.tm_mday, 2},
        {"%hh", tm.tm_hour, 2},          {"%ii", tm.tm_min, 2},
        {"%ss", tm.tm_sec, 2},
    };
    std::string out;
    out.reserve(mask.size() + 8);
    for (size_t i = 0; i < mask.size();) {
        bool matched = false;
        if (mask[i] == '%') {
            for (const Token& t : tokens) {
                if (mask.substr(i, t.text.size()) == t.text) {
                    appendPadded(out, t.value, t.width);
                    i += t.text.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) out += mask[i++];
    }
    return out;
}

}  // namespace rt
