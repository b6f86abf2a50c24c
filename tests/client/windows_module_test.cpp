// The program's side of the windows module: boxes without the module, boxes through it, where the
// module is looked for.
#include "client/app/windows_module.h"

#include <gtest/gtest.h>

#include "client/app/client_texts.h"
#include "platform/gui/requesters.h"
#include "platform/gui/test_hooks.h"

namespace kv::client {
namespace {

// Each test chooses which module table is installed, calls the program's own functions, and reads
// the result from standard error or from the window layer's test hooks. The installed table is
// shared by the whole process. TearDown therefore puts the real one back: a test may leave none,
// or a pointer to a local copy that no longer exists.
class WindowsModuleTable : public ::testing::Test {
  protected:
    void SetUp() override {
        rt::rtTestClearAnswers();
        rt::rtTestClearShown();
    }
    void TearDown() override { installWindowsModule(kessvoWindowsModule()); }
};

TEST_F(WindowsModuleTable, BoxesWithoutTheModuleGoToStandardErrorWithTheirDefaultAnswer) {
    installWindowsModule(nullptr);
    ASSERT_EQ(loadedWindowsModule(), nullptr);
    EXPECT_FALSE(windowsAvailable());
    // The default is the answer that commits to nothing: No for a yes/no question, Cancel where it
    // is offered, and OK where there is no choice. Icon flags do not change it.
    const struct {
        int flags;
        int answer;
    } cases[] = {{rt::kMsgBoxOk, rt::kMsgBoxAnswerOk},
                 {rt::kMsgBoxYesNo | rt::kMsgBoxIconWarning, rt::kMsgBoxAnswerNo},
                 {rt::kMsgBoxYesNoCancel, rt::kMsgBoxAnswerCancel},
                 {rt::kMsgBoxOk | rt::kMsgBoxIconError, rt::kMsgBoxAnswerOk}};
    for (const auto& c : cases) {
        // A scripted answer belongs to the window layer: without the module nobody takes it.
        rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(frameMsgBox("Reset configuration", "Delete now?", c.flags), c.answer) << c.flags;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Reset configuration: Delete now?\n");
        // The queued Yes was not used, so it is removed before it can answer a later box.
        rt::rtTestClearAnswers();
    }
    EXPECT_TRUE(rt::rtTestShownRequesters().empty());
}

TEST_F(WindowsModuleTable, BoxesThroughTheModuleReachTheWindowLayer) {
    ASSERT_NE(loadedWindowsModule(), nullptr);
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    EXPECT_EQ(frameMsgBox("Question", "Really?", rt::kMsgBoxYesNo), rt::kMsgBoxAnswerYes);
    const std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Question");
    EXPECT_EQ(shown[0].text, "Really?");
    EXPECT_EQ(shown[0].answer, rt::kMsgBoxAnswerYes);
}

TEST_F(WindowsModuleTable, WindowsTheModuleDoesNotHaveSayNo) {
    // The copy lacks a single entry, so the message about the missing dialog can still be shown
    // through the module. The copy must live as long as it is installed.
    WindowsModule without = *kessvoWindowsModule();
    without.openSettingsDialog = nullptr;
    installWindowsModule(&without);
    LoadMainLanguage("en");
    // The result 1 reports that no dialog was opened.
    EXPECT_EQ(openSettingsDialog(-1), 1);
    const std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("settings dialog is not available"), std::string::npos);
}

TEST(WindowsModuleFile, LookedForBesideTheProgramFirst) {
    // The folder is given with its final slash, and the relative part is appended without being
    // resolved. Only the first candidate is fixed here.
    const std::vector<std::string> candidates = windowsModuleCandidates("/opt/kessvo/bin/");
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), "/opt/kessvo/bin/../lib/kessvo_windows.so");
}

}  // namespace
}  // namespace kv::client
