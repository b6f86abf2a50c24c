// Message boxes and choosers: scripted answers, what was shown, headless defaults, clipboard.
#include "platform/gui/requesters.h"

#include "gui_fixture.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/windows.h"

using namespace rt;

namespace {

class RequesterTest : public kvtest::GuiTest {
  protected:
    void TearDown() override {
        rtGuiSetCommandLineMode(false);
        GuiTest::TearDown();
    }
};

TEST_F(RequesterTest, BoxesAreShownAndAnsweredFromTheScript) {
    int64_t w = rtWindowOpen(-1, 20, 20, 300, 200, "owner", kWindowSystemMenu | kWindowTitleBar);
    rtWindowActivate(w);
    rtTestQueueMsgBoxAnswer(kMsgBoxAnswerYes);
    rtTestQueueMsgBoxAnswer(kMsgBoxAnswerNo);
    rtTestQueueMsgBoxAnswer(kMsgBoxAnswerCancel);
    rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
    EXPECT_EQ(rtMsgBox("Reset configuration", "Delete now?", kMsgBoxYesNo), kMsgBoxAnswerYes);
    EXPECT_EQ(rtMsgBox("t", "x", kMsgBoxYesNo | kMsgBoxIconWarning), kMsgBoxAnswerNo);
    EXPECT_EQ(rtMsgBox("t", "y", kMsgBoxYesNoCancel), kMsgBoxAnswerCancel);
    EXPECT_EQ(rtMsgBoxOk("kessvo client", "The password entered is invalid."), kMsgBoxAnswerOk);
    std::vector<ShownRequester> shown = rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].kind, "box");
    EXPECT_EQ(shown[0].title, "Reset configuration");
    EXPECT_EQ(shown[0].text, "Delete now?");
    EXPECT_EQ(shown[0].flags, kMsgBoxYesNo);
    EXPECT_EQ(shown[3].answer, kMsgBoxAnswerOk);
    EXPECT_TRUE(rtWindowIsValid(w));
}

TEST_F(RequesterTest, CommandLineModePrintsAndTakesTheDefaultAnswer) {
    rtGuiSetCommandLineMode(true);
    EXPECT_TRUE(rtGuiHeadless());
    testing::internal::CaptureStderr();
    int ok = rtMsgBoxOk("Title", "Some text");
    int yesNo = rtMsgBox("Question", "Really?", kMsgBoxYesNo);
    int cancel = rtMsgBox("Question", "Three", kMsgBoxYesNoCancel);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, kMsgBoxAnswerOk);
    EXPECT_EQ(yesNo, kMsgBoxAnswerNo);
    EXPECT_EQ(cancel, kMsgBoxAnswerCancel);
    EXPECT_NE(err.find("Title: Some text"), std::string::npos);
    EXPECT_NE(err.find("Question: Really?"), std::string::npos);
    // A scripted answer still wins, without printing.
    rtTestQueueMsgBoxAnswer(kMsgBoxAnswerYes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rtMsgBox("Q", "scripted", kMsgBoxYesNo), kMsgBoxAnswerYes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rtAskSaveFile("Save kessvo-file", "/tmp/x.kvc", "kessvo file (*.kvc)|*.kvc", 0), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Save kessvo-file"), std::string::npos);
}

TEST_F(RequesterTest, ChoosersAreShownAndAnsweredFromTheScript) {
    rtTestQueueChooserAnswer({"/home/u/a.txt", "/home/u/b c.pdf"});
    EXPECT_EQ(rtAskOpenFile("Add files", "/tmp/", "All files|*.*", 0, true), "/home/u/a.txt");
    EXPECT_EQ(rtAskNextFile(), "/home/u/b c.pdf");
    EXPECT_EQ(rtAskNextFile(), "");

    rtTestQueueChooserAnswer({"/tmp/out.eml"});
    EXPECT_EQ(rtAskSaveFile("Save as EML file (e-mail) to:", "/tmp/Subject.eml",
                            "e-mail (*.eml)|*.eml", 0),
              "/tmp/out.eml");
    rtTestQueueChooserAnswer({"/tmp/folder"});
    EXPECT_EQ(rtAskFolder("Choose", "/tmp/"), "/tmp/folder/");
    rtTestQueueChooserAnswer({});
    EXPECT_EQ(rtAskSaveFile("Cancelled", "/tmp/x", "", 0), "");

    std::vector<ShownRequester> shown = rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].kind, "open");
    EXPECT_EQ(shown[1].kind, "save");
    EXPECT_EQ(shown[1].text, "/tmp/Subject.eml");
    EXPECT_EQ(shown[2].kind, "folder");
    EXPECT_TRUE(shown[3].paths.empty());
}

TEST_F(RequesterTest, ClipboardHoldsTheText) {
    std::string text = "message\n\nhelp text \xE2\x82\xAC";
    rtClipboardClear();
    ASSERT_TRUE(rtClipboardSetText(text));
    EXPECT_EQ(rtClipboardGetText(), text);
    rtClipboardSetText("");
    EXPECT_EQ(rtClipboardGetText(), "");
}

}  // namespace
