// Menus, the application menu and keyboard shortcuts: all arrive as menu events.
#include "platform/gui/menus.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "gui_fixture.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/windows.h"

// After the test framework: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>

using namespace rt;

namespace {

class MenuTest : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (IsSkipped()) return;
        window = rtWindowOpen(-1, 20, 20, 400, 300, "menus",
                              kWindowSystemMenu | kWindowTitleBar | kWindowSizeGadget);
        field = rtGadgetCreateString(-1, 10, 10, 200, 22, "");
        rtGadgetSetName(field, "field");
        rtWindowActivate(window);
        ASSERT_TRUE(drawn(window));
    }
    int64_t window = 0, field = 0;
};

// Another program holds the pointer and keyboard (as a window manager does for a moment while it
// handles a window): a menu opened meanwhile still opens once they are free again, and one opened
// while they stay held does not hang the program.
TEST_F(MenuTest, PopupOpensOnceAnotherProgramLetsThePointerGo) {
    const int64_t popup = rtMenuCreatePopup(-1);
    ASSERT_NE(popup, 0);
    rtMenuAddItem(popup, 1, "Reply all");
    for (const int heldMs : {300, 5000}) {
        SCOPED_TRACE(heldMs);
        std::atomic<int> holder{0};  // 1 holding, -1 no connection or no grab
        std::atomic<bool> release{false};
        std::thread other([&] {
            // A connection of its own is another client of the X server.
            Display* display = XOpenDisplay(nullptr);
            if (display == nullptr) {
                holder = -1;
                return;
            }
            const Window root = DefaultRootWindow(display);
            const bool grabbed =
                XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                             None, None, CurrentTime) == GrabSuccess &&
                XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                    GrabSuccess;
            XSync(display, False);
            holder = grabbed ? 1 : -1;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(heldMs);
            while (!release && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            XUngrabKeyboard(display, CurrentTime);
            XUngrabPointer(display, CurrentTime);
            XCloseDisplay(display);
        });
        while (holder == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rtMenuShowPopup(popup, rtWindowNative(window));
        const bool shown = rtTestPopupShown(popup);
        release = true;
        other.join();
        ASSERT_EQ(holder, 1) << "the second connection could not hold the pointer and keyboard";
        if (heldMs < 1000) {
            EXPECT_TRUE(shown) << "the menu gave up while the pointer was held for a moment";
            rtTestDismissPopup(popup);
            EXPECT_TRUE(settleUntil([&] { return !rtTestPopupShown(popup); }));
        } else {
            EXPECT_FALSE(shown) << "the pointer was never free";
        }
    }
    rtMenuFree(popup);
}

TEST_F(MenuTest, ShortcutsArriveAsMenuEventsBeforeTheFocusedGadget) {
    rtShortcutAdd(window, 27, 777);
    rtShortcutAdd(window, 13, 778);
    rtShortcutAdd(window, kShortcutCommand | 's', 2);  // Command-S is Control-S here
    rtShortcutAdd(window, kShortcutControl | 'c', 3);
    rtShortcutAdd(window, 9, 9883);
    rtGadgetFocus(field);
    struct Case {
        int key;
        int64_t id;
    } cases[] = {{27, 777},
                 {13, 778},
                 {kShortcutControl | 's', 2},
                 {kShortcutControl | 'C', 3},
                 {9, 9883},
                 {kShortcutControl | 'q', kMenuQuit}};
    for (const Case& c : cases) {
        ASSERT_TRUE(rtTestKey(window, c.key));
        kvtest::SeenEvent e = waitFor(kEventMenu);
        EXPECT_EQ(e.menuId, c.id) << "key " << c.key;
        EXPECT_EQ(e.window, window);
    }
    EXPECT_EQ(rtGadgetFocused(window), field);  // Tab did not move the focus

    rtShortcutRemove(window, 27);
    ASSERT_TRUE(rtTestKey(window, 27));
    EXPECT_EQ(countOf(drain(), kEventMenu), 0u);
}

TEST_F(MenuTest, UnboundKeysReachTheFocusedField) {
    rtGadgetFocus(field);
    ASSERT_TRUE(rtTestKey(window, 'x'));
    settleUntil([&] { return rtGadgetGetText(field) == "x"; });
    EXPECT_EQ(rtGadgetGetText(field), "x");
    rtWindowDisableInput(window, 1);
    ASSERT_TRUE(rtTestKey(window, 'y'));
    drain();  // the key is handled at once; anything it left pending is handled here
    EXPECT_EQ(rtGadgetGetText(field), "x");
}

TEST_F(MenuTest, PopupMenuShowsAtTheMouseAndReportsTheChoice) {
    int64_t popup = rtMenuCreatePopup(-1);
    ASSERT_NE(popup, 0);
    rtMenuAddItem(popup, kMenuAbout, "About App");
    rtMenuAddItem(popup, kMenuPreferences, " Preferences");
    rtMenuAddItem(popup, 0, "Reply creator");
    rtMenuAddItem(popup, 1, "Reply all");
    // The application entries are bound, not shown in the pop-up.
    EXPECT_EQ(rtMenuItemCount(popup), 2);
    EXPECT_EQ(rtMenuItemText(popup, 1), "Reply all");

    rtTestMovePointer(window, 50, 60);
    rtMenuShowPopup(popup, rtWindowNative(window));
    EXPECT_TRUE(settleUntil([&] { return rtTestPopupShown(popup); }));
    ASSERT_TRUE(rtTestChooseMenuItem(popup, 1));
    kvtest::SeenEvent e = waitFor(kEventMenu);
    EXPECT_EQ(e.menuId, 1);
    EXPECT_EQ(e.window, window);
    EXPECT_TRUE(settleUntil([&] { return !rtTestPopupShown(popup); }));

    ASSERT_TRUE(rtTestChooseMenuItem(popup, kMenuAbout));
    EXPECT_EQ(waitFor(kEventMenu).menuId, kMenuAbout);
    ASSERT_TRUE(rtTestChooseMenuItem(popup, kMenuQuit));
    EXPECT_EQ(waitFor(kEventMenu).menuId, kMenuQuit);
}

// A menu that a button opens: the button pressed by a key or by an assistive technology, it opens
// below the button with its first item selected, wherever the pointer is; pressed by the mouse,
// at the pointer with nothing selected. Either way it is named as the button, and the item chosen
// arrives.
TEST_F(MenuTest, PopupOfAButtonOpensAtTheButtonUnlessTheMouseOpenedIt) {
    const int64_t popup = rtMenuCreatePopup(-1);
    ASSERT_NE(popup, 0);
    rtMenuAddItem(popup, 5, "Répondre – 回复");
    rtMenuAddItem(popup, 6, "Reply all");
    const int bx = 150, by = 200, bw = 90, bh = 40;
    const int64_t button = rtGadgetCreateImage(-1, bx, by, bw, bh, 0, kImageButton);
    rtGadgetSetName(button, "reply");
    rtGadgetSetAccessibleName(button, "Antworten mit kessvo");
    ASSERT_TRUE(drawn(window));
    drain();
    // The button's click once it arrives, as the program's loop takes it.
    auto clicked = [&] { return gadgetEventCame(button, kEventLeftClick); };
    auto shown = [&] { return rtTestPopupMenu(window); };

    enum Way { SpaceKey, AssistiveTool, Mouse };
    for (const Way way : {SpaceKey, AssistiveTool, Mouse}) {
        SCOPED_TRACE(way);
        // The pointer away from the button (the keys' menu must not follow it).
        ASSERT_TRUE(rtTestMovePointer(window, 30, 250));
        switch (way) {
            case SpaceKey:
                rtWindowActivate(window);
                rtGadgetFocus(button);
                ASSERT_TRUE(settleUntil([&] { return rtGadgetFocused(window) == button; }));
                ASSERT_TRUE(rtTestKeyboardType(" "));
                break;
            case AssistiveTool:
                ASSERT_TRUE(rtTestGadgetDoAction("reply", 0));
                break;
            case Mouse:
                ASSERT_TRUE(rtTestPointerClick(window, bx + 20, by + 10));
                break;
        }
        ASSERT_TRUE(clicked());
        rtMenuShowPopup(popup, rtWindowNative(window), button);
        ASSERT_TRUE(settleUntil([&] { return shown().shown; }));
        const PopupMenuShown menu = shown();
        EXPECT_EQ(menu.accessible, "menu: Antworten mit kessvo");
        if (way == Mouse) {
            EXPECT_LE(std::abs(menu.x - (bx + 20)), 2) << menu.x;
            EXPECT_LE(std::abs(menu.y - (by + 10)), 2) << menu.y;
            EXPECT_EQ(menu.selected, "");
        } else {
            EXPECT_LE(std::abs(menu.x - bx), 2) << menu.x;
            EXPECT_LE(std::abs(menu.y - (by + bh)), 2) << menu.y;
            EXPECT_EQ(menu.selected, "Répondre – 回复");
        }
        ASSERT_TRUE(rtTestChooseMenuItem(popup, 6));
        kvtest::SeenEvent e = waitFor(kEventMenu);
        EXPECT_EQ(e.menuId, 6);
        EXPECT_EQ(e.window, window);
        EXPECT_TRUE(settleUntil([&] { return !shown().shown; }));
    }
    rtMenuFree(popup);
}

// The menu of a list's row: asked for by a key (the Menu key, Shift+F10), it opens below the
// current row with its first item selected, wherever the pointer is, and not at all without a
// current row; asked for by a right click, at the pointer. It is not named after the list.
TEST_F(MenuTest, PopupOfAListRowOpensAtTheCurrentRowUnlessTheMouseOpenedIt) {
    const int64_t popup = rtMenuCreatePopup(-1);
    ASSERT_NE(popup, 0);
    rtMenuAddItem(popup, 7, "Retirer – 移除");
    rtMenuAddItem(popup, 8, "Open");
    const int lx = 20, ly = 60, lw = 300, lh = 200;
    const int64_t list = rtGadgetCreateListIcon(-1, lx, ly, lw, lh, "File name", 200, 0);
    rtGadgetSetName(list, "files");
    for (const char* row : {"a.pdf", "б.txt", "完.doc"}) rtGadgetAddItem(list, -1, row);
    ASSERT_TRUE(drawn(window));
    rtGadgetFocus(list);
    ASSERT_TRUE(settleUntil([&] { return rtGadgetFocused(window) == list; }));
    auto asked = [&] { return gadgetEventCame(list, kEventRightClick); };
    auto shown = [&] { return rtTestPopupMenu(window); };
    auto choose = [&] {
        ASSERT_TRUE(rtTestChooseMenuItem(popup, 8));
        EXPECT_EQ(waitFor(kEventMenu).menuId, 8);
        EXPECT_TRUE(settleUntil([&] { return !shown().shown; }));
    };
    int rowTop[2] = {0, 0};
    const int keys[] = {kTestKeyMenu, kTestKeyF10 | kShortcutShift};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(rtTestMovePointer(window, 380, 280));
        rtGadgetSetState(list, 2 * i);  // the first row, then the last
        drain();
        ASSERT_TRUE(rtTestKey(window, keys[i]));
        ASSERT_TRUE(asked());
        rtMenuShowPopup(popup, rtWindowNative(window), list);
        ASSERT_TRUE(settleUntil([&] { return shown().shown; }));
        const PopupMenuShown menu = shown();
        EXPECT_EQ(menu.selected, "Retirer – 移除");
        EXPECT_EQ(menu.accessible, "menu: ");
        EXPECT_GE(menu.x, lx);
        EXPECT_LT(menu.x, lx + 20);
        rowTop[i] = menu.y;
        EXPECT_GT(menu.y, ly);
        EXPECT_LT(menu.y, ly + lh);
        choose();
    }
    // Two rows further down, the menu is two rows lower (the header row above them all).
    EXPECT_GT(rowTop[1], rowTop[0] + 20) << rowTop[0];
    // By the mouse, at the pointer.
    ASSERT_TRUE(rtTestMovePointer(window, 200, 120));
    ASSERT_TRUE(rtTestRightClick("files", 1));
    ASSERT_TRUE(asked());
    rtMenuShowPopup(popup, rtWindowNative(window), list);
    ASSERT_TRUE(settleUntil([&] { return shown().shown; }));
    EXPECT_LE(std::abs(shown().x - 200), 2) << shown().x;
    EXPECT_LE(std::abs(shown().y - 120), 2) << shown().y;
    EXPECT_EQ(shown().selected, "");
    choose();
    // Without a current row, a key opens no menu.
    rtGadgetSetState(list, -1);
    drain();
    ASSERT_TRUE(rtTestKey(window, kTestKeyMenu));
    ASSERT_TRUE(asked());
    rtMenuShowPopup(popup, rtWindowNative(window), list);
    EXPECT_FALSE(shown().shown);
    rtMenuFree(popup);
}

TEST_F(MenuTest, MenuBarItemsAndApplicationEntries) {
    int64_t bar = rtMenuCreateBar(-1, window);
    rtMenuAddTitle(bar, "");
    rtMenuAddItem(bar, kMenuAbout, "About App");
    rtMenuAddItem(bar, kMenuPreferences, " Preferences");
    rtMenuAddTitle(bar, "File");
    rtMenuAddItem(bar, 10, "Save");
    rtMenuAddItem(bar, 0, "");
    rtMenuAddItem(bar, 11, "Close");
    EXPECT_EQ(rtMenuItemCount(bar), 3);
    ASSERT_TRUE(rtTestChooseMenuItem(bar, 11));
    EXPECT_EQ(waitFor(kEventMenu).menuId, 11);
    ASSERT_TRUE(rtTestChooseMenuItem(bar, kMenuPreferences));
    EXPECT_EQ(waitFor(kEventMenu).menuId, kMenuPreferences);
    rtMenuDisableItem(bar, 10, 1);
    EXPECT_FALSE(rtTestChooseMenuItem(bar, 10));

    // Closing the window takes its menus.
    rtWindowClose(window);
    EXPECT_FALSE(rtMenuIsValid(bar));
}

// The application entries read what the program set for its interface's language, whatever
// text binds them; without labels set, the binding texts (leading blanks dropped) and "Quit".
TEST_F(MenuTest, ApplicationEntriesReadTheLabelsSet) {
    const struct {
        const char* about;
        const char* preferences;
        const char* quit;
        std::vector<std::string> shown;
    } cases[] = {
        {"", "", "", {"About App", "Preferences", "Quit"}},
        {"À propos du client kessvo",
         "Préférences…",
         "Quitter",
         {"À propos du client kessvo", "Préférences…", "Quitter"}},
        {"关于 kessvo 客户端", "首选项…", "退出", {"关于 kessvo 客户端", "首选项…", "退出"}},
        {"Über\xff", "Настройки", "", {"Über\xef\xbf\xbd", "Настройки", "Quit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.about);
        const int64_t other = rtWindowOpen(-1, 40, 40, 200, 100, "labels", kWindowTitleBar);
        rtMenuSetApplicationLabels(c.about, c.preferences, c.quit);
        const int64_t bar = rtMenuCreateBar(-1, other);
        rtMenuAddTitle(bar, "");
        rtMenuAddItem(bar, kMenuAbout, "About App");
        rtMenuAddItem(bar, kMenuPreferences, " Preferences");
        EXPECT_EQ(rtTestApplicationMenuLabels(other), c.shown);
        // The ids still arrive as the application's entries.
        ASSERT_TRUE(rtTestChooseMenuItem(bar, kMenuQuit));
        EXPECT_EQ(waitFor(kEventMenu).menuId, kMenuQuit);
        rtWindowClose(other);
    }
    rtMenuSetApplicationLabels("", "", "");
}

}  // namespace
