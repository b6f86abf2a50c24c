#include "client/toolkit/canvas_drawing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/text_helpers.h"
#include "platform/gui/paint.h"
#include "platform/utf16.h"

namespace kv::client {

namespace {

constexpr char32_t kCR = 13, kLF = 10;

// The text as characters, so that a line never ends inside a character made of two UTF-16
// units.
std::u32string characters(std::string_view utf8) {
    const std::u16string units = rt::utf8ToUtf16(utf8);
    std::u32string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            out.push_back(0x10000 + (char32_t(u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            out.push_back(u);
        }
    }
    return out;
}

// Characters [start, start + length) of `text` (0-based, clamped to its end) as UTF-8.
std::string part(const std::u32string& text, size_t start, size_t length) {
    std::string out;
    for (size_t i = start; i < text.size() && i < start + length; ++i) rt::appendUtf8(out, text[i]);
    return out;
}

// CR LF and LF become CR: one kind of break.
std::u32string oneBreakKind(std::u32string text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == kCR && i + 1 < text.size() && text[i + 1] == kLF) ++i;
        out.push_back(text[i] == kLF ? kCR : text[i]);
    }
    return out;
}

}  // namespace

uint32_t BlendCanvasColor(int, int, uint32_t source, uint32_t target) {
    const double alpha = double(source >> 24);
    const double inverse = 255.0 - alpha;
    const double grey = double(source >> 8 & 255) * 0.7 * alpha;
    uint32_t result = 0xFF000000u;
    for (int shift : {0, 8, 16}) {
        const double value = (grey + double(target >> shift & 255) * inverse + 0.0) / 255.0;
        result |= uint32_t(std::min(255L, std::lround(value))) << shift;
    }
    return result;
}

int wrapTextLines(int x, int y, std::string_view text, int maxWidth, uint32_t colour,
                  uint32_t shadowColour, const TextLineOps& ops) {
    // The blank at the end lets the last word pass the look-ahead of one character below; the
    // remaining length is counted without it.
    const std::u32string chars = oneBreakKind(characters(text) + U" ");
    const size_t total = chars.size();
    const auto fits = [&](size_t start, size_t length) {
        return ops.width(part(chars, start, length)) <= maxWidth;
    };
    // The longest part from `start`, at most `limit` characters, that fits. Widths grow with the
    // length, so the part is found by doubling and halving: a long text from a received message
    // costs a few measurements of about a line each, not one measurement per character of the
    // whole text.
    const auto longestFitting = [&](size_t start, size_t limit) {
        size_t fitting = 0, tooLong = 1;
        while (true) {
            if (tooLong >= limit) {
                if (limit == 0 || fits(start, limit)) return limit;
                tooLong = limit;
                break;
            }
            if (!fits(start, tooLong)) break;
            fitting = tooLong;
            tooLong *= 2;
        }
        while (tooLong - fitting > 1) {
            const size_t middle = fitting + (tooLong - fitting) / 2;
            if (fits(start, middle))
                fitting = middle;
            else
                tooLong = middle;
        }
        return fitting;
    };
    size_t start = 0;  // 0-based
    long remaining = long(total);
    while (true) {
        size_t length = longestFitting(start, std::min(size_t(remaining), total - start));
        size_t skip = 0;
        const auto end = chars.begin() + long(start + length);
        const auto cr = std::find(chars.begin() + long(start), end, kCR);
        if (cr != end) {
            length = size_t(cr - (chars.begin() + long(start)));
            skip = 1;
        }
        if (!fits(start, length + 1)) {
            // Cut by the width: break after the last blank or hyphen (never at the line's first
            // character); the character just after the fitting part counts too.
            for (size_t j = length; j >= 1; --j) {
                const char32_t c = start + j < total ? chars[start + j] : 0;
                if (c == U' ' || c == U'-') {
                    length = j + 1;
                    skip = 0;
                    break;
                }
            }
        }
        // A width below the first character would take nothing and never end: take the character
        // anyway (a break as a break).
        if (length == 0 && skip == 0) {
            if (chars[start] == kCR)
                skip = 1;
            else
                length = 1;
        }
        const std::string line = trimSpaces(part(chars, start, length));
        if (shadowColour != colour) ops.draw(x + 1, y + 1, line, shadowColour);
        ops.draw(x, y, line, colour);
        start += length + skip;
        remaining = long(total) - long(start) - 1;
        y += ops.lineHeight;
        if (remaining < 1) break;
    }
    return y;
}

int WrapTextToWidth(int x, int y, const std::string& text, int maxWidth, uint32_t colour,
                    uint32_t shadowColour) {
    TextLineOps ops;
    ops.width = [](std::string_view line) { return rt::rtPaintTextWidth(std::string(line)); };
    ops.lineHeight = rt::rtPaintTextHeight("gH#|");
    ops.draw = [](int lx, int ly, const std::string& line, uint32_t c) {
        rt::rtPaintText(lx, ly, line, c);
    };
    rt::rtPaintSetMode(rt::kPaintTransparent);
    return wrapTextLines(x, y, text, maxWidth, colour, shadowColour, ops);
}

}  // namespace kv::client
