// Canvas buttons: the command buttons of the reading, compose and payment-request windows and of
// the wizard pages, drawn by us instead of platform push buttons. Each is an image gadget showing
// a picture composed from a rounded background (one for the normal state, one for the mouse over
// it), an optional icon and an optional caption with a one-pixel shadow. Under the mouse the
// hover background is shown and icon and caption move one pixel up; a disabled button shows the
// normal background, its icon in grey and its caption faded. The gadget is a push button for the
// keyboard and for assistive technology too (rt::kImageButton): Tab reaches it, a mark over the
// picture shows its focus, and Space, Return and the accessible's "click" action are a click.
//
// How a window uses them (main thread only):
//   1. SetCanvasButtonStyle(font, size, 0, 0xFFFFFFFF, -150, kKeepScaleFlag) and
//      DrawRoundedPanel(w, h, ...) in either order: the caption style and the background pair of
//      the next buttons' size. Buttons of another size get a pair of their own, drawn just before
//      them (MaxTextWidth of the captions joined by "|" makes a row of equally wide buttons).
//   2. With the window's gadget list current, CreateCanvasButton (icon above the caption) or
//      CreateCanvasButtonFixed (icon left of it) per button, with -1 or a gadget number. The
//      result is the gadget: a gadget event of it is a click on the button (0: none was created).
//   3. On every pass of the window's event loop, after each wait: HandleCanvasButtons(window).
//   4. DisableCanvasButton(gadget, 1/0) greys a button and stops its clicks; setLinkGadgetHidden
//      hides one.
//   5. After closing the window: RemoveCanvasButton(window).
//
// The style and the list are program-wide: a button copies the style when it is created, and the
// list holds the buttons of every open window. An image of the list (background, canvas, icon) is
// freed when no button and not the style use it any more, so removing one window's buttons never
// takes the background from another window's buttons.
//
// Positions and sizes given to DrawRoundedPanel and the creators are multiplied by the screen
// scale when the style's scale flag is 1; with 0 they are pixels and SetCanvasButtonStyle divides
// the font size by the scale instead. Colours are 0xAABBGGRR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::client {

struct CanvasButton {
    std::string text;  // caption; empty = icon only
    uint8_t disabled = 0;
    uint8_t hidden = 0;
    int64_t gadget = 0;       // the image gadget: the number given, or the new handle for -1
    int64_t image = 0;        // 32-bit picture of the button's size the gadget shows
    int64_t normalImage = 0;  // background pair, shared with the buttons of the same pair
    int64_t hoverImage = 0;
    int64_t x = 0, y = 0;  // in the window; refreshed by HandleCanvasButtons
    int64_t width = 0, height = 0;
    int64_t icon = 0;  // 0 = none
    int64_t iconWidth = 0, iconHeight = 0;
    int64_t iconX = 0, iconY = 0;  // inside the picture, computed once at creation
    int64_t textX = 0, textY = 0;
    std::string fontName;  // the style's font as it was stored (may be empty and 0)
    int64_t fontSize = 0;
    int64_t fontStyle = 0;
    uint32_t textColor = 0;
    int64_t shadowShift = 0;  // added to each channel of the caption colour for its shadow
    int64_t window = 0;
};

struct CanvasButtonStyle {
    int64_t normalImage = 0;  // set by DrawRoundedPanel
    int64_t hoverImage = 0;
    std::string fontName;
    int64_t fontSize = 0;
    int64_t fontStyle = 0;  // 1 bold, 2 italic
    uint32_t textColor = 0;
    int64_t shadowShift = 0;
    int64_t iconMargin = 0;  // twice the last panel's border width
    int64_t scaleFlag = 0;
    int64_t anchorRight = 0;   // 1: CreateCanvasButton counts x from the right edge
    int64_t buttonWidth = 0;   // width of the last panel, for right anchoring
    int64_t anchorWindow = 0;  // window of right anchoring; 0 = the active window
    std::vector<CanvasButton> buttons;
};

// The program-wide style and list, and the gadget painted in the hover state (0 = none).
extern CanvasButtonStyle canvasButtonStyle;
extern int64_t hoveredCanvasButton;

// SetCanvasButtonStyle's scale flag that keeps the flag in force.
constexpr int64_t kKeepScaleFlag = -0xffff;

// Stores the caption style for the next buttons. Returns 1.
int SetCanvasButtonStyle(const std::string& fontName, int64_t fontSize, int64_t fontStyle,
                         uint32_t textColor, int64_t shadowShift, int64_t scaleFlag);

// The width of the widest "|"-separated caption in the style's font, plus 9 (up to and including
// the first empty part); 0 when the style has no font name.
int MaxTextWidth(const std::string& text);

// Draws the style's background pair: backColor all round, a rounded ring of the border colour
// `borderWidth` pixels wide and a gradient from topColor to bottomColor inside (brightened by 20
// for the hover picture, whose ring has hoverBorderColor). Drawn at twice the size and shrunk
// smoothly. Returns 0.
int DrawRoundedPanel(int width, int height, uint32_t backColor, uint32_t topColor,
                     uint32_t bottomColor, uint32_t borderColor, uint32_t hoverBorderColor,
                     float radius, int borderWidth, int scaleFlag);

// A button of the style's background size at (x, y) of the current gadget list: icon left of the
// caption (Fixed) or above it. The icon (0 = none) then belongs to the button. Returns the
// gadget creation's result (the new handle for -1), 0 when nothing was created.
int64_t CreateCanvasButtonFixed(int64_t gadget, int64_t window, const std::string& text, int x,
                                int y, int64_t icon);
int64_t CreateCanvasButton(int64_t gadget, int64_t window, const std::string& text, int x, int y,
                           int64_t icon);

// The toolbar buttons of the reading, compose and payment-request windows: white captions on the
// blue rounded panel, the icon the artwork `icon` (its large picture on a dense display), at x, y
// and of width x height in layout units. `panel` is the window's record of the panel size drawn
// last: the background pair is drawn again only for a button of another size.
struct PanelSize {
    int width = 0, height = 0;
};
int64_t CreateBlueCanvasButton(PanelSize& panel, int64_t window, const std::string& caption,
                               const std::string& icon, int x, int y, int width, int height);

// Paints a button: state 0 normal, 1 under the mouse; a disabled button in its disabled form
// whatever the state. 1 when painted, 0 when there is no such button or its picture is gone.
int DrawCanvasButton(int64_t gadget, int state);

// The per-pass hook of a window's event loop: forgets buttons whose gadget is gone, and repaints
// when the button under the mouse changes (the new one hovered, the old one normal). Returns 0.
int HandleCanvasButtons(int64_t window);

// 1 disables the button (grey picture, no clicks), 0 enables it. Returns 0.
int DisableCanvasButton(int64_t gadget, int disable);
// 1 hides the button's gadget, 0 shows it. Returns 0.
int setLinkGadgetHidden(int64_t gadget, int hide);
// Forgets the buttons of a closed window and frees their images. Returns 0.
int RemoveCanvasButton(int64_t window);

// Hooks of the hover tracking; they do nothing. Return 0.
int OnCanvasButtonHover(int64_t gadget);
int OnCanvasButtonLeave(int64_t gadget);

// Where icon and caption stand inside a button of width x height (pixels), with the icon left of
// the caption (iconLeft) or above it. textWidth and textHeight are the caption's size in the
// measuring font; iconMargin is the style's.
struct CanvasButtonPlacement {
    int64_t iconX = 0, iconY = 0, textX = 0, textY = 0;
    bool operator==(const CanvasButtonPlacement&) const = default;
};
CanvasButtonPlacement placeCanvasButton(bool iconLeft, int64_t width, int64_t height, bool hasIcon,
                                        int64_t iconWidth, int64_t iconHeight, bool hasText,
                                        int64_t textWidth, int64_t textHeight, int64_t iconMargin);

#ifdef KV_TEST_HOOKS
// Pictures painted by DrawCanvasButton since the start.
int64_t canvasButtonPaintCount();
#endif

}  // namespace kv::client
