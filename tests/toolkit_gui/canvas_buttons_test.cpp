// Canvas buttons in real windows: the normal, hover and disabled pictures (pixels compared, and
// as the window shows them), hover tracking that repaints only when the button under the pointer
// changes, clicks that report the button, positions at scales 1 and 2, and the list across
// windows that close; captions measured and text wrapped in real fonts. Screenshot:
// canvas_buttons.
#include "client/toolkit/canvas_buttons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "client/toolkit/canvas_drawing.h"
#include "client/toolkit/scaled_gadgets.h"
#include "platform/gui/artwork.h"
#include "platform/gui/events.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/gui/paint.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlue = 0xFFCD7418;  // opaque #1874CD

class CanvasButtons : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        kvtest::GuiTest::SetUp();
        if (IsSkipped()) return;
        canvasButtonStyle = CanvasButtonStyle{};
        hoveredCanvasButton = 0;
        window_ = openWindow(40, 460, 220, "Canvas buttons");
        ASSERT_NE(window_, 0);
        onScreen(window_, 40);
    }
    void TearDown() override {
        SetDisplayScaleForTest(0);
        canvasButtonStyle = CanvasButtonStyle{};
        hoveredCanvasButton = 0;
        kvtest::GuiTest::TearDown();
    }

    // Waits until the window stands on screen where it was put (at y 40) and has drawn itself
    // there, so that the pointer and real clicks reach it.
    static void onScreen(int64_t window, int x) {
        rt::rtWindowActivate(window);
        ASSERT_TRUE(drawn(window));
        ASSERT_TRUE(settleUntil(
            [&] { return rt::rtWindowPosX(window) == x && rt::rtWindowPosY(window) == 40; }));
    }

    static int64_t openWindow(int x, int width, int height, const std::string& title) {
        const int64_t w = rt::rtWindowOpen(-1, x, 40, width, height, title, 0x4 | 0x8);
        if (w != 0) SetWindowBackground(w, kWhite);
        return w;
    }

    // The reading window's style: white captions with a shadow 150 darker, blue panels.
    static void readerStyle(int width, int height) {
        SetCanvasButtonStyle("Lucida Grande", 12, 0, kWhite, -150, kKeepScaleFlag);
        DrawRoundedPanel(width, height, kWhite, kBlue, kBlue, kBlue, kBlue, 4.0f, 0, 1);
    }

    static const CanvasButton& button(int64_t gadget) {
        for (const CanvasButton& b : canvasButtonStyle.buttons)
            if (b.gadget == gadget) return b;
        ADD_FAILURE() << "no button " << gadget;
        static const CanvasButton none;
        return none;
    }

    // A copy of the button's current picture.
    static int64_t picture(int64_t gadget) { return rt::rtImageCopy(-1, button(gadget).image); }

    static bool samePixels(int64_t a, int64_t b) {
        if (rt::rtImagePixelWidth(a) != rt::rtImagePixelWidth(b) ||
            rt::rtImagePixelHeight(a) != rt::rtImagePixelHeight(b))
            return false;
        for (int y = 0; y < rt::rtImagePixelHeight(a); ++y)
            for (int x = 0; x < rt::rtImagePixelWidth(a); ++x)
                if (rt::rtImagePixel(a, x, y) != rt::rtImagePixel(b, x, y)) return false;
        return true;
    }

    // Pixels of the rectangle for which `test` holds.
    static int count(int64_t image, int x0, int y0, int w, int h,
                     const std::function<bool(uint32_t)>& test) {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                if (test(rt::rtImagePixel(image, x, y))) ++n;
        return n;
    }

    // Puts the pointer at (x, y) of the window and waits until the window sees it there.
    bool pointAt(int64_t window, int x, int y) {
        if (!rt::rtTestMovePointer(window, x, y)) return false;
        return settleUntil(
            [&] { return rt::rtWindowMouseX(window) == x && rt::rtWindowMouseY(window) == y; });
    }

    int64_t window_ = 0;
};

TEST_F(CanvasButtons, NormalHoverAndDisabledPicturesDifferWhereTheyShould) {
    readerStyle(110, 55);
    const int64_t icon = rt::rtArtworkImage(-1, "button_reply_light");
    const int64_t g = CreateCanvasButtonFixed(-1, window_, "Reply", 10, 10, icon);
    ASSERT_NE(g, 0);
    const CanvasButton& b = button(g);
    ASSERT_EQ(b.iconWidth, 24);
    const int64_t normal = picture(g);
    ASSERT_EQ(DrawCanvasButton(g, 1), 1);
    const int64_t hover = picture(g);
    DisableCanvasButton(g, 1);
    const int64_t disabled = picture(g);
    EXPECT_TRUE(rt::rtGadgetIsDisabled(g));

    // Background: the hover picture is 20 brighter; the disabled one shows the normal one.
    const int bx = 4, by = 27;
    EXPECT_EQ(rt::rtImagePixel(normal, bx, by), kBlue);
    EXPECT_EQ(rt::rtImagePixel(hover, bx, by), rt::rtColorRgba(44, 136, 225, 255));
    EXPECT_EQ(rt::rtImagePixel(disabled, bx, by), kBlue);

    // Icon: white strokes in the normal picture, the same strokes one pixel higher when hovered,
    // and grey (70 % of the green, 179) when disabled.
    const int ix = int(b.iconX), iy = int(b.iconY), iw = int(b.iconWidth), ih = int(b.iconHeight);
    int strokes = 0, lifted = 0, grey = 0;
    for (int y = iy; y < iy + ih; ++y)
        for (int x = ix; x < ix + iw; ++x) {
            if (rt::rtImagePixel(normal, x, y) != kWhite) continue;
            ++strokes;
            if (rt::rtImagePixel(hover, x, y - 1) == kWhite) ++lifted;
            if (rt::rtImagePixel(disabled, x, y) == rt::rtColorRgba(179, 179, 179, 255)) ++grey;
        }
    EXPECT_GT(strokes, 20);
    EXPECT_EQ(lifted, strokes);
    EXPECT_EQ(grey, strokes);
    // No colour left in the disabled icon: every pixel is grey or the blue behind it, blended.
    EXPECT_EQ(count(disabled, ix, iy, iw, ih, [](uint32_t p) { return p == kWhite; }), 0);

    // Caption: 245 with a shadow of 95 normally, white with a shadow of 105 when hovered, white
    // without shadow when disabled. The glyphs' edges blend into the blue, so the brightest
    // caption pixel and the least blue shadow pixel tell the colours apart.
    const int tx = int(b.textX), ty = int(b.textY), tw = int(b.width) - tx - 2, th = 22;
    auto brightest = [&](int64_t image) {
        int most = 0;
        count(image, tx, ty - 1, tw, th, [&](uint32_t p) {
            most = std::max(most,
                            std::min({rt::rtColorRed(p), rt::rtColorGreen(p), rt::rtColorBlue(p)}));
            return false;
        });
        return most;
    };
    auto leastBlue = [&](int64_t image) {
        int least = 255;
        count(image, tx, ty - 1, tw, th, [&](uint32_t p) {
            least = std::min(least, rt::rtColorBlue(p));
            return false;
        });
        return least;
    };
    EXPECT_EQ(brightest(normal), 245);
    EXPECT_EQ(brightest(hover), 255);
    EXPECT_EQ(brightest(disabled), 255);
    EXPECT_GE(leastBlue(normal), 95);
    EXPECT_LT(leastBlue(normal), 150);
    EXPECT_GE(leastBlue(hover), 105);
    EXPECT_LT(leastBlue(hover), 150);
    EXPECT_GE(leastBlue(disabled), 200);  // no shadow: nothing darker than the background
    auto dark = [](uint32_t p) {
        return rt::rtColorRed(p) < 120 && rt::rtColorGreen(p) < 120 && rt::rtColorBlue(p) < 120;
    };
    EXPECT_EQ(count(disabled, 0, 0, int(b.width), int(b.height), dark), 0);

    // The window shows the button's picture where the gadget stands.
    EXPECT_TRUE(settleUntil([&] {
        const int64_t shot = rt::rtTestScreenshotImage(window_);
        const bool shown = shot &&
                           rt::rtImagePixel(shot, 10 + ix + 8, 10 + iy + 5) ==
                               rt::rtImagePixel(disabled, ix + 8, iy + 5) &&
                           rt::rtImagePixel(shot, 10 + bx, 10 + by) == kBlue;
        rt::rtImageFree(shot);
        return shown;
    }));

    // Enabled again: the normal picture, even had the pointer stayed over it.
    DisableCanvasButton(g, 0);
    EXPECT_FALSE(rt::rtGadgetIsDisabled(g));
    const int64_t again = picture(g);
    EXPECT_TRUE(samePixels(again, normal));
    for (int64_t image : {normal, hover, disabled, again}) rt::rtImageFree(image);
}

TEST_F(CanvasButtons, HoverTrackingRepaintsOnlyWhenTheButtonUnderThePointerChanges) {
    readerStyle(100, 55);
    const int64_t a = CreateCanvasButton(-1, window_, "Open", 10, 10, 0);
    const int64_t b = CreateCanvasButton(-1, window_, "Save", 120, 10, 0);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    const int64_t normalA = picture(a);
    DrawCanvasButton(a, 1);
    const int64_t hoverA = picture(a);
    DrawCanvasButton(a, 0);
    // The window shows both buttons before the pointer passes over them.
    ASSERT_TRUE(drawn(window_));

    struct Step {
        const char* name;
        int x, y;
        int64_t hovered;
        int paints;  // pictures painted by the pass
    } steps[] = {
        {"left edge pixel of A", 10, 30, 0, 0},
        {"top edge pixel of A", 40, 10, 0, 0},
        {"into A", 11, 11, a, 1},
        {"within A", 60, 40, a, 0},
        {"straight onto B", 150, 30, b, 2},
        {"out of both", 300, 150, 0, 1},
        {"still out", 310, 160, 0, 0},
        {"back into A", 50, 30, a, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(pointAt(window_, s.x, s.y));
        const int64_t before = canvasButtonPaintCount();
        EXPECT_EQ(HandleCanvasButtons(window_), 0);
        EXPECT_EQ(hoveredCanvasButton, s.hovered);
        EXPECT_EQ(canvasButtonPaintCount() - before, s.paints);
        // A second pass with the pointer where it is paints nothing.
        HandleCanvasButtons(window_);
        EXPECT_EQ(canvasButtonPaintCount() - before, s.paints);
    }
    // A shows its hover picture now; the passes kept the buttons' positions.
    const int64_t nowA = picture(a);
    EXPECT_TRUE(samePixels(nowA, hoverA));
    EXPECT_FALSE(samePixels(nowA, normalA));
    EXPECT_EQ(button(a).x, 10);
    EXPECT_EQ(button(b).x, 120);

    // A disabled button under the pointer becomes the hovered one, painted in its disabled form.
    DisableCanvasButton(b, 1);
    const int64_t disabledB = picture(b);
    ASSERT_TRUE(pointAt(window_, 150, 30));
    HandleCanvasButtons(window_);
    EXPECT_EQ(hoveredCanvasButton, b);
    const int64_t shownB = picture(b);
    EXPECT_TRUE(samePixels(shownB, disabledB));
    for (int64_t image : {normalA, hoverA, nowA, disabledB, shownB}) rt::rtImageFree(image);
}

TEST_F(CanvasButtons, ClicksReportTheButtonAndADisabledOneTakesNone) {
    readerStyle(100, 55);
    const int64_t icon = rt::rtArtworkImage(-1, "button_save_light");
    const int64_t free = CreateCanvasButton(-1, window_, "Save", 10, 10, icon);
    const int64_t numbered = CreateCanvasButton(57, window_, "Print", 120, 10, 0);
    ASSERT_NE(free, 0);
    ASSERT_NE(numbered, 0);
    EXPECT_EQ(button(57).gadget, 57);
    rt::rtGadgetSetName(free, "save");
    rt::rtGadgetSetName(57, "print");

    ASSERT_TRUE(rt::rtTestClick("save"));
    kvtest::SeenEvent e = waitFor(rt::kEventGadget);
    EXPECT_EQ(e.object, free);
    ASSERT_TRUE(rt::rtTestClick("print"));
    e = waitFor(rt::kEventGadget);
    EXPECT_EQ(e.object, 57);

    // A click of the pointer where the button is drawn, through the X server.
    rt::rtWindowActivate(window_);
    ASSERT_TRUE(settleUntil([&] { return rt::rtWindowActive() == window_; }));
    // Mapped and drawn with the button, so that the X server delivers the click to it.
    ASSERT_TRUE(drawn(window_));
    ASSERT_TRUE(rt::rtTestPointerClick(window_, 50, 30));
    e = waitFor(rt::kEventGadget);
    EXPECT_EQ(e.object, free);

    DisableCanvasButton(free, 1);
    EXPECT_FALSE(rt::rtTestClick("save"));
    EXPECT_TRUE(subTypesOf(drain(), free).empty());
    DisableCanvasButton(free, 0);
    EXPECT_TRUE(rt::rtTestClick("save"));

    // Hiding: the gadget goes, the entry remembers it.
    EXPECT_EQ(setLinkGadgetHidden(57, 1), 0);
    EXPECT_TRUE(rt::rtGadgetIsHidden(57));
    EXPECT_EQ(button(57).hidden, 1);
    setLinkGadgetHidden(57, 0);
    EXPECT_FALSE(rt::rtGadgetIsHidden(57));
}

// The keyboard and an assistive tool reach the buttons as a mouse does: Tab walks them in the
// window's order past a disabled one, a mark shows the focus (over the picture, not in it), Space
// and Return press the focused button (Return before the window's own Return shortcut, which
// still answers elsewhere), the accessible is a push button whose one action "click" presses it,
// and a click of the mouse leaves the focus where it was.
TEST_F(CanvasButtons, KeyboardAndAssistiveToolPressTheButtonsAsAClickDoes) {
    const int64_t field = rt::rtGadgetCreateString(-1, 10, 10, 200, 25, "");
    readerStyle(100, 55);
    const int64_t reply = CreateCanvasButton(-1, window_, "Reply", 10, 50,
                                             rt::rtArtworkImage(-1, "button_reply_light"));
    const int64_t save = CreateCanvasButton(-1, window_, "Save", 120, 50, 0);
    const int64_t print = CreateCanvasButton(-1, window_, "Print", 230, 50, 0);
    const int64_t logo = rt::rtGadgetCreateImage(-1, 340, 50, 40, 40, 0);
    for (int64_t g : {field, reply, save, print, logo}) ASSERT_NE(g, 0);
    rt::rtGadgetSetName(field, "field");
    rt::rtGadgetSetName(reply, "reply");
    rt::rtGadgetSetName(print, "print");
    rt::rtGadgetSetName(logo, "logo");
    DisableCanvasButton(print, 1);
    constexpr int64_t kReturnShortcut = 700;
    rt::rtShortcutAdd(window_, 13, kReturnShortcut);
    rt::rtWindowActivate(window_);
    ASSERT_TRUE(settleUntil([&] { return rt::rtWindowActive() == window_; }));
    ASSERT_TRUE(drawn(window_));

    // Tab from the field: Reply, Save, and past the disabled Print and the picture to the field.
    rt::rtGadgetFocus(field);
    std::vector<int64_t> order;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rt::rtTestKey(window_, 9));
        order.push_back(rt::rtGadgetFocused(window_));
    }
    EXPECT_EQ(order, (std::vector<int64_t>{reply, save, field}));
    drain();

    // Space presses the focused button, Return too, and not the window's shortcut; Return in the
    // field is the shortcut's.
    rt::rtGadgetFocus(reply);
    ASSERT_TRUE(rt::rtTestKey(window_, ' '));
    rt::rtGadgetFocus(save);
    ASSERT_TRUE(rt::rtTestKey(window_, 13));
    std::vector<kvtest::SeenEvent> seen = drain();
    EXPECT_EQ(subTypesOf(seen, reply), std::vector<int>{rt::kEventLeftClick});
    EXPECT_EQ(subTypesOf(seen, save), std::vector<int>{rt::kEventLeftClick});
    EXPECT_EQ(countOf(seen, rt::kEventMenu), 0u);
    rt::rtGadgetFocus(field);
    ASSERT_TRUE(rt::rtTestKey(window_, 13));
    seen = drain();
    ASSERT_EQ(countOf(seen, rt::kEventMenu), 1u);
    EXPECT_EQ(seen[0].menuId, kReturnShortcut);

    // The accessible: a named push button with one action, which presses it; a disabled one
    // refuses it, and a plain picture offers none.
    EXPECT_EQ(rt::rtTestGadgetAccessible("reply"), "push button: Reply");
    EXPECT_EQ(rt::rtTestGadgetActions("reply"), std::vector<std::string>{"click"});
    EXPECT_TRUE(rt::rtTestGadgetDoAction("reply", 0));
    EXPECT_FALSE(rt::rtTestGadgetDoAction("reply", 1));
    EXPECT_FALSE(rt::rtTestGadgetDoAction("print", 0));
    EXPECT_TRUE(rt::rtTestGadgetActions("logo").empty());
    seen = drain();
    EXPECT_EQ(subTypesOf(seen, reply), std::vector<int>{rt::kEventLeftClick});
    EXPECT_TRUE(subTypesOf(seen, print).empty());

    // A click of the mouse presses the button and leaves the focus in the field.
    ASSERT_TRUE(rt::rtTestClick("reply"));
    EXPECT_EQ(subTypesOf(drain(), reply), std::vector<int>{rt::kEventLeftClick});
    EXPECT_EQ(rt::rtGadgetFocused(window_), field);

    // The focus mark: a white ring inside Reply's edge while it has the focus; the picture stays
    // the program's.
    const int64_t pictureBefore = rt::rtTestGadgetImage("reply");
    const int64_t without = rt::rtTestScreenshotImage(window_);
    ASSERT_TRUE(rt::rtTestKey(window_, 9));
    ASSERT_EQ(rt::rtGadgetFocused(window_), reply);
    const auto ringIsWhite = [](int64_t shot) {
        return (rt::rtImagePixel(shot, 10 + 3, 50 + 27) & 0xFFFFFF) == 0xFFFFFF;
    };
    int64_t with = 0;
    EXPECT_TRUE(settleUntil([&] {
        rt::rtImageFree(with);
        with = rt::rtTestScreenshotImage(window_);
        return ringIsWhite(with);
    }));
    EXPECT_FALSE(ringIsWhite(without));
    int changed = 0;
    for (int y = 50; y < 105; ++y)
        for (int x = 10; x < 110; ++x)
            changed += rt::rtImagePixel(with, x, y) != rt::rtImagePixel(without, x, y);
    EXPECT_GT(changed, 200);
    const int64_t pictureAfter = rt::rtTestGadgetImage("reply");
    EXPECT_TRUE(samePixels(pictureBefore, pictureAfter));
    kvtest::screenshot(window_, "canvas_buttons_focus");
    for (int64_t image : {pictureBefore, pictureAfter, without, with}) rt::rtImageFree(image);
}

TEST_F(CanvasButtons, PositionsAndSizesAtScaleOneAndTwo) {
    struct Case {
        float scale;
        int scaleFlag;
        int x, y, width, height, iconWidth;
    } cases[] = {
        {1.0f, 1, 10, 5, 100, 55, 24},
        {2.0f, 1, 20, 10, 200, 110, 48},
        // Scale flag 0: positions and sizes are pixels at any scale.
        {2.0f, 0, 10, 5, 100, 55, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " flag " << c.scaleFlag);
        SetDisplayScaleForTest(c.scale);
        SetCanvasButtonStyle("Lucida Grande", 12, 0, kWhite, -150, c.scaleFlag);
        DrawRoundedPanel(100, 55, kWhite, kBlue, kBlue, kBlue, kBlue, 4.0f, 0, c.scaleFlag);
        const int64_t g = CreateCanvasButton(-1, window_, "Open", 10, 5,
                                             rt::rtArtworkImage(-1, "button_save_light"));
        ASSERT_NE(g, 0);
        EXPECT_EQ(rt::rtGadgetPosX(g), c.x);
        EXPECT_EQ(rt::rtGadgetPosY(g), c.y);
        EXPECT_EQ(rt::rtGadgetBoxWidth(g), c.width);
        EXPECT_EQ(rt::rtGadgetBoxHeight(g), c.height);
        const CanvasButton& b = button(g);
        EXPECT_EQ(b.width, c.width);
        EXPECT_EQ(b.iconWidth, c.iconWidth);
        EXPECT_EQ(b.iconX, c.width / 2 - c.iconWidth / 2);
        rt::rtGadgetFree(g);
    }
}

TEST_F(CanvasButtons, ClosedWindowsLeaveTheOtherWindowsButtonsWhole) {
    readerStyle(100, 55);
    const int64_t mine = CreateCanvasButton(-1, window_, "Open", 10, 10, 0);
    const int64_t other = openWindow(600, 300, 100, "Other");
    ASSERT_NE(other, 0);
    const int64_t theirs =
        CreateCanvasButton(-1, other, "Save", 10, 10, rt::rtArtworkImage(-1, "button_save_light"));
    const int64_t third = openWindow(600, 300, 100, "Third");
    const int64_t gone = CreateCanvasButton(-1, third, "Print", 10, 10, 0);
    ASSERT_NE(theirs, 0);
    ASSERT_NE(gone, 0);
    const CanvasButton theirsBefore = button(theirs);
    const int64_t goneImage = button(gone).image;

    // Buttons of another window are not painted by this window's pass; a closed window's are
    // dropped by any pass, their pictures freed.
    rt::rtWindowClose(third);
    onScreen(other, 600);
    ASSERT_TRUE(pointAt(other, 50, 30));
    const int64_t before = canvasButtonPaintCount();
    HandleCanvasButtons(window_);
    EXPECT_EQ(canvasButtonPaintCount(), before);
    EXPECT_EQ(canvasButtonStyle.buttons.size(), 2u);
    EXPECT_FALSE(rt::rtImageIsValid(goneImage));

    // The same background pair: removing this window's buttons keeps it for the other window.
    const int64_t mineImage = button(mine).image;
    rt::rtWindowClose(window_);
    EXPECT_EQ(RemoveCanvasButton(window_), 0);
    ASSERT_EQ(canvasButtonStyle.buttons.size(), 1u);
    EXPECT_FALSE(rt::rtImageIsValid(mineImage));
    for (int64_t image :
         {theirsBefore.image, theirsBefore.normalImage, theirsBefore.hoverImage, theirsBefore.icon})
        EXPECT_TRUE(rt::rtImageIsValid(image));
    EXPECT_EQ(DrawCanvasButton(theirs, 1), 1);
    EXPECT_EQ(rt::rtImagePixel(theirsBefore.image, 4, 27), rt::rtColorRgba(44, 136, 225, 255));
    // ... and the style can still make buttons from it.
    ASSERT_TRUE(rt::rtGadgetListUse(other));
    EXPECT_NE(CreateCanvasButton(-1, other, "More", 120, 10, 0), 0);

    // The other window's end frees everything but the style's pair, which the next pair replaces.
    rt::rtWindowClose(other);
    RemoveCanvasButton(other);
    EXPECT_TRUE(canvasButtonStyle.buttons.empty());
    EXPECT_FALSE(rt::rtImageIsValid(theirsBefore.icon));
    EXPECT_TRUE(rt::rtImageIsValid(theirsBefore.normalImage));
    readerStyle(30, 30);
    EXPECT_FALSE(rt::rtImageIsValid(theirsBefore.normalImage));
    EXPECT_FALSE(rt::rtImageIsValid(theirsBefore.hoverImage));
}

TEST_F(CanvasButtons, WithoutABackgroundPairNothingIsCreated) {
    SetCanvasButtonStyle("Lucida Grande", 12, 0, kWhite, -150, 1);
    EXPECT_EQ(CreateCanvasButton(-1, window_, "Open", 10, 10, 0), 0);
    EXPECT_EQ(CreateCanvasButtonFixed(58, window_, "Open", 10, 10, 0), 0);
    EXPECT_FALSE(rt::rtGadgetIsValid(58));
    EXPECT_TRUE(canvasButtonStyle.buttons.empty());
    // Unknown gadgets: nothing happens.
    EXPECT_EQ(DrawCanvasButton(58, 0), 0);
    EXPECT_EQ(DisableCanvasButton(58, 1), 0);
    EXPECT_EQ(setLinkGadgetHidden(58, 1), 0);
    EXPECT_EQ(RemoveCanvasButton(window_), 0);
}

TEST_F(CanvasButtons, MaxTextWidthOfCaptionsJoinedByBars) {
    EXPECT_EQ(MaxTextWidth("Open|Save"), 0);  // no font name yet
    SetCanvasButtonStyle("DejaVu Sans", 13, 0, kWhite, -150, 1);
    const int64_t font = rt::rtFontLoad(-1, "DejaVu Sans", 13);
    const int64_t scratch = rt::rtImageCreate(-1, 10, 10);
    ASSERT_TRUE(rt::rtPaintStart(rt::rtImageDrawTarget(scratch)));
    rt::rtPaintSetFont(font);
    const int open = rt::rtPaintTextWidth("Open");
    const int settings = rt::rtPaintTextWidth("Settings");
    rt::rtPaintStop();
    rt::rtImageFree(scratch);
    rt::rtFontFree(font);
    ASSERT_GT(settings, open);
    EXPECT_EQ(MaxTextWidth("Open|Settings"), settings + 9);
    EXPECT_EQ(MaxTextWidth("Settings|Open"), settings + 9);
    EXPECT_EQ(MaxTextWidth(""), 9);
    // Parts after the first empty one are not measured.
    EXPECT_EQ(MaxTextWidth("Open||Settings"), open + 9);
}

TEST(WrapTextToWidth, OnAnImageInTheDrawingFont) {
    const int64_t image = rt::rtImageCreateFilled(-1, 200, 200, rt::rtColorRgba(0, 0, 128, 255));
    const int64_t font = rt::rtFontLoad(-1, "DejaVu Sans", 13);
    ASSERT_TRUE(rt::rtPaintStart(rt::rtImageDrawTarget(image)));
    rt::rtPaintSetFont(font);
    const int lineHeight = rt::rtPaintTextHeight("gH#|");
    const int oneLine = rt::rtPaintTextWidth("Please open the attached request");
    const int end = WrapTextToWidth(10, 10, "Please open the attached request", oneLine / 2 + 5,
                                    0xFFFFFFFF, 0xFF000000);
    EXPECT_EQ(rt::rtPaintGetMode(), rt::kPaintTransparent);
    rt::rtPaintStop();
    rt::rtFontFree(font);
    EXPECT_EQ(end, 10 + 2 * lineHeight);
    // White text on both lines, and nothing below them.
    auto whiteIn = [&](int top, int bottom) {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 200; ++x)
                if (rt::rtImagePixel(image, x, y) == 0xFFFFFFFFu) ++count;
        return count;
    };
    EXPECT_GT(whiteIn(10, 10 + lineHeight), 20);
    EXPECT_GT(whiteIn(10 + lineHeight, 10 + 2 * lineHeight), 20);
    EXPECT_EQ(whiteIn(12 + 2 * lineHeight, 200), 0);
    rt::rtImageFree(image);
}

TEST_F(CanvasButtons, ScreenshotOfEveryState) {
    // A tool bar as the reading window makes it (icon above the caption, equal widths), a row of
    // icon-left buttons, two small icon-only buttons and a wrapped text.
    SetCanvasButtonStyle("Lucida Grande", 12, 0, kWhite, -150, 1);
    const int width = std::max(MaxTextWidth("Reply|Save|Print|Settings") + 4, 82);
    DrawRoundedPanel(width, 55, kWhite, kBlue, kBlue, kBlue, kBlue, 4.0f, 0, 1);
    const char* captions[] = {"Reply", "Save", "Print", "Settings"};
    const char* icons[] = {"button_reply_light", "button_save_light", "button_print_light",
                           "button_settings_light"};
    int64_t bar[4];
    for (int i = 0; i < 4; ++i)
        bar[i] = CreateCanvasButton(-1, window_, captions[i], 7 + i * width, 5,
                                    rt::rtArtworkImage(-1, icons[i]));
    DrawRoundedPanel(150, 34, kWhite, 0xFF4EA5F5, 0xFF248AF0, 0xFF106AC8, 0xFF106AC8, 6.0f, 1, 1);
    const int64_t fixed = CreateCanvasButtonFixed(
        -1, window_, "Attach files", 7, 80, rt::rtArtworkImage(-1, "button_attachment_light"));
    const int64_t fixedOff = CreateCanvasButtonFixed(-1, window_, "Help", 167, 80,
                                                     rt::rtArtworkImage(-1, "button_help_light"));
    DrawRoundedPanel(30, 30, kWhite, kBlue, kBlue, kBlue, kBlue, 4.0f, 0, 1);
    const int64_t small = CreateCanvasButton(-1, window_, "", 330, 82,
                                             rt::rtArtworkImage(-1, "button_contacts_light"));
    const int64_t smallOff = CreateCanvasButton(-1, window_, "", 370, 82,
                                                rt::rtArtworkImage(-1, "button_contacts_light"));
    for (int64_t g : {bar[0], bar[1], bar[2], bar[3], fixed, fixedOff, small, smallOff})
        ASSERT_NE(g, 0);
    DisableCanvasButton(bar[2], 1);
    DisableCanvasButton(fixedOff, 1);
    DisableCanvasButton(smallOff, 1);
    // Below them a text wrapped into a blue band, as the payment-request window draws its own.
    const int64_t band = rt::rtImageCreateFilled(-1, 440, 80, kBlue);
    const int64_t font = rt::rtFontLoad(-1, "Lucida Grande", 13);
    ASSERT_TRUE(rt::rtPaintStart(rt::rtImageDrawTarget(band)));
    rt::rtPaintSetFont(font);
    WrapTextToWidth(10, 8,
                    "You have received a payment request. Display it, print it or save a copy; "
                    "the settings and the portal are at the left of the window.",
                    420, kWhite, 0xFF7A3A0A);
    rt::rtPaintStop();
    rt::rtFontFree(font);
    ASSERT_NE(rt::rtGadgetCreateImage(-1, 10, 128, 440, 80, band), 0);
    // "Save" under the pointer.
    ASSERT_TRUE(pointAt(window_, 7 + width + width / 2, 30));
    HandleCanvasButtons(window_);
    EXPECT_EQ(hoveredCanvasButton, bar[1]);
    settleUntil([&] { return rt::rtWindowIsVisible(window_); });
    kvtest::screenshot(window_, "canvas_buttons");
}

}  // namespace
}  // namespace kv::client
