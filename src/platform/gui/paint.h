// Drawing on an image or a canvas gadget with cairo and Pango. Each thread has at most one open
// drawing: rtPaintStart opens it, rtPaintStop closes it (and shows a canvas's new picture).
// Colours are 0xAABBGGRR.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace rt {

// Drawing modes (rtPaintSetMode), combinable where it makes sense.
enum : int {
    kPaintDefault = 0,         // colours opaque (their alpha ignored); images drawn over
    kPaintTransparent = 1,     // text without a background box
    kPaintOutlined = 4,        // rectangles as outlines
    kPaintAlphaBlend = 0x10,   // colours and images blended by their alpha
    kPaintAlphaClip = 0x20,    // blended, the target's alpha kept
    kPaintAllChannels = 0x40,  // red, green, blue and alpha replace the target's
    kPaintGradient = 0x80,     // shapes filled with the gradient (rtPaintLinearGradient)
    kPaintCustom = 0x100,      // every pixel goes through the filter (rtPaintSetFilter)
};

// Draw targets.
int64_t rtImageDrawTarget(int64_t image);
int64_t rtCanvasDrawTarget(int64_t canvasGadget);

// Opens drawing on a target; false when it is not a valid target or a drawing is open already.
bool rtPaintStart(int64_t target);
void rtPaintStop();
bool rtPaintIsOpen();
int rtPaintOutputWidth();
int rtPaintOutputHeight();

void rtPaintSetMode(int mode);
int rtPaintGetMode();

void rtPaintRect(int x, int y, int w, int h, uint32_t colour);
// A rectangle with rounded corners; each radius is limited to half the width or height.
void rtPaintRoundRect(int x, int y, int w, int h, int radiusX, int radiusY, uint32_t colour);
void rtPaintLine(int x1, int y1, int x2, int y2, uint32_t colour);
void rtPaintPlot(int x, int y, uint32_t colour);
// The output's pixel, 0xAABBGGRR.
uint32_t rtPaintPoint(int x, int y);

// Draws an image at (x, y), scaled to w x h when both are above 0.
void rtPaintImage(int64_t image, int x, int y, int w = 0, int h = 0);
// Draws an image with an extra opacity 0 (invisible) to 255 (as it is).
void rtPaintImageAlpha(int64_t image, int x, int y, int alpha);

// Gradient of kPaintGradient: from the back colour at (x1, y1) to the front colour at (x2, y2);
// the colours' alpha is ignored.
void rtPaintGradientColors(uint32_t back, uint32_t front);
void rtPaintLinearGradient(int x1, int y1, int x2, int y2);

// Filter of kPaintCustom: (x, y, source, target) -> new target, colours not premultiplied.
using PaintFilter = std::function<uint32_t(int x, int y, uint32_t source, uint32_t target)>;
void rtPaintSetFilter(PaintFilter filter);

// Text in the current font (rtPaintSetFont; the system font of 12 pixels when none). The text
// colour's alpha is ignored: text is drawn opaque. In modes without kPaintTransparent the text
// stands on a box of `back` when `back` is given. Returns the x after the text.
void rtPaintSetFont(int64_t font);
int rtPaintText(int x, int y, const std::string& text, uint32_t colour, int64_t back = -1);
int rtPaintTextWidth(const std::string& text);
int rtPaintTextHeight(const std::string& text);

}  // namespace rt
