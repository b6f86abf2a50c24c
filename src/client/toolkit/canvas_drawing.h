// Two drawing helpers that work inside a drawing the caller has opened on an image: the grey
// filter of a disabled canvas button's icon, and explanatory text wrapped into lines of a given
// pixel width (the wizard pages and the payment-request window draw their texts with it).
//
// Colours are 0xAABBGGRR. Both run on the thread that holds the drawing and keep no state between
// calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kv::client {

// The filter of the custom drawing mode for a disabled button's icon: the icon pixel becomes a
// grey of 70 % of its green value, laid over the target in proportion to its opacity. Only the
// source's green and alpha count; the result is always opaque. x and y are not used.
uint32_t BlendCanvasColor(int x, int y, uint32_t source, uint32_t target);

// Draws `text` from (x, y) in lines no wider than `maxWidth` pixels, in the drawing's current
// font, and returns y plus the line height times the number of lines drawn. Lines break at CR, LF
// or CR LF; a line too wide breaks after its last blank or hyphen that fits (a hyphen stays on the
// line, a blank is dropped), else after the last character that fits. When `shadowColour`
// differs from `colour`, every line is first drawn one pixel right and down in it. Leaves the
// drawing in transparent-text mode.
int WrapTextToWidth(int x, int y, const std::string& text, int maxWidth, uint32_t colour,
                    uint32_t shadowColour);

// The wrapping itself over any text measure and output, for callers and tests without a drawing:
// `width` measures a line, `draw` draws one at (x, y) in a colour.
struct TextLineOps {
    std::function<int(std::string_view)> width;
    int lineHeight = 0;
    std::function<void(int x, int y, const std::string& line, uint32_t colour)> draw;
};
int wrapTextLines(int x, int y, std::string_view text, int maxWidth, uint32_t colour,
                  uint32_t shadowColour, const TextLineOps& ops);

}  // namespace kv::client
