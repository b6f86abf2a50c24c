// Windows: geometry, limits, state, input blocking, close box and numbering.
#include <thread>

#include "gui_fixture.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"

using namespace rt;

namespace {

constexpr int kFlags = kWindowSizeGadget | kWindowSystemMenu | kWindowTitleBar;

class WindowTest : public kvtest::GuiTest {
  protected:
    // Moves the window to (x, y) and waits until the window manager has it there: the server and
    // the manager take requests in order, so by then every request sent before has been handled
    // too. What a request did not change is then known to stay unchanged.
    static bool movedTo(int64_t w, int x, int y) {
        rtWindowResize(w, x, y, kGuiKeep, kGuiKeep);
        return settleUntil([&] { return rtWindowPosX(w) == x && rtWindowPosY(w) == y; });
    }
};

TEST_F(WindowTest, OpensWithInnerSizeAndMovesAndResizesOnRequest) {
    int64_t w = rtWindowOpen(-1, 40, 50, 300, 200, "first", kFlags);
    ASSERT_GE(w, kGuiHandleBase);
    settleUntil([&] { return rtWindowInnerWidth(w) == 300 && rtWindowPosX(w) == 40; });
    EXPECT_EQ(rtWindowInnerWidth(w), 300);
    EXPECT_EQ(rtWindowInnerHeight(w), 200);
    EXPECT_EQ(rtWindowGetTitle(w), "first");

    rtWindowResize(w, 120, 130, 420, 260);
    kvtest::SeenEvent size = waitFor(kEventSizeWindow);
    EXPECT_EQ(size.window, w);
    settleUntil([&] { return rtWindowInnerHeight(w) == 260 && rtWindowPosY(w) == 130; });
    EXPECT_EQ(rtWindowInnerWidth(w), 420);
    EXPECT_EQ(rtWindowInnerHeight(w), 260);
    EXPECT_EQ(rtWindowPosX(w), 120);
    EXPECT_EQ(rtWindowPosY(w), 130);

    // The keep value changes only the others.
    rtWindowResize(w, kGuiKeep, kGuiKeep, kGuiKeep, 240);
    settleUntil([&] { return rtWindowInnerHeight(w) == 240; });
    EXPECT_EQ(rtWindowInnerWidth(w), 420);
    EXPECT_EQ(rtWindowInnerHeight(w), 240);
}

TEST_F(WindowTest, SizeLimitsGrowTheWindowAndRefuseSmallerSizes) {
    int64_t w = rtWindowOpen(-1, 10, 10, 300, 200, "limits", kFlags);
    ASSERT_TRUE(drawn(w));
    rtWindowSizeLimits(w, 350, 220, kGuiKeep, kGuiKeep);
    // The size asked for reads back at once; wait until the window is drawn at it, so that no
    // allocation of the old size can still arrive and be read below.
    settleUntil([&] {
        const int64_t shot = rtTestScreenshotImage(w);
        const bool grown = rtImagePixelWidth(shot) == 350 && rtImagePixelHeight(shot) == 220;
        rtImageFree(shot);
        return grown;
    });
    EXPECT_EQ(rtWindowInnerWidth(w), 350);
    EXPECT_EQ(rtWindowInnerHeight(w), 220);

    rtWindowResize(w, kGuiKeep, kGuiKeep, 100, 100);
    ASSERT_TRUE(movedTo(w, 30, 30));
    EXPECT_EQ(rtWindowInnerWidth(w), 350);
    EXPECT_EQ(rtWindowInnerHeight(w), 220);

    rtWindowSizeLimits(w, kGuiKeep, kGuiKeep, 400, 300);
    rtWindowResize(w, kGuiKeep, kGuiKeep, 900, 900);
    settleUntil([&] { return rtWindowInnerWidth(w) == 400 && rtWindowInnerHeight(w) == 300; });
    EXPECT_EQ(rtWindowInnerWidth(w), 400);
    EXPECT_EQ(rtWindowInnerHeight(w), 300);
}

TEST_F(WindowTest, FixedSizeWindowKeepsItsInnerSizeWithGadgetsBeyondIt) {
    int64_t w = rtWindowOpen(-1, 10, 10, 200, 100, "fixed", kWindowSystemMenu | kWindowTitleBar);
    // A gadget reaching past the edges must not widen the window.
    rtGadgetCreateText(-1, 150, 80, 300, 60, "wide");
    ASSERT_TRUE(drawn(w));
    ASSERT_TRUE(movedTo(w, 30, 30));
    EXPECT_EQ(rtWindowInnerWidth(w), 200);
    EXPECT_EQ(rtWindowInnerHeight(w), 100);
    rtWindowResize(w, kGuiKeep, kGuiKeep, 250, 120);
    settleUntil([&] { return rtWindowInnerWidth(w) == 250 && rtWindowInnerHeight(w) == 120; });
    EXPECT_EQ(rtWindowInnerWidth(w), 250);
    EXPECT_EQ(rtWindowInnerHeight(w), 120);
}

TEST_F(WindowTest, MenuBarKeepsTheInnerSize) {
    int64_t w = rtWindowOpen(-1, 10, 10, 320, 200, "menu", kFlags);
    ASSERT_TRUE(drawn(w));
    int64_t bar = rtMenuCreateBar(-1, w);
    ASSERT_NE(bar, 0);
    rtMenuAddTitle(bar, "File");
    rtMenuAddItem(bar, 5, "Open");
    // The window grows by the bar: its content is taller than the unchanged gadget area.
    int outerHeight = 0;
    settleUntil([&] {
        int64_t shot = rtTestScreenshotImage(w);
        outerHeight = rtImagePixelHeight(shot);
        rtImageFree(shot);
        return outerHeight > 200 && rtWindowInnerHeight(w) == 200;
    });
    EXPECT_GT(outerHeight, 200);
    EXPECT_EQ(rtWindowInnerWidth(w), 320);
    EXPECT_EQ(rtWindowInnerHeight(w), 200);
}

TEST_F(WindowTest, StateFollowsTheWindowManager) {
    int64_t w = rtWindowOpen(-1, 10, 10, 300, 200, "state",
                             kFlags | kWindowMaximizeGadget | kWindowMinimizeGadget);
    ASSERT_TRUE(drawn(w));
    EXPECT_EQ(rtWindowGetState(w), kWindowNormal);
    rtWindowSetState(w, kWindowMaximize);
    settleUntil([&] { return rtWindowGetState(w) == kWindowMaximize; });
    EXPECT_EQ(rtWindowGetState(w), kWindowMaximize);
    rtWindowSetState(w, kWindowNormal);
    settleUntil([&] { return rtWindowGetState(w) == kWindowNormal; });
    EXPECT_EQ(rtWindowGetState(w), kWindowNormal);
    rtWindowSetState(w, kWindowMinimize);
    EXPECT_EQ(waitFor(kEventMinimizeWindow).window, w);
    EXPECT_EQ(rtWindowGetState(w), kWindowMinimize);
}

TEST_F(WindowTest, CloseBoxOnlyReportsAndDisabledInputIgnoresIt) {
    int64_t w = rtWindowOpen(-1, 10, 10, 200, 100, "close", kFlags);
    ASSERT_TRUE(drawn(w));
    ASSERT_TRUE(rtTestCloseBox(w));
    kvtest::SeenEvent close = waitFor(kEventCloseWindow);
    EXPECT_EQ(close.window, w);
    EXPECT_TRUE(rtWindowIsValid(w));  // the program decides

    rtWindowDisableInput(w, 1);
    ASSERT_TRUE(rtTestCloseBox(w));
    EXPECT_EQ(countOf(drain(), kEventCloseWindow), 0u);
    rtWindowDisableInput(w, 0);
    ASSERT_TRUE(rtTestCloseBox(w));
    EXPECT_EQ(waitFor(kEventCloseWindow).window, w);
}

TEST_F(WindowTest, DisabledInputBlocksGadgetsButKeepsShortcuts) {
    int64_t w = rtWindowOpen(-1, 10, 10, 300, 200, "blocked", kFlags);
    int64_t button = rtGadgetCreateButton(-1, 10, 10, 100, 25, "Press");
    rtGadgetSetName(button, "press");
    rtShortcutAdd(w, 27, 777);
    ASSERT_TRUE(drawn(w));
    rtWindowDisableInput(w, 1);
    EXPECT_TRUE(rtWindowInputDisabled(w));
    EXPECT_FALSE(rtTestClick("press"));
    EXPECT_FALSE(rtGadgetIsDisabled(button));  // not greyed
    ASSERT_TRUE(rtTestKey(w, 27));
    kvtest::SeenEvent menu = waitFor(kEventMenu);
    EXPECT_EQ(menu.menuId, 777);
    EXPECT_EQ(menu.window, w);
    rtWindowDisableInput(w, 0);
    EXPECT_TRUE(rtTestClick("press"));
    EXPECT_EQ(waitFor(kEventGadget).object, button);
}

TEST_F(WindowTest, RealClicksThroughTheServerAreBlockedWhileInputIsDisabled) {
    int64_t w = rtWindowOpen(-1, 60, 60, 300, 200, "real clicks", kFlags);
    int64_t button = rtGadgetCreateButton(-1, 20, 20, 120, 30, "Press");
    rtWindowActivate(w);
    settleUntil([&] { return rtWindowPosX(w) == 60 && rtWindowPosY(w) == 60; });
    ASSERT_TRUE(drawn(w));
    ASSERT_TRUE(rtTestPointerClick(w, 80, 35));
    kvtest::SeenEvent click = waitFor(kEventGadget);
    EXPECT_EQ(click.object, button);
    EXPECT_EQ(click.subType, kEventLeftClick);

    rtWindowDisableInput(w, 1);
    ASSERT_TRUE(drawn(w));
    ASSERT_TRUE(rtTestPointerClick(w, 80, 35));
    // Asking the server where the pointer is returns after the events of the click reached us.
    EXPECT_EQ(rtWindowMouseX(w), 80);
    EXPECT_EQ(countOf(drain(), kEventGadget), 0u);
    rtWindowDisableInput(w, 0);
    ASSERT_TRUE(drawn(w));
    ASSERT_TRUE(rtTestPointerClick(w, 80, 35));
    EXPECT_EQ(waitFor(kEventGadget).object, button);
}

TEST_F(WindowTest, NumbersAndHandlesAddressTheSameWindowAndAreNotReused) {
    int64_t h0 = rtWindowOpen(0, 10, 10, 100, 80, "zero", kFlags);
    ASSERT_GE(h0, kGuiHandleBase);
    EXPECT_TRUE(rtWindowIsValid(0));
    EXPECT_EQ(rtWindowNative(0), h0);
    rtWindowSetTitle(h0, "by handle");
    EXPECT_EQ(rtWindowGetTitle(0), "by handle");
    int64_t g = rtGadgetCreateButton(3, 1, 1, 50, 20, "b");
    ASSERT_NE(g, 0);

    // Opening number 0 again replaces the window, its gadgets go with it.
    int64_t again = rtWindowOpen(0, 10, 10, 100, 80, "zero again", kFlags);
    EXPECT_NE(again, h0);
    EXPECT_FALSE(rtWindowIsValid(h0));
    EXPECT_FALSE(rtGadgetIsValid(3));
    EXPECT_FALSE(rtGadgetIsValid(g));
    EXPECT_EQ(rtWindowGetTitle(0), "zero again");

    int64_t free1 = rtWindowOpen(-1, 0, 0, 50, 50, "a", kFlags);
    rtWindowClose(free1);
    int64_t free2 = rtWindowOpen(-1, 0, 0, 50, 50, "b", kFlags);
    EXPECT_NE(free1, free2);
    EXPECT_FALSE(rtWindowIsValid(free1));
    EXPECT_EQ(rtWindowClose(free1), 77);
}

// Drawn: only once the window is on screen with a frame painted, again not once it is hidden
// until it is shown and painted again; never for a window that is not one.
TEST_F(WindowTest, DrawnOnceOnScreenAndPaintedNotWhileHidden) {
    const int64_t w = rtWindowOpen(-1, 20, 20, 120, 90, "drawn", kFlags | kWindowInvisible);
    ASSERT_NE(w, 0);
    // A window shown after it is drawn first: by then the hidden one would have been too.
    const int64_t shown = rtWindowOpen(-1, 200, 20, 120, 90, "shown", kFlags);
    EXPECT_TRUE(settleUntil([&] { return rtWindowIsDrawn(shown); }));
    EXPECT_FALSE(rtWindowIsDrawn(w));
    rtWindowHide(w, 0);
    EXPECT_TRUE(settleUntil([&] { return rtWindowIsDrawn(w); }));
    rtWindowHide(w, 1);
    EXPECT_FALSE(rtWindowIsDrawn(w));
    rtWindowHide(w, 0);
    EXPECT_TRUE(settleUntil([&] { return rtWindowIsDrawn(w); }));
    rtWindowClose(w);
    EXPECT_FALSE(rtWindowIsDrawn(w));
    EXPECT_FALSE(rtWindowIsDrawn(0));
}

TEST_F(WindowTest, ActiveWindowAndColours) {
    int64_t a = rtWindowOpen(-1, 10, 10, 100, 80, "a", kFlags);
    int64_t b = rtWindowOpen(-1, 200, 10, 100, 80, "b", kFlags);
    rtWindowActivate(a);
    EXPECT_EQ(rtWindowActive(), a);
    rtWindowActivate(b);
    EXPECT_EQ(rtWindowActive(), b);
    rtWindowClose(b);
    EXPECT_NE(rtWindowActive(), b);

    EXPECT_GE(rtWindowGetColor(a), 0);
    rtWindowSetColor(a, 0xFF00FF00u);
    EXPECT_EQ(rtWindowGetColor(a), 0x00FF00);
    EXPECT_EQ(rtWindowGetColor(b), -1);
}

TEST_F(WindowTest, MousePositionIsRelativeToTheGadgetAreaAndMinusOneOutside) {
    int64_t w = rtWindowOpen(-1, 100, 100, 200, 150, "mouse", kFlags);
    // Framed, placed and shown by the window manager: a window it has yet to take in is moved
    // under the pointer when it does.
    settleUntil([&] { return rtWindowPosX(w) == 100 && rtWindowPosY(w) == 100; });
    ASSERT_TRUE(drawn(w));
    // The pointer is placed relative to where the window is now and read back in the same round,
    // both from the server, so that each round judges one placement of the window.
    int x = 0, y = 0;
    settleUntil([&] {
        rtTestMovePointer(w, 30, 40);
        x = rtWindowMouseX(w);
        y = rtWindowMouseY(w);
        return x == 30 && y == 40;
    });
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    settleUntil([&] {
        rtTestMovePointer(w, 500, 40);
        x = rtWindowMouseX(w);
        y = rtWindowMouseY(w);
        return x == -1 && y == -1;
    });
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
}

TEST_F(WindowTest, OffTheWindowsThreadEverythingIsRefused) {
    int64_t opened = -1;
    std::thread([&] { opened = rtWindowOpen(-1, 0, 0, 100, 100, "worker", kFlags); }).join();
    EXPECT_EQ(opened, 0);
}

}  // namespace
