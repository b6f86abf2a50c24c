/*
 * Shows progress in two independent displays. The library drives the first through the callbacks
 * that InitProgressCallbacks hands out: the window is opened and drawn, fed with percentages and
 * status texts while pending events are handled, and closed at the end. The second is the busy
 * overlay, whose whole state apart from its step time is the record busyOverlay: opening fills it,
 * each update asks OverlayNextValue whether the bar changes, then repaints it and follows the
 * parent window, and closing puts the handles back to -1. The arithmetic for value, width and
 * position touches no window, so it can be checked without a display.
 */
#include "client/toolkit/progress_windows.h"

#include <chrono>

#include "client/app/client_texts.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "platform/clock.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/paint.h"
#include "platform/gui/windows.h"
#include "platform/utf16.h"

namespace kv::client {

BusyOverlay busyOverlay;
// Neither opening nor closing an overlay resets this, so the first timed step of a new overlay is
// measured from the last step of the one before.
int64_t overlayTick = 0;

namespace {

constexpr uint32_t kWhite = rt::rtColorRgb(255, 255, 255);
constexpr uint32_t kBarBlue = rt::rtColorRgb(24, 116, 205);
constexpr uint32_t kBarOutline = rt::rtColorRgb(0, 90, 180);
constexpr uint32_t kCaptionColour = rt::rtColorRgb(18, 20, 25);
// How long a new progress window may take to be mapped and drawn before the library's work goes
// on without it: a bound for a display that never draws, not a pause.
constexpr std::chrono::milliseconds kFirstDrawLimit{5000};
// How often the wait for the first frame looks again when no event comes.
constexpr int kFirstDrawPollMs = 10;

int scaledUnit(int value) {
    // Adding 0.5 before the cut rounds to the nearest unit: 97 at a scale of 1.5 is 145.5 and
    // becomes 146.
    return int(double(value) * double(GetDisplayScale()) + 0.5);
}

int64_t nowMs31() {
    return rt::elapsedMs() & 0x7FFFFFFF;
}

void paintOverlay(int64_t value) {
    BusyOverlay& o = busyOverlay;
    if (!rt::rtGadgetIsValid(o.canvas)) return;
    // From here on every path must reach rtPaintStop; the early returns are only allowed before
    // painting has started.
    if (!rt::rtPaintStart(rt::rtCanvasDrawTarget(o.canvas))) return;
    const int width = int(o.width), height = int(o.height);
    const int bar = OverlayBarWidth(o.width, value);
    // Later shapes cover earlier ones: white ground, blue fill, the two outlines, and the caption
    // last so that the bar never hides it.
    rt::rtPaintRect(0, 0, width, height, kWhite);
    rt::rtPaintRect(0, 0, bar, height, kBarBlue);
    const int mode = rt::rtPaintGetMode();
    rt::rtPaintSetMode(rt::kPaintOutlined);
    rt::rtPaintRect(0, 0, bar, height, kBarOutline);
    rt::rtPaintRect(0, 0, width, height, kBarOutline);
    rt::rtPaintSetMode(mode);
    if (!o.text.empty()) {
        rt::rtPaintSetFont(o.font);
        const int w = rt::rtPaintTextWidth(o.text), h = rt::rtPaintTextHeight(o.text);
        rt::rtPaintSetMode(rt::kPaintTransparent);
        // Centres the caption by halves: a text 60 wide in a bar 200 wide starts at 100 - 30 = 70.
        rt::rtPaintText(width / 2 - w / 2, height / 2 - h / 2, o.text, kCaptionColour);
        rt::rtPaintSetMode(mode);
    }
    rt::rtPaintStop();
}

OverlayPlace placeOverlay() {
    const BusyOverlay& o = busyOverlay;
    // A parent that was closed meanwhile is treated like none, and the screen is the area to
    // centre in.
    if (o.parent == -1 || !rt::rtWindowIsValid(o.parent))
        return OverlayPosition(o.width, o.height, false, 0, 0, rt::rtScreenWidth(),
                               rt::rtScreenHeight());
    return OverlayPosition(o.width, o.height, true, rt::rtWindowPosX(o.parent),
                           rt::rtWindowPosY(o.parent), rt::rtWindowInnerWidth(o.parent),
                           rt::rtWindowInnerHeight(o.parent));
}

}  // namespace

int64_t ClientProgressBegin() {
    const int64_t window =
        rt::rtWindowOpen(kProgressWindow, scaledUnit(498), scaledUnit(149), scaledUnit(330),
                         scaledUnit(97), sdkGui_Text(SdkGuiText::ConnectionStatusTitle),
                         rt::kWindowTitleBar | rt::kWindowSystemMenu | rt::kWindowScreenCentered);
    // A window that fails to open is not reported: the function still returns 0, and the other
    // callbacks test the window themselves before using it.
    if (window != 0) {
        rt::rtGadgetCreateText(kProgressStatusLine, scaledUnit(10), scaledUnit(60), scaledUnit(310),
                               scaledUnit(20), "", rt::kTextCenter | rt::kTextBorder);
        rt::rtGadgetCreateProgressBar(kProgressBar, scaledUnit(10), scaledUnit(30), scaledUnit(310),
                                      scaledUnit(20), 0, 100);
        rt::rtGadgetCreateText(kProgressCaption, scaledUnit(10), scaledUnit(10), scaledUnit(310),
                               scaledUnit(20), sdkGui_Text(SdkGuiText::ConnectionStatus), 0);
        rt::rtWindowSetColor(kProgressWindow, kWhite);
        rt::rtGadgetSetColor(kProgressStatusLine, rt::kColorFront, kWhite);
        rt::rtGadgetSetColor(kProgressStatusLine, rt::kColorBack, kBarBlue);
        rt::rtGadgetSetColor(kProgressCaption, rt::kColorFront, rt::rtColorRgb(34, 34, 34));
        rt::rtGadgetSetColor(kProgressCaption, rt::kColorBack, kWhite);
    }
    // The library goes on working on this thread and takes no events meanwhile: the window is
    // mapped and drawn first, so that the user sees it. (A steady clock: a test's time source
    // must not hold the program here; another thread cannot take the windows' events.)
    if (window != 0 && rt::rtGuiIsMainThread()) {
        const auto until = std::chrono::steady_clock::now() + kFirstDrawLimit;
        waitWhileBusy(
            [until] {
                // A window closed during the wait ends it too; otherwise the wait would run to its
                // limit for a frame that cannot come.
                return !rt::rtWindowIsValid(kProgressWindow) ||
                       rt::rtWindowIsDrawn(kProgressWindow) ||
                       std::chrono::steady_clock::now() >= until;
            },
            kFirstDrawPollMs);
    }
    return 0;
}

void ClientProgressPercent(int64_t, int64_t percent) {
    if (rt::rtWindowIsValid(kProgressWindow)) rt::rtGadgetSetState(kProgressBar, percent);
    // Called even when the window is gone, so that other windows still get their events while the
    // library works.
    handlePendingEvents();
}

void ClientProgressStatus(int64_t, const char16_t* text) {
    if (rt::rtWindowIsValid(kProgressWindow))
        rt::rtGadgetSetText(kProgressStatusLine,
                            " " + (text ? rt::utf16ToUtf8(std::u16string(text)) : std::string()));
    handlePendingEvents();
}

void ClientProgressEnd(int64_t) {
    // The window has a system menu, so it may have been closed before the library is done.
    if (rt::rtWindowIsValid(kProgressWindow)) rt::rtWindowClose(kProgressWindow);
}

int InitProgressCallbacks(ProgressCallbacks* record) {
    *record = ProgressCallbacks{ClientProgressBegin, ClientProgressPercent, ClientProgressStatus,
                                ClientProgressEnd};
    return 0;
}

std::optional<int64_t> OverlayNextValue(int64_t mode, int64_t value, int64_t percent, int64_t nowMs,
                                        int64_t& tick) {
    if (mode == 0) {
        // The later tests override the earlier ones, so 96 passes all three and waits 1000 ms. The
        // bar slows down towards the end: from 0 it needs a little over 13 seconds to reach 100,
        // and then stays there.
        int64_t step = 50;
        if (value > 70) step = 200;
        if (value > 90) step = 400;
        if (value > 95) step = 1000;
        // The tick moves only when a step is taken, so frequent calls add up to one step instead
        // of pushing it back.
        if (nowMs - tick <= step) return std::nullopt;
        tick = nowMs;
        return value + 1 > 100 ? 100 : value + 1;
    }
    if (mode == 2) {
        if (nowMs - tick <= 50) return std::nullopt;
        tick = nowMs;
        // The cycle includes both ends: 99 goes to 100, and 100 goes back to 0.
        return value + 1 > 100 ? 0 : value + 1;
    }
    // An unchanged percentage needs no repaint. A changed one is returned as given, even outside 0
    // to 100; OverlayBarWidth limits it when painting.
    if (mode == 1 && percent == value) return std::nullopt;
    return percent;
}

int OverlayBarWidth(int64_t width, int64_t value) {
    if (value < 0) value = 0;
    if (value > 100) value = 100;
    return int(width / 100 * value);
}

OverlayPlace OverlayPosition(int64_t width, int64_t height, bool hasParent, int64_t areaX,
                             int64_t areaY, int64_t areaWidth, int64_t areaHeight) {
    if (!hasParent) return {(areaWidth - width) / 2, (areaHeight - height) / 2};
    // For a 200 by 40 overlay over an 800 by 600 area at 100, 50: x is 100 + 300 = 400 and y is 50
    // + 280 + 20 = 350.
    return {areaX + (areaWidth - width) / 2, areaY + (areaHeight - height) / 2 + 20};
}

int ProgressWindowOpen(int mode, int width, int height, int64_t parent, const std::string& text) {
    BusyOverlay& o = busyOverlay;
    // The canvas decides whether an overlay counts as open, not the window.
    if (o.canvas != -1 && rt::rtGadgetIsValid(o.canvas)) return 1;
    // Resolved before the two windows below are opened, as one of them could become the active
    // one. The result may still be -1, which centres the overlay on the screen.
    if (parent == -1) parent = rt::rtWindowActive();
    o.mode = mode;
    o.parent = parent;
    o.width = width;
    o.height = height;
    o.text = text;
    o.value = 0;
    const OverlayPlace place = placeOverlay();
    o.x = place.x;
    o.y = place.y;
    o.ownerWindow =
        rt::rtWindowOpen(-1, 0, 0, 10, 10, "kessvo Progressbar Dummy", rt::kWindowInvisible);
    // The record marks a missing handle with -1, while the open calls report failure with 0.
    // Without this owner the overlay is opened unowned.
    if (o.ownerWindow == 0) o.ownerWindow = -1;
    o.window = rt::rtWindowOpen(-1, int(o.x), int(o.y), width, height, "", rt::kWindowBorderless,
                                o.ownerWindow == -1 ? 0 : rt::rtWindowNative(o.ownerWindow));
    if (o.window == 0) {
        o.window = -1;
        return 0;
    }
    o.canvas = rt::rtGadgetCreateCanvas(-1, 0, 0, width, height);
    if (o.canvas == 0) o.canvas = -1;
    rt::rtWindowStayOnTop(o.window, 1);
    // The font is loaded only for a caption; paintOverlay does not touch it when the text is
    // empty.
    if (!text.empty()) o.font = rt::rtFontLoad(-1, "Arial", 9);
    // Shows the empty bar at once instead of waiting for the first update.
    paintOverlay(0);
    return 0;
}

int ProgressWindowUpdate(int64_t percent) {
    BusyOverlay& o = busyOverlay;
    if (o.window == -1 || !rt::rtWindowIsValid(o.window)) return 0;
    const std::optional<int64_t> next =
        OverlayNextValue(o.mode, o.value, percent, nowMs31(), overlayTick);
    // Without a new value the overlay is not moved either, so it follows its parent only at the
    // pace of its steps.
    if (!next) return 0;
    o.value = *next;
    paintOverlay(o.value);
    // Once the parent is gone the overlay stays where it is; placeOverlay would send it to the
    // middle of the screen.
    if (o.parent != -1 && rt::rtWindowIsValid(o.parent)) {
        const OverlayPlace place = placeOverlay();
        o.x = place.x;
        o.y = place.y;
        // Only the position changes; kGuiKeep leaves width and height alone.
        rt::rtWindowResize(o.window, int(o.x), int(o.y), rt::kGuiKeep, rt::kGuiKeep);
    }
    return 0;
}

int ProgressWindowClose() {
    BusyOverlay& o = busyOverlay;
    // The overlay goes before the window that owns it. Each handle is tested first, so a second
    // call finds nothing to close and only resets the record.
    if (o.window != -1 && rt::rtWindowIsValid(o.window)) rt::rtWindowClose(o.window);
    if (o.ownerWindow != -1 && rt::rtWindowIsValid(o.ownerWindow)) rt::rtWindowClose(o.ownerWindow);
    if (o.font != 0) rt::rtFontFree(o.font);
    // The -1 in canvas is what lets ProgressWindowOpen accept a new overlay. Mode, value, size and
    // position are left, since opening overwrites them.
    o.window = o.ownerWindow = o.parent = o.canvas = -1;
    o.font = 0;
    o.text.clear();
    return 0;
}

}  // namespace kv::client
