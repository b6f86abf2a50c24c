// The error box, the About box and the foundation's ErrorBox as windows, driven by their control
// names from inside their own event loops as a user would.
#include "client/toolkit/message_box.h"

#include <thread>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/frame_misc.h"
#include "client/app/frame_services.h"
#include "client/app/windows_module.h"
#include "foundation/error_box.h"
#include "foundation/language_tables.h"
#include "foundation/message_texts.h"
#include "platform/gui/artwork.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/requesters.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "screenshots.h"
#include "support/steps.h"

namespace kv::client {
namespace {

using namespace rt;

// The error box is on screen.
bool boxShown() {
    // rtTestGadget gives 0 while the box does not exist, so that is tested first and the window
    // lookup runs only for a real gadget.
    const int64_t ok = rtTestGadget(kMessageBoxOk);
    return ok != 0 && rtWindowIsVisible(rtGadgetWindow(ok));
}

// The copy button's notice has been answered `count` times and the box has taken its events.
bool noticesShown(size_t count) {
    // The list of answered requesters keeps growing during a test, so `count` is a running total:
    // the first copy is awaited with 1, the second with 2.
    return rtTestShownRequesters().size() == count && rtEventPending() == 0;
}

// Goes from the OK button to its window number and from there to the native handle, which the
// tests keep to ask about the box after it has closed.
int64_t boxWindow() {
    return rtWindowNative(rtGadgetWindow(rtTestGadget(kMessageBoxOk)));
}

// Loads the English error messages and the English interface texts before each test, since the
// expected strings are spelled out in English. A test that switches a language loads English again
// itself.
class MessageBoxTest : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        LoadErrorMessages("en");
        LoadMainLanguage("en");
    }
};

// Calls BuildMessageBoxTexts directly, so the rules for message and help are checked without
// opening a window.
TEST_F(MessageBoxTest, TextsOfCodesAndOfTheCallersOwnMessages) {
    struct Case {
        int64_t code;
        const char* text;
        const char* val1;
        std::string message;
        std::string help;
    };
    // Both help texts are read from the loaded table instead of being spelled out: 2004 is what a
    // code without a help entry of its own gets, 1999 what an undefined code gets.
    const std::string none = getErrorMessage(2004);
    const std::string apology = getErrorMessage(1999);
    // The negative codes show the caller's text as it is, even when empty, and report status 0.
    // Code 60 has a table text, and val1 is filled into it. Code 7 is not in the table: the
    // caller's text stands in for the message if there is one, but the help is the apology either
    // way.
    const Case cases[] = {
        {-1, "Could not save the file.", "", "Could not save the file.\n\nStatus-Code 0.", none},
        {-5, "", "", "\n\nStatus-Code 0.", none},
        {0, "", "", "Success\n\nStatus-Code 0.", none},
        {60, "", "/tmp/My File.pdf", "File not found: /tmp/My File.pdf\n\nStatus-Code 60.", none},
        {7, "my own text", "", "my own text\n\nStatus-Code 7.", apology},
        {7, "", "", "Error code not defined\n\nStatus-Code 7.", apology},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        MessageBoxTexts texts = BuildMessageBoxTexts(c.code, c.text, c.val1, "");
        EXPECT_EQ(texts.message, c.message);
        EXPECT_EQ(texts.help, c.help);
    }
    // A help entry with the value filled in.
    MessageBoxTexts login = BuildMessageBoxTexts(18, "", "2024-05-01", "");
    // The value appears in the help and not in the message of code 18, so the message is compared
    // whole and the help searched for the date.
    EXPECT_EQ(login.message, "Invalid login with old password.\n\nStatus-Code 18.");
    EXPECT_NE(login.help.find("2024-05-01"), std::string::npos) << login.help;
    EXPECT_EQ(login.help.find("<VAL1>"), std::string::npos);
    EXPECT_NE(login.help, none);
}

TEST_F(MessageBoxTest, CopyPutsBothTextsOnTheClipboardAndEscapeCloses) {
    // The box needs a window that is active before it opens: this one must lose its input while
    // the box is up and get input and focus back afterwards.
    int64_t owner =
        rtWindowOpen(-1, 50, 50, 400, 300, "owner", kWindowSystemMenu | kWindowTitleBar);
    rtWindowActivate(owner);
    ASSERT_TRUE(settleUntil([&] { return rtWindowActive() == owner; }));
    const MessageBoxTexts texts = BuildMessageBoxTexts(60, "", "/tmp/My File.pdf", "");
    // The steps are set up before the box is opened, because ShowMessageBoxWindow returns only
    // once the box is closed. They run from inside its event loop and have to close it, or the
    // call would not come back.
    kvtest::Steps steps;
    int64_t box = 0;
    steps.when(boxShown, [&] {
        box = boxWindow();
        // A failed ASSERT inside a lambda leaves the lambda, not the test, so the steps after this
        // one and the checks after the box still run.
        ASSERT_NE(box, 0);
        EXPECT_TRUE(rtWindowInputDisabled(owner));
        EXPECT_EQ(rtGadgetGetText(rtTestGadget(kMessageBoxText)), texts.message);
        EXPECT_EQ(rtGadgetGetText(rtTestGadget(kMessageBoxHelp)), texts.help);
        EXPECT_EQ(rtGadgetGetText(rtTestGadget(kMessageBoxCaption)), "Additional information:");
        EXPECT_EQ(rtGadgetGetText(rtTestGadget(kMessageBoxCopy)), "Copy to clipboard");
        EXPECT_EQ(rtWindowGetTitle(box), "kessvo status message");
        EXPECT_EQ(rtWindowInnerWidth(box), 410);
        EXPECT_EQ(rtTestScreenshot(box, kvtest::screenshotPath("message_box")), 0);
        // What the user types into the help field is not what is copied.
        rtTestType(kMessageBoxHelp, "typed over");
        // The answer is queued before the click, because the click brings up the copy notice and
        // no later step could run to answer it first.
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        EXPECT_TRUE(rtTestClick(kMessageBoxCopy));
    });
    steps.when([] { return noticesShown(1); },
               [&] {
                   EXPECT_EQ(rtClipboardGetText(), texts.message + "\n\n" + texts.help);
                   EXPECT_TRUE(rtWindowIsValid(box)) << "copying leaves the box open";
                   // Overwrites the clipboard, so that the next step finds the two texts there
                   // only if the second click really copied them again.
                   rtClipboardSetText("something else");
                   rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
                   EXPECT_TRUE(rtTestClick(kMessageBoxCopy));
               });
    steps.when([] { return noticesShown(2); },
               [&] {
                   EXPECT_EQ(rtClipboardGetText(), texts.message + "\n\n" + texts.help);
                   // Key 27 is Escape, which closes the box and lets ShowMessageBoxWindow return.
                   rtTestKey(box, 27);
               });
    steps.start();
    EXPECT_EQ(ShowMessageBoxWindow(60, "", "/tmp/My File.pdf", ""), 0);
    // Shows that all three steps took place; a box that closed early would otherwise skip the
    // checks inside them unnoticed.
    EXPECT_EQ(steps.ran(), 3u);
    EXPECT_FALSE(rtWindowIsValid(box));
    std::vector<ShownRequester> shown = rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Copy to clipboard");
    EXPECT_EQ(shown[0].text, "The message is now in clipboard.");
    // The window that was key gets its input back and the focus.
    EXPECT_FALSE(rtWindowInputDisabled(owner));
    // The window system hands the focus back through events, so this waits for it instead of
    // comparing at once.
    EXPECT_TRUE(settleUntil([&] { return rtWindowActive() == owner; }));
}

// No window is open before the box here, so it has nothing to disable or to return the focus to,
// and no window is active once it has closed.
TEST_F(MessageBoxTest, OkAndTheCloseBoxCloseItWithoutAKeyWindow) {
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox);
        kvtest::Steps steps;
        steps.when(boxShown, [&] {
            if (closeBox)
                rtTestCloseBox(boxWindow());
            else
                rtTestClick(kMessageBoxOk);
        });
        steps.start();
        EXPECT_EQ(ShowMessageBoxWindow(-1, "Nothing to print.", "", ""), 0);
        EXPECT_EQ(steps.ran(), 1u);
        EXPECT_EQ(rtTestGadget(kMessageBoxOk), 0);
        EXPECT_EQ(rtWindowActive(), -1);
    }
}

// OK has the focus from the start, so Return presses it; in the help text, where a click puts
// the focus, Return is a key like any other and the box stays.
TEST_F(MessageBoxTest, ReturnPressesOkWhichHasTheFocus) {
    kvtest::Steps steps;
    int64_t box = 0;
    // rtGadgetFocused gives -1 as long as no gadget has the focus, so the step waits for that to
    // pass before it looks at which one has it.
    steps.when([] { return boxShown() && rtGadgetFocused(boxWindow()) != -1; },
               [&] {
                   box = boxWindow();
                   EXPECT_EQ(rtGadgetFocused(box), rtTestGadget(kMessageBoxOk));
                   rtGadgetFocus(rtTestGadget(kMessageBoxHelp));
               });
    // Return is sent only after the focus has arrived in the help text; sent earlier it would
    // still reach OK and close the box.
    steps.when([&] { return rtGadgetFocused(box) == rtTestGadget(kMessageBoxHelp); },
               [&] { EXPECT_TRUE(rtTestKey(box, 13)); });
    // That the box is still open is checked in a step of its own, after the key press. The focus
    // then goes back to OK so that the second Return ends the test.
    steps.then([&] {
        EXPECT_TRUE(rtWindowIsValid(box));
        rtGadgetFocus(rtTestGadget(kMessageBoxOk));
    });
    steps.when([&] { return rtGadgetFocused(box) == rtTestGadget(kMessageBoxOk); },
               [&] { EXPECT_TRUE(rtTestKey(box, 13)); });
    steps.start();
    // The text mixes Cyrillic, the euro sign and Chinese, so the box is also opened with
    // characters beyond ASCII.
    EXPECT_EQ(ShowMessageBoxWindow(-1, "Счёт € 请款 could not be printed.", "1", ""), 0);
    EXPECT_EQ(steps.ran(), 4u);
    EXPECT_FALSE(rtWindowIsValid(box));
}

// The About box speaks the interface's language: its title, the version line and the site.
TEST_F(MessageBoxTest, AboutBoxShowsTheVersionAndTheSite) {
    // The version belongs to the program's shared state and is set before any box opens, since
    // each expected text contains it.
    program().version = "2.0.1";
    const std::string site(kProductSiteHost);
    const struct {
        const char* language;
        std::string title;
        std::string text;
    } cases[] = {
        {"en", "About kessvo client", "kessvo client version 2.0.1\n\nVisit us on " + site},
        {"de", "Über kessvo Client", "kessvo Client Version 2.0.1\n\nBesuchen Sie uns auf " + site},
        {"fr", "À propos du client kessvo",
         "Client kessvo version 2.0.1\n\nRendez-nous visite sur " + site},
        {"cn", "关于 kessvo 客户端", "kessvo 客户端版本 2.0.1\n\n欢迎访问 " + site},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        LoadMainLanguage(c.language);
        kvtest::Steps steps;
        steps.when([] { return rtTestGadget("txtAbout") != 0; },
                   [&] {
                       int64_t text = rtTestGadget("txtAbout");
                       ASSERT_NE(text, 0);
                       EXPECT_EQ(rtGadgetGetText(text), c.text);
                       int64_t window = rtWindowNative(rtGadgetWindow(text));
                       EXPECT_EQ(rtWindowGetTitle(window), c.title);
                       EXPECT_EQ(
                           rtTestScreenshot(window, kvtest::screenshotPath(
                                                        std::string("about_box_") + c.language)),
                           0);
                       EXPECT_TRUE(rtTestClick("btnOk"));
                   });
        steps.start();
        // ShowAbout reaches the window through the installed function, so this covers the hook as
        // well as the box. The hook is emptied again in each round.
        InstallAboutWindow(ShowAboutWindow);
        ShowAbout();
        InstallAboutWindow(nullptr);
        EXPECT_EQ(steps.ran(), 1u);
        EXPECT_EQ(rtTestGadget("txtAbout"), 0);
    }
    // The tables are shared by the whole process, so the last language of the loop is not left
    // behind.
    LoadMainLanguage("en");
}

TEST_F(MessageBoxTest, InstalledAsTheFramesBoxesAndTheErrorBox) {
    FrameServices before = frameServices();
    // Setting no handler returns the one in place, kept for the end of the test, and makes sure
    // that a box shown below comes from the handler installMessageBoxes sets.
    ErrorBoxHandler previousBox = SetErrorBoxHandler(nullptr);
    installMessageBoxes();
    EXPECT_EQ(frameServices().ShowMessageBox, &ShowMessageBoxWindow);

    // The foundation's ErrorBox becomes a modal window titled "Error".
    rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
    ErrorBox("Cannot find specified locale 'xx'");
    std::vector<ShownRequester> shown = rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "box");
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_EQ(shown[0].text, "Cannot find specified locale 'xx'");
    // From another thread it cannot show a window: standard error has it instead.
    testing::internal::CaptureStderr();
    // The thread is joined before the captured output is read, so its line is complete by then.
    // The count of requesters staying at 1 shows that it opened no box.
    std::thread([] { ErrorBox("from a worker"); }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: from a worker\n");
    EXPECT_EQ(rtTestShownRequesters().size(), 1u);

    SetErrorBoxHandler(previousBox);
    InstallAboutWindow(nullptr);
    installFrameServices(before);
}

TEST_F(MessageBoxTest, StartingTheWindowsRegistersTheIdentifiersOfTheDefinitions) {
    FrameServices before = frameServices();
    ErrorBoxHandler previousBox = SetErrorBoxHandler(nullptr);
    // Starting the module also installs handlers and frame services, which is why the previous
    // ones are saved above and put back at the end.
    ASSERT_TRUE(kessvoWindowsModule()->start());
    // Starts at -1, which neither identifier stands for, so a lookup that leaves the value
    // untouched is noticed.
    int64_t value = -1;
    EXPECT_TRUE(rtDialogConstant("#progress_lblHeader", &value));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(rtDialogConstant("#progress_Font_lblHeader", &value));
    EXPECT_EQ(value, 1);
    // The progress window of the sdkGui definition opens as window 0 with its numbered controls.
    int64_t dialog = rtDialogCreate();
    int64_t window = rtDialogOpenXml(dialog, rtDialogDefinition("sdkGui"), "progress");
    ASSERT_NE(window, 0) << rtDialogError(dialog);
    // The definition's numbers lead to the same objects as its names: window 0 is the handle just
    // opened, gadget 1 is pgbProgress and gadget 3 is txtHeadline.
    EXPECT_EQ(rtWindowNative(0), window);
    EXPECT_EQ(rtGadgetNative(1), rtDialogGadget(dialog, "pgbProgress"));
    EXPECT_EQ(rtGadgetNative(3), rtDialogGadget(dialog, "txtHeadline"));
    rtDialogFree(dialog);
    SetErrorBoxHandler(previousBox);
    InstallAboutWindow(nullptr);
    installFrameServices(before);
}

TEST_F(MessageBoxTest, CommandLineModePrintsTheBoxesInstead) {
    // In this mode the three calls print and return at once, so no steps are needed to close
    // anything. The mode holds for the whole process and is switched off again before the checks,
    // as other tests need windows.
    rtGuiSetCommandLineMode(true);
    program().version = "2.0.1";
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessageBoxWindow(60, "", "/tmp/x.kvc", ""), 0);
    ShowAboutWindow();
    ShowErrorBoxWindow("Error", "broken table");
    std::string printed = testing::internal::GetCapturedStderr();
    rtGuiSetCommandLineMode(false);
    // All three boxes write to the same captured text, so each is searched for in it instead of
    // comparing the whole.
    EXPECT_NE(printed.find("kessvo status message: File not found: /tmp/x.kvc\n\nStatus-Code 60."
                           "\n\nAdditional information:\nNo additional information available."),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("About kessvo client: kessvo client version 2.0.1"), std::string::npos);
    EXPECT_NE(printed.find("Error: broken table\n"), std::string::npos);
    EXPECT_EQ(rtTestGadget(kMessageBoxOk), 0);
    EXPECT_EQ(rtTestGadget("txtAbout"), 0);
}

TEST_F(MessageBoxTest, IdentityDefinitionFilledInGerman) {
    // The sdkGui definition with its texts and values put in, as the identity window opens it.
    sdkGui_LoadLanguage("de");
    // Two passes fill the definition, told apart by their marker: '~' takes the language's texts,
    // '^' the values of this identity.
    std::string xml = insertLanguageTexts(sdkGuiLanguageGroup(), rtDialogDefinition("sdkGui"), '~');
    LanguageGroup values;
    // The values carry no names and are matched by position, so their order has to follow the
    // definition. The "&" in the organisation must come through the XML unchanged, which the check
    // of strOwnerOrg shows.
    values.texts = {"Erika Mustermann", "Beispiel & Söhne GmbH", "person",   "2",
                    "DE123456789",      "kessvo Test-Provider",  "RSA 4096", "2026-01-15"};
    xml = insertLanguageTexts(values, xml, '^');
    // English can come back before the window opens, because the German texts are already part of
    // the XML; the captions checked below are still German.
    sdkGui_LoadLanguage("en");
    int64_t dialog = rtDialogCreate();
    int64_t window = rtDialogOpenXml(dialog, xml, "identity");
    ASSERT_NE(window, 0) << rtDialogError(dialog);
    EXPECT_EQ(rtGadgetGetText(rtDialogGadget(dialog, "txtOwnerOrg")), "Inhaberorganisation:");
    EXPECT_EQ(rtGadgetGetText(rtDialogGadget(dialog, "strOwnerOrg")), "Beispiel & Söhne GmbH");
    // The spaces around the caption belong to the text and are compared with it.
    EXPECT_EQ(rtGadgetGetText(rtDialogGadget(dialog, "btnClose")), "    Schliessen    ");
    rtWindowSetColor(window, rtColorRgb(255, 255, 255));
    for (const char* header : {"txtHeader1", "txtHeader2", "txtHeader3"}) {
        rtGadgetSetColor(rtDialogGadget(dialog, header), kColorFront, rtColorRgb(255, 255, 255));
        rtGadgetSetColor(rtDialogGadget(dialog, header), kColorBack, rtColorRgb(24, 116, 205));
    }
    int64_t picture = rtArtworkImage(-1, "identity_person");
    rtGadgetSetState(rtDialogGadget(dialog, "imgType"), picture);
    rtImageFree(picture);
    rtGadgetSetText(rtDialogGadget(dialog, "strKey"),
                    "30 82 02 0a 02 82 02 01 00 c4 5e 91\n7a 2b 11 08 9f 33 d0 e1 42 5c 0b 6e");
    // Picture and key text were put in after the dialog was opened, so it is refreshed before the
    // screenshot is taken.
    rtDialogRefresh(dialog);
    ASSERT_TRUE(settleUntil([&] { return rtWindowIsVisible(window); }));
    EXPECT_EQ(rtTestScreenshot(window, kvtest::screenshotPath("identity_de")), 0);
    rtDialogFree(dialog);
}

}  // namespace
}  // namespace kv::client
