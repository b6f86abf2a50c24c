/*
 * Converts rectangles from layout units to window coordinates, creates the native gadgets there,
 * and adds helpers for colours, images and mouse tests. A typical wrapper has place compute the
 * rectangle, creates the gadget and lets finish apply font and label background. OpenScaledWindow
 * writes the scale into the layout and the caller then stores the window handle, so both come
 * before the first wrapper call. The font must be set by then too, because finish applies it only
 * at creation.
 */
#include "client/toolkit/scaled_gadgets.h"

#include <cmath>

#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/paint.h"
#include "platform/gui/windows.h"

namespace kv::client {

GadgetLayout sharedLayout;

namespace {

// 0 means not settled yet: the next GetDisplayScale call turns it into 1.
float displayScale = 0.0f;

// Rounds to the nearest integer, halves away from zero. Position and size are rounded separately,
// so edges can shift by one: at scale 1.5, x 1 and width 1 become 2 and 2 and end at 4, while 2
// units alone give 3.
int scaled(int value, float scale) {
    return int(std::lround(double(value) * double(scale)));
}

bool setsFont(ScaledKind kind) {
    return kind != ScaledKind::Image && kind != ScaledKind::Web;
}

bool takesWindowBackground(ScaledKind kind) {
    return kind == ScaledKind::Text || kind == ScaledKind::HyperLink;
}

int innerWidthOf(int64_t window) {
    return window != 0 && rt::rtWindowIsValid(window) ? rt::rtWindowInnerWidth(window) : -1;
}

// Font and background of a gadget just created by a wrapper.
int64_t finish(const GadgetLayout& layout, ScaledKind kind, int64_t gadget) {
    // A failed creation passes straight through, so the wrappers can return this result unchecked
    // and no font or colour call sees handle 0.
    if (gadget == 0) return 0;
    if (layout.font != 0 && setsFont(kind)) rt::rtGadgetSetFont(gadget, layout.font);
    if (takesWindowBackground(kind) && layout.window != 0 && rt::rtWindowIsValid(layout.window)) {
        const int64_t colour = rt::rtWindowGetColor(layout.window);
        // -1 has to be tested before the cast, which would turn it into the ordinary-looking
        // colour 0xFFFFFFFF.
        if (colour != -1) rt::rtGadgetSetColor(gadget, rt::kColorBack, uint32_t(colour));
    }
    return gadget;
}

// The window's width is read anew for each gadget, so right-anchored gadgets created after a
// resize follow the new width.
ScaledRect place(const GadgetLayout& layout, ScaledKind kind, int x, int y, int width, int height) {
    return ScaledGadgetRect(layout, kind, x, y, width, height, innerWidthOf(layout.window));
}

}  // namespace

float GetDisplayScale() {
    if (displayScale == 0.0f) displayScale = 1.0f;
    return displayScale;
}

float getScreenScale() {
    return GetDisplayScale();
}

#ifdef KV_TEST_HOOKS
void SetDisplayScaleForTest(float scale) {
    displayScale = scale;
}
#endif

ScaledRect ScaledGadgetRect(const GadgetLayout& layout, ScaledKind kind, int x, int y, int width,
                            int height, int windowInnerWidth) {
    ScaledRect r{scaled(x, layout.scale), scaled(y, layout.scale), scaled(width, layout.scale),
                 scaled(height, layout.scale)};
    // Mirroring comes after scaling because the inner width is already in window coordinates. At
    // scale 1, x 10 and width 100 in a window 600 wide give 490, which leaves the 10 free on the
    // right.
    if (layout.anchorRight == 1 && windowInnerWidth >= 0) r.x = windowInnerWidth - r.x - r.width;
    // The corrections are fixed amounts in window coordinates and do not grow with the scale. A
    // button at x 20, width 80 becomes 17 and 86, 3 more on each side, so its centre stays put
    // even when mirrored. A string field needs a scaled height above 3 to keep a positive one.
    switch (kind) {
        case ScaledKind::Button:
            r.x -= 3;
            r.width += 6;
            break;
        case ScaledKind::ComboBox:
            r.y -= 2;
            break;
        case ScaledKind::String:
            r.height -= 3;
            break;
        case ScaledKind::Text:
            r.y += 4;
            break;
        default:
            break;
    }
    return r;
}

int ScaledLength(const GadgetLayout& layout, int units) {
    return scaled(units, layout.scale);
}

int64_t OpenScaledWindow(GadgetLayout& layout, int x, int y, int width, int height,
                         const std::string& title, int flags, int64_t parent) {
    // Stored before the size is computed, so that the window and the gadgets later put into it
    // share one scale.
    layout.scale = GetDisplayScale();
    return rt::rtWindowOpen(-1, x, y, scaled(width, layout.scale), scaled(height, layout.scale),
                            title, flags, parent);
}

int64_t ScaledButtonGadget(GadgetLayout& layout, int x, int y, int width, int height,
                           const std::string& text, int flags) {
    const ScaledRect r = place(layout, ScaledKind::Button, x, y, width, height);
    return finish(layout, ScaledKind::Button,
                  rt::rtGadgetCreateButton(-1, r.x, r.y, r.width, r.height, text, flags));
}

int64_t ScaledCheckBoxGadget(GadgetLayout& layout, int x, int y, int width, int height,
                             const std::string& text, int flags) {
    const ScaledRect r = place(layout, ScaledKind::CheckBox, x, y, width, height);
    return finish(layout, ScaledKind::CheckBox,
                  rt::rtGadgetCreateCheckBox(-1, r.x, r.y, r.width, r.height, text, flags));
}

int64_t ScaledComboBoxGadget(GadgetLayout& layout, int x, int y, int width, int height, int flags) {
    const ScaledRect r = place(layout, ScaledKind::ComboBox, x, y, width, height);
    return finish(layout, ScaledKind::ComboBox,
                  rt::rtGadgetCreateComboBox(-1, r.x, r.y, r.width, r.height, flags));
}

int64_t ScaledStringGadget(GadgetLayout& layout, int x, int y, int width, int height,
                           const std::string& text, int flags) {
    const ScaledRect r = place(layout, ScaledKind::String, x, y, width, height);
    return finish(layout, ScaledKind::String,
                  rt::rtGadgetCreateString(-1, r.x, r.y, r.width, r.height, text, flags));
}

int64_t ScaledEditorGadget(GadgetLayout& layout, int x, int y, int width, int height,
                           const std::string& text, int flags) {
    const ScaledRect r = place(layout, ScaledKind::Editor, x, y, width, height);
    const int64_t gadget = rt::rtGadgetCreateEditor(-1, r.x, r.y, r.width, r.height, flags);
    // The create call takes no text, so it is set here, before finish applies the font.
    if (gadget != 0 && !text.empty()) rt::rtGadgetSetText(gadget, text);
    return finish(layout, ScaledKind::Editor, gadget);
}

int64_t ScaledWebGadget(GadgetLayout& layout, int x, int y, int width, int height,
                        const std::string& url) {
    // finish is left out because a web view takes neither the layout's font nor the window's
    // background.
    const ScaledRect r = place(layout, ScaledKind::Web, x, y, width, height);
    return CreateWebGadget(r.x, r.y, r.width, r.height, url);
}

// The alignment flag is toggled, not set: in a right-anchored layout a label asking for right
// alignment comes out without it.
int64_t ScaledTextGadget(GadgetLayout& layout, int x, int y, int width, int height,
                         const std::string& text, int flags) {
    const ScaledRect r = place(layout, ScaledKind::Text, x, y, width, height);
    // Anchored to the right edge, the text leans to the edge it is anchored to.
    if (layout.anchorRight == 1 && innerWidthOf(layout.window) >= 0) flags ^= rt::kTextRight;
    return finish(layout, ScaledKind::Text,
                  rt::rtGadgetCreateText(-1, r.x, r.y, r.width, r.height, text, flags));
}

int64_t ScaledHyperLinkGadget(GadgetLayout& layout, int x, int y, int width, int height,
                              const std::string& text, uint32_t hoverColour, int flags) {
    const ScaledRect r = place(layout, ScaledKind::HyperLink, x, y, width, height);
    return finish(
        layout, ScaledKind::HyperLink,
        rt::rtGadgetCreateHyperLink(-1, r.x, r.y, r.width, r.height, text, hoverColour, flags));
}

// `columnWidth` is passed on unscaled, unlike the rectangle; a caller that has it in layout units
// converts it with ScaledLength first.
int64_t ScaledListIconGadget(GadgetLayout& layout, int x, int y, int width, int height,
                             const std::string& columnTitle, int columnWidth, int flags) {
    const ScaledRect r = place(layout, ScaledKind::ListIcon, x, y, width, height);
    return finish(layout, ScaledKind::ListIcon,
                  rt::rtGadgetCreateListIcon(-1, r.x, r.y, r.width, r.height, columnTitle,
                                             columnWidth, flags));
}

int64_t ScaledImageGadget(GadgetLayout& layout, int x, int y, int width, int height, int64_t image,
                          int flags) {
    const ScaledRect r = place(layout, ScaledKind::Image, x, y, width, height);
    return finish(layout, ScaledKind::Image,
                  rt::rtGadgetCreateImage(-1, r.x, r.y, r.width, r.height, image, flags));
}

int64_t createOptionGadget(GadgetLayout& layout, int x, int y, int width, int height,
                           const std::string& text) {
    const ScaledRect r = place(layout, ScaledKind::Option, x, y, width, height);
    return finish(layout, ScaledKind::Option,
                  rt::rtGadgetCreateOption(-1, r.x, r.y, r.width, r.height, text));
}

int64_t CreateWebGadget(int x, int y, int width, int height, const std::string& url) {
    return rt::rtGadgetCreateWeb(-1, x, y, width, height, url);
}

int SetDefaultGuiFont(GadgetLayout& layout, int64_t font) {
    // Only recorded here: gadgets that already exist keep their font.
    layout.font = font;
    return 0;
}

int SetLabelFont(int64_t gadget, float size) {
    rt::rtGadgetSetSystemFont(gadget, double(size));
    return 0;
}

// `ratio` is source size over target size. The width decides first, and the height takes over if
// it would still be too tall: 400 x 300 into 200 x 100 starts at 2, which gives a height of 150,
// so the ratio becomes 3 and the result 133 x 100. A ratio below 1 enlarges: 50 x 50 into 100 x
// 100 gives 100 x 100.
int ScaleImageToFit(int64_t image, int maxWidth, int maxHeight, int mode) {
    const int width = rt::rtImagePixelWidth(image), height = rt::rtImagePixelHeight(image);
    if (width < 1 || height < 1) return 0;
    // Putting in the image's own width makes the ratio start at 1, so with only a height limit the
    // image can shrink but not grow. LogoOnWhite relies on this.
    if (maxWidth < 1) maxWidth = width;
    if (maxHeight < 1) maxHeight = height;
    float ratio = float(width) / float(maxWidth);
    if (float(height) / ratio > float(maxHeight)) ratio = float(height) / float(maxHeight);
    const int newWidth = int(std::lround(double(float(width) / ratio)));
    const int newHeight = int(std::lround(double(float(height) / ratio)));
    return rt::rtImageResize(image, newWidth, newHeight, mode) ? 1 : 0;
}

int64_t ImageOnColour(int64_t image, uint32_t colour) {
    const int64_t target =
        rt::rtImageCreateFilled(-1, rt::rtImagePixelWidth(image), rt::rtImagePixelHeight(image),
                                (colour & 0xFFFFFF) | 0xFF000000u);
    if (target && rt::rtPaintStart(rt::rtImageDrawTarget(target))) {
        // Blending has to be on before the image is drawn, so that its transparent pixels let the
        // background show through.
        rt::rtPaintSetMode(rt::kPaintAlphaBlend);
        rt::rtPaintImageAlpha(image, 0, 0, 255);
        rt::rtPaintStop();
    }
    return target;
}

int64_t LogoOnWhite(int64_t logo, int maxHeight) {
    if (logo == 0) return 0;
    // With a limit of 60, a logo of 300 x 120 becomes 150 x 60, and one of 100 x 40 keeps its
    // size.
    ScaleImageToFit(logo, 0, maxHeight, rt::kImageSmooth);
    const int64_t picture = ImageOnColour(logo, 0xFFFFFF);
    // Freed only now because ImageOnColour draws from it. This happens even when no picture was
    // made, so the caller must not use `logo` after the call, whatever is returned.
    rt::rtImageFree(logo);
    return picture;
}

int DisableWindowInput(int64_t window, int state) {
    rt::rtWindowDisableInput(window, state == 1 ? 1 : 0);
    return 0;
}

uint32_t ConvertColor(int64_t colour) {
    return uint32_t(colour) & 0xFFFFFFu;
}

void SetWindowBackground(int64_t window, int64_t colour) {
    rt::rtWindowSetColor(window, ConvertColor(colour));
}

// Red is the lowest byte. Each channel is clamped by itself, so none carries into the next:
// 0x2010F0 with delta 20 gives red 255 (from 260), green 36 and blue 52, that is 0x3424FF.
uint32_t AdjustColor(int64_t colour, int delta) {
    const auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    const uint32_t c = uint32_t(colour);
    const int red = clamp(int(c & 255) + delta);
    const int green = clamp(int(c >> 8 & 255) + delta);
    const int blue = clamp(int(c >> 16 & 255) + delta);
    return uint32_t(red) + 256u * uint32_t(green) + 65536u * uint32_t(blue);
}

int64_t GetNativeWindow(int64_t window) {
    return rt::rtWindowIsValid(window) ? rt::rtWindowNative(window) : 0;
}

// The text is fetched before the wrap setting changes and written back afterwards. Modes other
// than 1 do not turn wrapping off; they only write the text back.
void SetupTextViewWrap(int64_t gadget, int mode) {
    const std::string text = rt::rtGadgetGetText(gadget);
    if (mode == 1) rt::rtEditorSetWrap(gadget, 1);
    rt::rtGadgetSetText(gadget, text);
}

// The edges do not count: x 10 with width 20 accepts 11 to 29, and a width or height of 1 accepts
// nothing. The -1, -1 of a mouse outside the window fails for every rectangle whose x or y is -1
// or more.
bool PointStrictlyInside(int mouseX, int mouseY, int x, int y, int width, int height) {
    return x < mouseX && mouseX < x + width && y < mouseY && mouseY < y + height;
}

// Nothing is scaled here, so the rectangle must be in window coordinates like the mouse position,
// not in layout units.
int IsMouseInRect(int64_t window, int x, int y, int width, int height) {
    return PointStrictlyInside(rt::rtWindowMouseX(window), rt::rtWindowMouseY(window), x, y, width,
                               height)
               ? 1
               : 0;
}

}  // namespace kv::client
