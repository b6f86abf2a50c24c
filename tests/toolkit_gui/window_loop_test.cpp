// The one window loop: which handler answers which event, what ends the loop, and that a close
// box or key of another window is not its business. Driven through the toolkit's own signals.
#include "client/toolkit/window_loop.h"

#include <string>
#include <vector>

#include "client/app/client_texts.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/menus.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "support/steps.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

constexpr int64_t kEscapeId = 901;
constexpr int64_t kReturnId = 902;

class WindowLoopTest : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        kvtest::GuiTest::SetUp();
        if (IsSkipped()) return;
        window = rt::rtWindowOpen(-1, 40, 40, 320, 200, "Loop",
                                  rt::kWindowSystemMenu | rt::kWindowTitleBar);
        ASSERT_NE(window, 0);
        ok = rt::rtGadgetCreateButton(-1, 10, 10, 100, 28, "OK");
        field = rt::rtGadgetCreateString(-1, 10, 50, 200, 24, "");
        rt::rtGadgetSetName(ok, "btnOk");
        rt::rtGadgetSetName(field, "strField");
    }
    bool visible() { return rt::rtTestGadget("btnOk") != 0; }

    int64_t window = 0, ok = 0, field = 0;
    std::vector<std::string> seen;
};

TEST_F(WindowLoopTest, HandlersAnswerTheirGadgetsKeysAndTheCloseBox) {
    WindowLoop loop(window);
    loop.onClick(ok, [&] { seen.push_back("ok"); })
        .onEvent(field,
                 [&](int sub) {
                     if (sub == rt::kEventChange)
                         seen.push_back("typed " + rt::rtGadgetGetText(field));
                 })
        .onKey(kKeyEscape, kEscapeId, [&] { seen.push_back("escape"); })
        .onKey(kKeyReturn, kReturnId, [&] { seen.push_back("return"); })
        .onClose([&] {
            seen.push_back("close box");
            loop.end();
        });
    kvtest::Steps steps;
    steps.when([&] { return visible(); }, [] { EXPECT_TRUE(rt::rtTestClick("btnOk")); })
        .then([] { EXPECT_TRUE(rt::rtTestType("strField", "€ Привет 你好 שלום 😀")); })
        .then([&] { EXPECT_TRUE(rt::rtTestKey(window, kKeyEscape)); })
        .then([&] { EXPECT_TRUE(rt::rtTestKey(window, kKeyReturn)); })
        .then([&] { kvtest::screenshot(window, "window_loop"); })
        .then([&] { EXPECT_TRUE(rt::rtTestCloseBox(window)); });
    steps.start();
    loop.run();
    EXPECT_TRUE(steps.finished());
    EXPECT_EQ(seen, (std::vector<std::string>{"ok", "typed € Привет 你好 שלום 😀", "escape",
                                              "return", "close box"}));
    EXPECT_FALSE(loop.running());
    EXPECT_TRUE(rt::rtWindowIsValid(window)) << "closing the window is the window's own work";
}

TEST_F(WindowLoopTest, AnotherWindowsCloseBoxDoesNotEndTheLoop) {
    const int64_t other = rt::rtWindowOpen(-1, 400, 40, 200, 100, "Other",
                                           rt::kWindowSystemMenu | rt::kWindowTitleBar);
    ASSERT_NE(other, 0);
    rt::rtGadgetListUse(window);
    WindowLoop loop(window);
    bool clickedAfter = false;
    loop.onClick(ok, [&] {
        clickedAfter = true;
        loop.end();
    });
    kvtest::Steps steps;
    steps.when([&] { return visible(); }, [&] { EXPECT_TRUE(rt::rtTestCloseBox(other)); })
        .then([&] { EXPECT_TRUE(rt::rtTestClick("btnOk")); });
    steps.start();
    loop.run();
    EXPECT_TRUE(clickedAfter) << "the loop ended on the other window's close box";
    rt::rtWindowClose(other);
}

TEST_F(WindowLoopTest, OwnCloseBoxEndsTheLoopWithoutAHandlerAndAGoneWindowToo) {
    {
        WindowLoop loop(window);
        kvtest::Steps steps;
        steps.when([&] { return visible(); }, [&] { EXPECT_TRUE(rt::rtTestCloseBox(window)); });
        steps.start();
        loop.run();
        EXPECT_TRUE(steps.finished());
    }
    // A handler that closes the window without ending the loop: the loop sees the window gone.
    WindowLoop loop(window);
    loop.onClick(ok, [&] { rt::rtWindowClose(window); });
    kvtest::Steps steps;
    steps.when([&] { return visible(); }, [] { EXPECT_TRUE(rt::rtTestClick("btnOk")); });
    steps.start();
    loop.run();
    EXPECT_FALSE(rt::rtWindowIsValid(window));
}

TEST_F(WindowLoopTest, AppMenuQuitClosesAndPreferencesRunsTheHandler) {
    const int64_t bar = rt::rtMenuCreateBar(-1, window);
    ASSERT_NE(bar, 0);
    rt::rtMenuAddTitle(bar, "Datei");
    rt::rtMenuAddItem(bar, rt::kMenuPreferences, "Einstellungen…");
    WindowLoop loop(window);
    int preferences = 0, closes = 0;
    loop.withAppMenu([&] { ++preferences; }).onClose([&] {
        ++closes;
        loop.end();
    });
    kvtest::Steps steps;
    steps
        .when([&] { return visible(); },
              [&] { EXPECT_TRUE(rt::rtTestChooseMenuItem(bar, rt::kMenuPreferences)); })
        .then([&] { EXPECT_TRUE(rt::rtTestKey(window, 'q' | rt::kShortcutControl)); });
    steps.start();
    loop.run();
    EXPECT_EQ(preferences, 1);
    EXPECT_EQ(closes, 1);
}

// The application menu that a window binds reads in the interface's language.
TEST_F(WindowLoopTest, ApplicationMenuReadsInTheInterfacesLanguage) {
    const struct {
        const char* language;
        std::vector<std::string> labels;
    } cases[] = {
        {"de", {"Über kessvo Client", "Einstellungen…", "Beenden"}},
        {"en", {"About kessvo client", "Preferences…", "Quit"}},
        {"fr", {"À propos du client kessvo", "Préférences…", "Quitter"}},
        {"cn", {"关于 kessvo 客户端", "首选项…", "退出"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        LoadMainLanguage(c.language);
        const int64_t other = rt::rtWindowOpen(-1, 60, 60, 200, 100, "Menu", rt::kWindowTitleBar);
        const int64_t bar = rt::rtMenuCreateBar(-1, other);
        rt::rtMenuAddTitle(bar, "");
        addApplicationMenuItems(bar);
        EXPECT_EQ(rt::rtTestApplicationMenuLabels(other), c.labels);
        rt::rtWindowClose(other);
    }
    LoadMainLanguage("en");
    rt::rtMenuSetApplicationLabels("", "", "");
}

TEST_F(WindowLoopTest, TicksRunWhileTheWindowIsIdle) {
    WindowLoop loop(window);
    int ticks = 0;
    loop.onTick(5, [&] {
        if (++ticks == 3) loop.end();
    });
    loop.run();
    EXPECT_EQ(ticks, 3);
}

// Pending drawing handled while a window comes up (a reading window with a large page): a click
// that came meanwhile is dropped, as ever, but the user's close box reaches the window's loop.
TEST_F(WindowLoopTest, ACloseBoxUsedWhilePendingWorkIsHandledReachesTheLoop) {
    ASSERT_TRUE(settleUntil([&] { return visible(); }));
    ASSERT_TRUE(rt::rtTestClick("btnOk"));
    ASSERT_TRUE(rt::rtTestCloseBox(window));
    handlePendingEvents();
    EXPECT_EQ(rt::rtEventPending(), 1);

    WindowLoop loop(window);
    int ticks = 0;
    loop.onClick(ok, [&] { seen.push_back("ok"); })
        .onClose([&] {
            seen.push_back("close box");
            loop.end();
        })
        .onTick(100, [&] {
            // Nothing else would end the loop when the close was lost.
            if (++ticks * 100 >= kWaitLimitMs) loop.end();
        });
    loop.run();
    EXPECT_EQ(seen, std::vector<std::string>{"close box"});
}

TEST_F(WindowLoopTest, WaitWhileBusyReturnsOnceDoneAndRunsEachStep) {
    int steps = 0;
    waitWhileBusy([&] { return steps >= 4; }, 1, [&] { ++steps; });
    EXPECT_EQ(steps, 4);
}

}  // namespace
}  // namespace kv::client
