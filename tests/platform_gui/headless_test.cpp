// Without a display: no windows open, waits do not block, boxes print to standard error and take
// their default answers, choosers give "", and nothing crashes on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/gui/clipboard.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/menus.h"
#include "platform/gui/requesters.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/web_view.h"
#include "platform/gui/windows.h"

using namespace rt;

namespace {

// Takes the display away once, before the suite's first test, and then calls the toolkit's public
// functions to see what each gives back with nothing to draw on. The fixture has no per-test
// set-up, so queued answers and the record of shown boxes are not reset between tests. The box
// test counts on starting with that record empty, because it checks entries by position.
class HeadlessTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        ASSERT_FALSE(rtGuiInit());
    }
};

TEST_F(HeadlessTest, NoWindowsAndNoGadgets) {
    EXPECT_FALSE(rtGuiAvailable());
    EXPECT_TRUE(rtGuiHeadless());
    EXPECT_EQ(rtWindowOpen(-1, 0, 0, 100, 100, "x", kWindowTitleBar), 0);
    // Asking for number 0 gives 0 as well, the same result as the failed call with -1.
    EXPECT_EQ(rtWindowOpen(0, 0, 0, 100, 100, "x", kWindowTitleBar), 0);
    EXPECT_EQ(rtGadgetCreateButton(-1, 0, 0, 10, 10, "b"), 0);
    EXPECT_EQ(rtGadgetCreateWeb(-1, 0, 0, 10, 10, ""), 0);
    EXPECT_EQ(rtMenuCreatePopup(-1), 0);
    EXPECT_EQ(rtWindowActive(), -1);
    EXPECT_EQ(rtWindowInnerWidth(0), 0);
    EXPECT_EQ(rtGadgetGetText(0), "");
    EXPECT_FALSE(rtClipboardSetText("x"));
    EXPECT_FALSE(rtWebLoad(0, "about:blank"));
    EXPECT_EQ(rtTestScreenshot(0, "/tmp/never.png"), 77);
    // These calls return nothing to check; the test only needs them to come back although window
    // and gadget 0 were never made.
    rtWindowClose(0);
    rtGadgetSetText(0, "nothing");
    rtGuiReleaseAll();
}

TEST_F(HeadlessTest, WaitsReturnWithoutBlocking) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rtEventWait(), kEventNone);
    EXPECT_EQ(rtEventPoll(), kEventNone);
    EXPECT_EQ(rtEventWaitTimeout(30), kEventNone);
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 5 ms of slack under the 30 ms timeout, so the timed wait has to
    // really wait. The upper bound catches an untimed wait that blocks.
    EXPECT_GE(took, std::chrono::milliseconds(25));
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(HeadlessTest, BoxesPrintAndTakeTheirDefaults) {
    // The capture has to start before the first box and ends before the scripted ones, so only
    // unscripted output is searched below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(rtMsgBoxOk("kessvo client", "The password entered is invalid."), kMsgBoxAnswerOk);
    EXPECT_EQ(rtMsgBox("Reset configuration", "Delete?", kMsgBoxYesNo), kMsgBoxAnswerNo);
    EXPECT_EQ(rtMsgBox("Q", "Three", kMsgBoxYesNoCancel | kMsgBoxIconWarning), kMsgBoxAnswerCancel);
    EXPECT_EQ(rtAskOpenFile("Add files", "", "All|*.*", 0, true), "");
    EXPECT_EQ(rtAskNextFile(), "");
    EXPECT_EQ(rtAskFolder("Folder", "/tmp"), "");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kessvo client: The password entered is invalid.\n"), std::string::npos);
    EXPECT_NE(err.find("Reset configuration: Delete?\n"), std::string::npos);
    EXPECT_NE(err.find("Add files\n"), std::string::npos);

    // A queued answer goes before the default: the same Yes/No kind of box gave No above and gives
    // Yes here.
    rtTestQueueMsgBoxAnswer(kMsgBoxAnswerYes);
    rtTestQueueChooserAnswer({"/tmp/a.kvc"});
    EXPECT_EQ(rtMsgBox("Q", "scripted", kMsgBoxYesNo), kMsgBoxAnswerYes);
    EXPECT_EQ(rtAskSaveFile("Save", "/tmp/x.kvc", "kvc|*.kvc", 0), "/tmp/a.kvc");
    std::vector<ShownRequester> shown = rtTestShownRequesters();
    // Seven calls are recorded, scripted or not: three message boxes (0 to 2), open (3), folder
    // (4), the scripted box (5) and save (6). rtAskNextFile adds no entry.
    ASSERT_EQ(shown.size(), 7u);
    EXPECT_EQ(shown[1].answer, kMsgBoxAnswerNo);
    EXPECT_EQ(shown[3].kind, "open");
    EXPECT_EQ(shown[4].kind, "folder");
    EXPECT_EQ(shown[6].kind, "save");
    EXPECT_EQ(shown[6].paths, std::vector<std::string>{"/tmp/a.kvc"});
}

}  // namespace
