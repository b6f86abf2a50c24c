/*
 * Draws push buttons as image gadgets, each with a picture of its own painted from a background,
 * an icon and a caption. DrawRoundedPanel makes the normal and hover backgrounds and must succeed
 * before a button can be created; SetCanvasButtonStyle sets the font and colours. Both act on the
 * global canvasButtonStyle, whose values are copied into each new button, so a later change leaves
 * existing ones as they are. HandleCanvasButtons moves the hover look with the mouse by way of
 * DrawCanvasButton. Shared images are freed only when neither the style nor a listed button refers
 * to them.
 */
#include "client/toolkit/canvas_buttons.h"

#include <algorithm>
#include <cmath>

#include "client/toolkit/canvas_drawing.h"
#include "client/toolkit/scaled_gadgets.h"
#include "platform/gui/artwork.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/paint.h"
#include "platform/gui/windows.h"

namespace kv::client {

CanvasButtonStyle canvasButtonStyle;
int64_t hoveredCanvasButton = 0;

namespace {

// The measuring picture of MaxTextWidth, made once.
int64_t textMeasureImage = 0;
int64_t paints = 0;

// Measuring without a font name or size uses these.
constexpr const char* kMeasureFamily = "Verdana";
constexpr int64_t kMeasureSize = 16;
// The family the platform substitutes for a caption without one.
constexpr const char* kSystemFamily = "Sans";
constexpr int64_t kSystemSize = 12;

int64_t rounded(double value) {
    return std::lround(value);
}

uint32_t opaque(uint32_t colour) {
    return colour | 0xFF000000u;
}

int64_t loadFont(const std::string& family, int64_t size, int64_t style) {
    return rt::rtFontLoad(-1, family.empty() ? kSystemFamily : family,
                          double(size < 1 ? kSystemSize : size), int(style));
}

// The pointer goes into the list and is good only until an entry is added or removed.
CanvasButton* findButton(int64_t gadget) {
    for (CanvasButton& b : canvasButtonStyle.buttons)
        if (b.gadget == gadget) return &b;
    return nullptr;
}

bool inUse(int64_t image) {
    if (image == canvasButtonStyle.normalImage || image == canvasButtonStyle.hoverImage)
        return true;
    for (const CanvasButton& b : canvasButtonStyle.buttons)
        if (b.image == image || b.normalImage == image || b.hoverImage == image || b.icon == image)
            return true;
    return false;
}

// Call this after the reference to the image has left the list or the style, as inUse() would
// otherwise still find it. An image already freed fails the validity check, so one shared by two
// removed buttons is freed once.
void freeIfUnused(int64_t image) {
    if (image != 0 && rt::rtImageIsValid(image) && !inUse(image)) rt::rtImageFree(image);
}

// Takes the entries that `gone` selects out of the list and frees the images that no other button
// and not the style use.
template <class Gone>
void forgetButtons(Gone gone) {
    // The selected entries are gathered here and leave the list first. An entry still listed would
    // count as a user of its own images, and freeIfUnused would keep them.
    std::vector<CanvasButton> removed;
    auto& list = canvasButtonStyle.buttons;
    for (auto it = list.begin(); it != list.end();) {
        if (gone(*it)) {
            removed.push_back(std::move(*it));
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    for (const CanvasButton& b : removed)
        for (int64_t image : {b.image, b.hoverImage, b.normalImage, b.icon}) freeIfUnused(image);
}

// One background: backColor all round, the ring and the gradient inside, at twice the size.
int64_t drawPanel(int width, int height, uint32_t backColor, uint32_t top, uint32_t bottom,
                  uint32_t border, double radius, int borderWidth) {
    // Drawing at twice the size and reducing it with smoothing at the end softens the round edges:
    // a 100 by 40 panel is drawn as 200 by 80. The fixed inset of 4 becomes 2 pixels.
    const int W = 2 * width, H = 2 * height, B = 2 * borderWidth;
    const double R = 2.0 * radius;
    const int64_t image = rt::rtImageCreate(-1, W, H, rt::kImageTransparent);
    if (image == 0) return 0;
    if (rt::rtPaintStart(rt::rtImageDrawTarget(image))) {
        rt::rtPaintSetMode(rt::kPaintAlphaBlend);
        rt::rtPaintRect(0, 0, W, H, opaque(backColor));
        const double r1 = std::max(0.0, R - 3);
        rt::rtPaintSetMode(rt::kPaintAllChannels);
        rt::rtPaintRoundRect(4, 4, W - 8, H - 8, int(rounded(r1)), int(rounded(r1)),
                             opaque(border));
        const double r2 = std::max(0.0, r1 - B);
        // The gradient's end lies h / 2 to the right of its start, so it runs aslant: for 100 by
        // 40 with a border of 1, h is 34 and the line goes from (100, 6) to (117, 74).
        const double h = H / 2.0 - 4 - B;
        rt::rtPaintSetMode(rt::kPaintGradient);
        rt::rtPaintGradientColors(top, bottom);
        rt::rtPaintLinearGradient(int(rounded(W / 2.0)), 4 + B, int(rounded(W / 2.0 + h / 2)),
                                  H - 4 - B);
        rt::rtPaintRoundRect(4 + B, 4 + B, W - 8 - 2 * B, H - 8 - 2 * B, int(rounded(r2)),
                             int(rounded(r2)), 0);
        rt::rtPaintStop();
    }
    if (width < 1 || height < 1 || !rt::rtImageResize(image, width, height, rt::kImageSmooth)) {
        rt::rtImageFree(image);
        return 0;
    }
    return image;
}

int64_t createButton(bool iconLeft, int64_t gadget, int64_t window, const std::string& text, int x,
                     int y, int64_t icon) {
    CanvasButtonStyle& style = canvasButtonStyle;
    const double scale = getScreenScale();
    if (style.scaleFlag == 1) {
        x = int(rounded(x * scale));
        y = int(rounded(y * scale));
    }
    // Here x is the distance from the right edge: an inner width of 800, a button of 100 and an x
    // of 20 give 680. buttonWidth is the width after DrawRoundedPanel's scaling, so it fits the
    // scaled x.
    if (!iconLeft && style.anchorRight == 1) {
        const int64_t anchor = style.anchorWindow != 0 ? style.anchorWindow : rt::rtWindowActive();
        x = rt::rtWindowInnerWidth(anchor) - int(style.buttonWidth) - x;
    }
    // A background pair that is gone (never drawn, or freed) gives no button.
    if (!rt::rtImageIsValid(style.normalImage) || !rt::rtImageIsValid(style.hoverImage)) return 0;
    // A number given again belongs to a new gadget: whatever the list held under it is stale.
    if (gadget != -1) forgetButtons([&](const CanvasButton& b) { return b.gadget == gadget; });

    CanvasButton b;
    b.text = text;
    b.normalImage = style.normalImage;
    b.hoverImage = style.hoverImage;
    b.icon = rt::rtImageIsValid(icon) ? icon : 0;
    b.x = x;
    b.y = y;
    b.width = rt::rtImagePixelWidth(style.normalImage);
    b.height = rt::rtImagePixelHeight(style.normalImage);
    b.image = rt::rtImageCreate(-1, int(b.width), int(b.height), rt::kImageTransparent);
    b.fontName = style.fontName;
    b.fontSize = style.fontSize;
    b.fontStyle = style.fontStyle;
    b.textColor = style.textColor;
    b.shadowShift = style.shadowShift;
    b.window = window;
    if (b.icon != 0) {
        b.iconWidth = rt::rtImagePixelWidth(b.icon);
        b.iconHeight = rt::rtImagePixelHeight(b.icon);
        if (style.scaleFlag == 1) {
            b.iconWidth = rounded(double(b.iconWidth) * scale);
            b.iconHeight = rounded(double(b.iconHeight) * scale);
        }
    }

    const int64_t font =
        loadFont(style.fontName.empty() ? kMeasureFamily : style.fontName,
                 style.fontSize == 0 ? kMeasureSize : style.fontSize, style.fontStyle);
    int textWidth = 0, textHeight = 0;
    if (rt::rtPaintStart(rt::rtImageDrawTarget(b.image))) {
        rt::rtPaintSetFont(font);
        textWidth = rt::rtPaintTextWidth(text);
        textHeight = rt::rtPaintTextHeight(text);
        rt::rtPaintStop();
    }
    rt::rtFontFree(font);
    const CanvasButtonPlacement place =
        placeCanvasButton(iconLeft, b.width, b.height, b.icon != 0, b.iconWidth, b.iconHeight,
                          !text.empty(), textWidth, textHeight, style.iconMargin);
    b.iconX = place.iconX;
    b.iconY = place.iconY;
    b.textX = place.textX;
    b.textY = place.textY;

    const int64_t created = rt::rtGadgetCreateImage(gadget, x, y, int(b.width), int(b.height),
                                                    b.image, rt::kImageButton);
    if (created == 0) {
        // Nothing to show it in: the entry would only ever repaint a gadget not its own.
        rt::rtImageFree(b.image);
        return 0;
    }
    // With -1 the platform chooses the number. With a number of the caller's, the list keeps that
    // one, while the function still returns what rtGadgetCreateImage gave; later calls look a
    // button up by the listed number.
    b.gadget = gadget == -1 ? created : gadget;
    // A screen reader says the caption (or, without one, the tip the window gives the button).
    rt::rtGadgetSetAccessibleButton(b.gadget, text);
    const int64_t shown = b.gadget;
    style.buttons.push_back(std::move(b));
    // The entry must be in the list by now, because DrawCanvasButton looks it up by its number.
    DrawCanvasButton(shown, 0);
    return created;
}

// The shadow is painted first, one pixel right and down, so that the caption covers it; with equal
// colours it is left out. A lift of -1 raises both for the hover look.
void drawCaption(const CanvasButton& b, uint32_t caption, uint32_t shadow, int lift) {
    rt::rtPaintSetMode(rt::kPaintAlphaBlend | rt::kPaintTransparent);
    if (shadow != caption)
        rt::rtPaintText(int(b.textX + 1), int(b.textY + lift + 1), b.text, shadow);
    rt::rtPaintText(int(b.textX), int(b.textY + lift), b.text, caption);
}

}  // namespace

int SetCanvasButtonStyle(const std::string& fontName, int64_t fontSize, int64_t fontStyle,
                         uint32_t textColor, int64_t shadowShift, int64_t scaleFlag) {
    CanvasButtonStyle& style = canvasButtonStyle;
    style.fontName = fontName;
    style.fontSize = fontSize;
    style.fontStyle = fontStyle;
    style.textColor = textColor;
    style.shadowShift = shadowShift;
    if (scaleFlag != kKeepScaleFlag) style.scaleFlag = scaleFlag;
    // With flag 0 the size is divided by the screen scale: 15 at a scale of 1.5 is kept as 10. The
    // stored flag decides, so kKeepScaleFlag follows the earlier choice.
    if (style.scaleFlag == 0) style.fontSize = rounded(double(fontSize) / getScreenScale());
    return 1;
}

// Gives the widest of the fields between bars plus 9 pixels: fields 40 and 62 wide give 71. The
// first empty field ends the search, and a missing font name or a failed start of painting gives
// 0.
int MaxTextWidth(const std::string& text) {
    const CanvasButtonStyle& style = canvasButtonStyle;
    if (style.fontName.empty()) return 0;
    const int64_t font = loadFont(
        style.fontName, rounded(double(style.fontSize) / getScreenScale()), style.fontStyle);
    if (!rt::rtImageIsValid(textMeasureImage)) textMeasureImage = rt::rtImageCreate24(-1, 500, 30);
    int widest = 0;
    if (rt::rtPaintStart(rt::rtImageDrawTarget(textMeasureImage))) {
        rt::rtPaintSetFont(font);
        size_t from = 0;
        while (true) {
            const size_t bar = text.find('|', from);
            const std::string field =
                text.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
            widest = std::max(widest, rt::rtPaintTextWidth(field) + 9);
            if (field.empty() || bar == std::string::npos) break;
            from = bar + 1;
        }
        rt::rtPaintStop();
    }
    rt::rtFontFree(font);
    return widest;
}

int DrawRoundedPanel(int width, int height, uint32_t backColor, uint32_t topColor,
                     uint32_t bottomColor, uint32_t borderColor, uint32_t hoverBorderColor,
                     float radius, int borderWidth, int scaleFlag) {
    CanvasButtonStyle& style = canvasButtonStyle;
    style.scaleFlag = scaleFlag;
    if (scaleFlag == 1) {
        width = int(rounded(width * double(getScreenScale())));
        height = int(rounded(height * double(getScreenScale())));
    }
    // The old pair is noted before it is replaced and released only afterwards, since inUse()
    // holds on to whatever the style still names. Buttons made earlier go on showing the old pair,
    // which then stays until they are forgotten.
    const int64_t oldNormal = style.normalImage, oldHover = style.hoverImage;
    style.normalImage = drawPanel(width, height, backColor, topColor, bottomColor, borderColor,
                                  radius, borderWidth);
    style.hoverImage =
        drawPanel(width, height, backColor, AdjustColor(topColor, 20), AdjustColor(bottomColor, 20),
                  hoverBorderColor, radius, borderWidth);
    style.iconMargin = 2 * borderWidth;
    style.buttonWidth = width;
    // The pair before is freed once no button shows it.
    freeIfUnused(oldNormal);
    freeIfUnused(oldHover);
    return 0;
}

int64_t CreateCanvasButtonFixed(int64_t gadget, int64_t window, const std::string& text, int x,
                                int y, int64_t icon) {
    return createButton(true, gadget, window, text, x, y, icon);
}

// Puts the icon above the caption and, with anchorRight at 1, counts x from the right.
// CreateCanvasButtonFixed puts the icon beside the caption and counts from the left whatever
// anchorRight says.
int64_t CreateCanvasButton(int64_t gadget, int64_t window, const std::string& text, int x, int y,
                           int64_t icon) {
    return createButton(false, gadget, window, text, x, y, icon);
}

CanvasButtonPlacement placeCanvasButton(bool iconLeft, int64_t width, int64_t height, bool hasIcon,
                                        int64_t iconWidth, int64_t iconHeight, bool hasText,
                                        int64_t textWidth, int64_t textHeight, int64_t iconMargin) {
    if (!hasIcon) iconWidth = iconHeight = 0;
    const int64_t gap = rounded(double(iconWidth) * 0.1);
    CanvasButtonPlacement p;
    if (!hasText) {
        p.iconX = width / 2 - iconWidth / 2;
        p.iconY = height / 2 - iconHeight / 2;
    } else if (iconLeft) {
        // Icon, gap and text are centred as one block: on a width of 120 with an icon of 20 and a
        // text of 50, the gap is 2, iconX is 60 - 72 / 2 = 24 and textX 24 + 20 + 2 = 46. A long
        // text would push the icon past the left edge, so it stops at iconMargin + 3.
        p.iconX = std::max(width / 2 - (iconWidth + textWidth + gap) / 2, iconMargin + 3);
        p.iconY = height / 2 - iconHeight / 2;
    } else {
        p.iconX = width / 2 - iconWidth / 2;
        // The icon's middle is at 40 percent of the height and the text's at 75: at a height of
        // 80, an icon 32 high starts at 16 and a text 16 high at 52.
        p.iconY = rounded(double(height) * 0.8 / 2 - double(iconHeight) / 2);
    }
    if (hasIcon && iconLeft) {
        p.textX = p.iconX + iconWidth + gap;
        p.textY = height / 2 - textHeight / 2;
    } else if (hasIcon) {
        p.textX = width / 2 - textWidth / 2;
        p.textY = rounded(double(height) * 0.75 - double(textHeight) / 2);
    } else {
        p.textX = width / 2 - textWidth / 2;
        p.textY = height / 2 - textHeight / 2;
    }
    return p;
}

// Repaints the whole picture and hands it to the gadget; state 1 is the hover look, any other
// value the normal one. Gives 0 when the gadget is not listed or its picture cannot be painted.
int DrawCanvasButton(int64_t gadget, int state) {
    const CanvasButton* found = findButton(gadget);
    if (!found) return 0;
    const CanvasButton& b = *found;
    if (!rt::rtImageIsValid(b.image)) return 0;
    const int64_t font = b.text.empty() ? 0 : loadFont(b.fontName, b.fontSize, b.fontStyle);
    if (!rt::rtPaintStart(rt::rtImageDrawTarget(b.image))) {
        rt::rtFontFree(font);
        return 0;
    }
    // Clears every channel, alpha included, as the blended layers below would otherwise mix with
    // the previous painting.
    rt::rtPaintSetMode(rt::kPaintAllChannels);
    rt::rtPaintRect(0, 0, int(b.width), int(b.height), 0);
    if (font != 0) rt::rtPaintSetFont(font);
    rt::rtPaintSetMode(rt::kPaintAlphaBlend);
    if (!b.disabled) {
        const bool hover = state == 1;
        rt::rtPaintImage(hover ? b.hoverImage : b.normalImage, 0, 0);
        const uint32_t caption = hover ? b.textColor : AdjustColor(b.textColor, -10);
        // Without hover, caption and shadow are both shifted by a further -10, which keeps the
        // distance between them. With a shadowShift of 0 they are then equal and drawCaption
        // paints no shadow.
        const uint32_t shadow = AdjustColor(b.textColor, int(b.shadowShift) - (hover ? 0 : 10));
        const int lift = hover ? -1 : 0;
        if (b.icon != 0)
            rt::rtPaintImage(b.icon, int(b.iconX), int(b.iconY + lift), int(b.iconWidth),
                             int(b.iconHeight));
        if (!b.text.empty()) drawCaption(b, caption, shadow, lift);
    } else {
        // A disabled button ignores state: it keeps the normal background and is not lifted. The
        // icon goes through the BlendCanvasColor filter, and the caption and its shadow are
        // shifted by 120 and 180.
        rt::rtPaintImage(b.normalImage, 0, 0);
        if (b.icon != 0) {
            rt::rtPaintSetMode(rt::kPaintCustom);
            rt::rtPaintSetFilter(BlendCanvasColor);
            rt::rtPaintImage(b.icon, int(b.iconX), int(b.iconY), int(b.iconWidth),
                             int(b.iconHeight));
        }
        if (!b.text.empty())
            drawCaption(b, AdjustColor(b.textColor, 120), AdjustColor(b.textColor, 180), 0);
    }
    rt::rtPaintStop();
    rt::rtFontFree(font);
    rt::rtGadgetSetState(gadget, b.image);
    ++paints;
    return 1;
}

// Entries whose gadget is gone are dropped first, so that the position calls below get live
// gadgets. hoveredCanvasButton may still name a dropped one, for which DrawCanvasButton does
// nothing.
int HandleCanvasButtons(int64_t window) {
    forgetButtons([](const CanvasButton& b) { return !rt::rtGadgetIsValid(b.gadget); });
    const CanvasButton* hit = nullptr;
    for (CanvasButton& b : canvasButtonStyle.buttons) {
        if (b.window != window) continue;
        b.x = rt::rtGadgetPosX(b.gadget);
        b.y = rt::rtGadgetPosY(b.gadget);
        if (IsMouseInRect(window, int(b.x), int(b.y), int(b.width), int(b.height)) == 1) {
            hit = &b;
            break;
        }
    }
    if (hit) {
        const int64_t gadget = hit->gadget;
        // This runs on every pass while the mouse stays over the button; the repainting below
        // happens only when the button changes.
        if (!hit->disabled && !hit->hidden) OnCanvasButtonHover(gadget);
        if (hoveredCanvasButton != gadget) {
            DrawCanvasButton(gadget, 1);
            if (hoveredCanvasButton != 0) DrawCanvasButton(hoveredCanvasButton, 0);
            hoveredCanvasButton = gadget;
        }
        return 0;
    }
    if (hoveredCanvasButton != 0) DrawCanvasButton(hoveredCanvasButton, 0);
    hoveredCanvasButton = 0;
    if (!canvasButtonStyle.buttons.empty())
        OnCanvasButtonLeave(canvasButtonStyle.buttons.back().gadget);
    return 0;
}

int DisableCanvasButton(int64_t gadget, int disable) {
    CanvasButton* b = findButton(gadget);
    if (!b) return 0;
    b->disabled = uint8_t(disable);
    rt::rtGadgetDisable(gadget, disable);
    DrawCanvasButton(gadget, 0);
    return 0;
}

int setLinkGadgetHidden(int64_t gadget, int hide) {
    CanvasButton* b = findButton(gadget);
    if (!b) return 0;
    b->hidden = uint8_t(hide);
    rt::rtGadgetHide(gadget, hide);
    return 0;
}

// Takes out all buttons of the window at once. Only the entries and the images nobody else uses
// go; the gadgets are not freed here, and the style's own pair stays for later buttons.
int RemoveCanvasButton(int64_t window) {
    forgetButtons([window](const CanvasButton& b) { return b.window == window; });
    return 0;
}

int OnCanvasButtonHover(int64_t) {
    return 0;
}

int OnCanvasButtonLeave(int64_t) {
    return 0;
}

#ifdef KV_TEST_HOOKS
int64_t canvasButtonPaintCount() {
    return paints;
}
#endif

// panel holds the unscaled size last drawn, so that a row of equal buttons shares one background
// pair. Only the size is compared, so no other DrawRoundedPanel call may come between, or the
// button takes that background.
int64_t CreateBlueCanvasButton(PanelSize& panel, int64_t window, const std::string& caption,
                               const std::string& icon, int x, int y, int width, int height) {
    constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlue = 0xFFCD7418u;  // opaque #1874CD
    if (width != panel.width || height != panel.height) {
        DrawRoundedPanel(width, height, kWhite, kBlue, kBlue, kBlue, kBlue, 4.0f, 0, 1);
        panel = {width, height};
    }
    const int64_t image = rt::rtArtworkImage(-1, icon, getScreenScale() > 1.5f ? 2 : 1);
    return CreateCanvasButton(-1, window, caption, x, y, image);
}

}  // namespace kv::client
