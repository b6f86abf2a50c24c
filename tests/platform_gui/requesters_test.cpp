// Message boxes and choosers: scripted answers, what was shown, headless defaults, clipboard.
#include "platform/gui/requesters.h"

#include <gtk/gtk.h>

#include "gui_fixture.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"
#include "support/international_texts.h"
#include "support/steps.h"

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

// The box shown, as the user sees it: a mapped message box window.
GtkDialog* shownBoxWindow() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* t = toplevels; t && !found; t = t->next)
        if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_mapped(GTK_WIDGET(t->data)))
            found = GTK_DIALOG(t->data);
    g_list_free(toplevels);
    return found;
}

// The user answered a box before its scripted answer came: that answer is dropped with the box.
// Boxes share one window, so an answer kept would answer the next box, which the user has not
// seen yet.
TEST_F(RequesterTest, ScriptedAnswerNotTakenIsDroppedWithItsBox) {
    int64_t w = rtWindowOpen(-1, 20, 20, 300, 200, "owner", kWindowSystemMenu | kWindowTitleBar);
    rtWindowActivate(w);
    // Started first: should the second box's step and a kept answer come due in one turn of the
    // loop, the step comes first and the kept answer then overrides it.
    kvtest::Steps steps;
    gint64 firstAnswered = 0;
    // The second box is the user's, answered Yes once the first box's scripted answer would have
    // come (it comes some milliseconds after its box; a second is well past it).
    steps.when(
        [&] {
            return firstAnswered != 0 && shownBoxWindow() != nullptr &&
                   g_get_monotonic_time() - firstAnswered > G_USEC_PER_SEC;
        },
        [] { gtk_dialog_response(shownBoxWindow(), kMsgBoxAnswerYes); });
    steps.start();
    // The user's Yes at the first turn of the first box's loop, before anything else it runs (the
    // box is on the screen from its start).
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) -> gboolean {
            GtkDialog* box = shownBoxWindow();
            if (box) gtk_dialog_response(box, kMsgBoxAnswerYes);
            return box ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
    rtTestQueueMsgBoxAnswer(kMsgBoxAnswerNo);
    EXPECT_EQ(rtMsgBox("Löschen? – 删除?", "Первый вопрос", kMsgBoxYesNo), kMsgBoxAnswerYes);
    firstAnswered = g_get_monotonic_time();
    EXPECT_EQ(rtMsgBox("¿Seguro? 🙂", "السؤال الثاني", kMsgBoxYesNo), kMsgBoxAnswerYes);
    EXPECT_TRUE(steps.finished());
    const std::vector<ShownRequester> shown = rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].answer, kMsgBoxAnswerYes);
    EXPECT_EQ(shown[1].answer, kMsgBoxAnswerYes);
}

// Boxes one after another, each of other buttons, kinds and texts: every box shows its own title,
// text and buttons, is announced by them (an error box before it leaves no "Error" behind in the
// window the boxes share), fits its own text, starts with the focus on its default button
// (whatever had it in the box before), and Return answers with the button that has the focus.
TEST_F(RequesterTest, EachBoxShowsItsOwnTextButtonsAndFocus) {
    int64_t owner =
        rtWindowOpen(-1, 20, 20, 300, 200, "owner", kWindowSystemMenu | kWindowTitleBar);
    rtWindowActivate(owner);
    struct Case {
        std::string title, titleShown, text, textShown;
        int flags;
        std::vector<std::string> buttons;
        bool focusToNo;  // the user moves the focus back to No before Return
        int answer;
    };
    std::string lines;
    for (int i = 1; i <= 12; ++i)
        lines += "Строка " + std::to_string(i) + " 第" + std::to_string(i) + "行\n";
    lines.pop_back();
    // Twelve lines first, a question whose focus the user moves to No before Return.
    const std::string title = "Frage – 问题";
    std::vector<Case> cases;
    cases.push_back({title, title, lines, lines, kMsgBoxYesNoCancel | kMsgBoxIconWarning,
                     std::vector<std::string>{"Cancel", "No", "Yes"}, true, kMsgBoxAnswerNo});
    const int kinds[] = {kMsgBoxOk | kMsgBoxIconError, kMsgBoxOk, kMsgBoxYesNo,
                         kMsgBoxOk | kMsgBoxIconInfo, kMsgBoxYesNoCancel};
    for (const kvtest::InternationalText& row : kvtest::internationalTexts()) {
        // A box wraps the line of 100,000 characters into thousands of lines.
        if (!row.fitsAFileName) continue;
        const std::string shown = row.shown.empty() ? row.sent : row.shown;
        const int kind = kinds[(cases.size() - 1) % std::size(kinds)];
        const bool question = (kind & 0xF) != kMsgBoxOk;
        std::vector<std::string> buttons = {"OK"};
        if (question) buttons = {"No", "Yes"};
        if (kind == kMsgBoxYesNoCancel) buttons.insert(buttons.begin(), "Cancel");
        cases.push_back({row.sent, shown, row.sent, shown, kind, buttons, false,
                         question ? kMsgBoxAnswerYes : kMsgBoxAnswerOk});
    }
    std::vector<BoxShown> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textShown);
        kvtest::Steps steps;
        // Laid out (a window is mapped before its first allocation) and with a focused button.
        steps.when(
            [] {
                const BoxShown box = rtTestBoxShown();
                return !box.focused.empty() && box.height > 1;
            },
            [&] {
                seen.push_back(rtTestBoxShown());
                if (c.focusToNo) {
                    EXPECT_TRUE(rtTestBoxKey(9 | kShortcutShift));
                    steps.when([] { return rtTestBoxShown().focused == "No"; },
                               [] { EXPECT_TRUE(rtTestBoxKey(13)); });
                } else {
                    EXPECT_TRUE(rtTestBoxKey(13));
                }
            });
        steps.start();
        EXPECT_EQ(rtMsgBox(c.title, c.text, c.flags), c.answer);
        EXPECT_TRUE(steps.finished());
        ASSERT_EQ(seen.size(), size_t(&c - cases.data() + 1));
        const BoxShown& box = seen.back();
        EXPECT_EQ(box.title, c.titleShown);
        EXPECT_EQ(box.text, c.textShown);
        EXPECT_EQ(box.accessibleName, c.titleShown);
        EXPECT_EQ(box.accessibleDescription, c.textShown);
        EXPECT_EQ(box.buttons, c.buttons);
        EXPECT_EQ(box.focused, c.buttons.size() == 1 ? "OK" : "Yes");
        EXPECT_FALSE(rtTestBoxShown().shown) << "the answered box is off the screen";
    }
    // Twelve lines take more room than one, and a box of one line after them is as low as one.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i].height, seen[0].height) << i;
    std::vector<ShownRequester> shown = rtTestShownRequesters();
    ASSERT_EQ(shown.size(), cases.size());
    EXPECT_EQ(shown[0].answer, kMsgBoxAnswerNo);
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
