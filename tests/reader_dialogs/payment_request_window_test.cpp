// The payment-request window against the stand-in provider: alice sends bob a payment request
// with its PDF; bob's window shows it, hands it to the system opener, prints it through a fake
// "lp", saves a copy, and leaves no document behind when it closes. A request without a PDF shows
// its box and opens no window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/customisation.h"
#include "client/app/frame_misc.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "client/reader/payment_request.h"
#include "client/reader/reader_window.h"
#include "client/toolkit/canvas_buttons.h"
#include "client/toolkit/message_box.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/folders.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/requesters.h"
#include "platform/gui/windows.h"
#include "support/steps.h"
#include "support/window_drawn.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

using namespace rt;

// Both lists are at file level so that functions without captures can fill them. SetUp empties
// opened; the tests that record boxes empty that list themselves.
std::vector<std::string> opened;
std::vector<std::string> boxes;
void recordOpen(const std::string& target) {
    opened.push_back(target);
}

// The window is on screen (its gadgets exist before it is shown).
bool windowShown() {
    return rtWindowIsVisible(rtGadgetWindow(rtTestGadget("btnDisplay")));
}

// Runs the window against the provider with printing replaced by two small scripts and the system
// opener by a recorder. The fixture changes state shared by the whole program, so what it sets
// here is put back in TearDown.
class PaymentRequestWindow : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        if (!rtGuiInit()) GTEST_SKIP() << "no display available for window tests";
        LoadMainLanguage("en");
        FrameServices services = frameServices();
        // Kept before the changes below, so that TearDown reinstalls the services as they were.
        saved_ = services;
        services.openWithSystem = recordOpen;
        // Answers at once; the scripts below have no step for a password question.
        services.CheckProgramPassword = [] { return 1; };
        installFrameServices(services);
        opened.clear();
        // Answers still queued and requesters still recorded from an earlier test would be taken
        // for this test's own.
        rtTestClearAnswers();
        rtTestClearShown();
        program().customisation.DisableUpdate = 1;
        bin_ = dir_->file("bin");
        mkdir(bin_.c_str(), 0700);
        // Reports one idle printer, which is also the default, so the printer choice does not
        // depend on the machine running the tests.
        kvtest::writeFile(bin_ + "/lpstat",
                          "#!/bin/sh\n"
                          "case \"$1\" in\n"
                          "-d) echo 'system default destination: Office_Laser' ;;\n"
                          "-p) echo 'printer Office_Laser is idle.  enabled since Sat 12 Dec 2026 "
                          "09:00:00' ;;\n"
                          "esac\n");
        // Writes its arguments one to a line and replaces the file on each run. A test can
        // therefore compare the whole command, including a document path with spaces in it.
        kvtest::writeFile(bin_ + "/lp",
                          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; "
                          "done > '" +
                              bin_ + "/lp.argv'\n");
        // Without the execute permission the scripts could not be run as commands.
        chmod((bin_ + "/lpstat").c_str(), 0755);
        chmod((bin_ + "/lp").c_str(), 0755);
        // The test's folder comes first so that its lp and lpstat are found before the system's,
        // while the other commands stay reachable. Held as a member, the changed PATH lasts for
        // the whole test.
        path_ = std::make_unique<kvtest::ScopedEnv>("PATH", bin_ + ":/usr/bin:/bin");
    }
    void TearDown() override {
        // A skipped SetUp returned before saved_ was filled, and installing it then would replace
        // the services with empty ones.
        if (IsSkipped()) return;
        installFrameServices(saved_);
        program().customisation.DisableUpdate = 0;
        rtGuiReleaseAll();
    }

    // A payment request from alice to bob with the files given (name, content).
    std::string compose(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& files,
                        const std::string& recipient = "bob@example.com") {
        // An empty result means that the request could not be composed, so the tests check for it
        // before going on.
        return kvtest::composePaymentRequest(*standin_, *dir_, name, files, recipient);
    }

    FrameServices saved_{};
    std::string bin_;
    std::unique_ptr<kvtest::ScopedEnv> path_;
};

TEST_F(PaymentRequestWindow, ShowsPrintsSavesAndLeavesNothingBehind) {
    const std::string pdf = "%PDF-1.4\n% payment request of alice\n%%EOF\n";
    // The text file comes first and the extension is in capitals, so the document has to be found
    // by its type, whatever its position or letter case.
    const std::string container =
        compose("pay.kvc", {{"notes.txt", "terms\n"}, {"Invoice 7.PDF", pdf}});
    ASSERT_FALSE(container.empty());
    // The account changes to bob only after the request has been composed, because the window is
    // to be opened by its recipient.
    kvtest::configureStandinAccount(*standin_, "bob");
    // The save chooser starts in this folder, which is checked further down through the path it
    // suggested.
    program().settings.lastSafePosition = dir_->file("");
    // Has no extension on purpose: the window is expected to add the document's own, giving "saved
    // copy.PDF".
    const std::string copy = dir_->file("saved copy");

    int64_t window = 0;
    std::string documentFile;
    const std::string printed = bin_ + "/lp.argv";
    kvtest::Steps steps;
    steps.when(windowShown, [&] {
        window = rtGadgetWindow(rtTestGadget("btnDisplay"));
        // A failed fatal check inside a step leaves that step only; the test function itself goes
        // on.
        ASSERT_NE(window, 0);
        EXPECT_EQ(rtWindowInnerWidth(window), 500);
        EXPECT_EQ(rtWindowInnerHeight(window), 400);
        // The keyboard starts on Display; the painted message reads as text.
        EXPECT_EQ(rtGadgetGetName(rtGadgetFocused(window)), "btnDisplay");
        // The message is part of the painted picture, so it is read through the gadget's
        // accessible text.
        const std::string message = rtTestGadgetAccessible("imgPaymentBackground");
        EXPECT_NE(message.find(": You received Invoice 7.PDF The creator '"), std::string::npos)
            << message;
        kvtest::screenshot(window, "reader_payment_request");
        EXPECT_TRUE(rtTestClick("btnDisplay"));
    });
    steps.when([] { return !opened.empty(); },
               [&] {
                   ASSERT_EQ(opened.size(), 1u);
                   // The path is needed after the window has closed, to check the print command
                   // and the removal of the file.
                   documentFile = opened[0];
                   EXPECT_EQ(kvtest::readFile(documentFile), pdf);
                   struct stat st {};
                   EXPECT_EQ(stat(documentFile.c_str(), &st), 0);
                   // The mask covers the permissions of group and others: 0600 & 077 is 0, while
                   // 0644 & 077 is 044 and would fail.
                   EXPECT_EQ(st.st_mode & 077, 0u) << "the decrypted document is private";
                   // The answer must be queued before the click, because the click brings up the
                   // chooser and no user is there to fill it in.
                   rtTestQueueChooserAnswer({copy});
                   EXPECT_TRUE(rtTestClick("btnSave"));
               });
    // Waits for the full content and not just for the file, so printing does not begin while the
    // copy is still being written.
    steps.when([&] { return kvtest::readFile(copy + ".PDF") == pdf; },
               [&] { EXPECT_TRUE(rtTestClick("btnPrint")); });
    // Return in the printer choice prints on the default printer.
    steps.when([] { return rtWindowIsVisible(rtGadgetWindow(rtTestGadget("cmbPrinter"))); },
               [] { EXPECT_TRUE(rtTestKey(rtGadgetWindow(rtTestGadget("cmbPrinter")), 13)); });
    // The printer has the whole command once the last argument, the document, is written.
    // Exit by the keyboard: the focused button takes Return.
    steps.when([&] { return kvtest::readFile(printed).ends_with(documentFile + "\n"); },
               [&] {
                   rtGadgetFocus(rtTestGadget("btnExit"));
                   EXPECT_TRUE(rtTestKey(window, 13));
               });
    steps.start();
    // Blocks until the window closes. A request whose window was shown gives 1; the ones below
    // that open no window give 0.
    EXPECT_EQ(DisplayDunrix(container), 1);
    EXPECT_EQ(steps.ran(), 5u);
    EXPECT_FALSE(rtWindowIsValid(window));

    // The copy has the document's bytes and its extension; the settings remember the folder.
    EXPECT_EQ(kvtest::readFile(copy + ".PDF"), pdf);
    EXPECT_EQ(program().settings.lastSafePosition, dir_->path() + "/");
    const auto shown = rtTestShownRequesters();
    ASSERT_FALSE(shown.empty());
    // The chooser was the first requester shown, and it proposed the document's own name in the
    // remembered folder.
    EXPECT_EQ(shown[0].kind, "save");
    EXPECT_EQ(shown[0].text, dir_->path() + "/Invoice 7.PDF");
    // The whole command, one argument to a line: the chosen printer, the paper size and, last, the
    // document.
    EXPECT_EQ(kvtest::readFile(bin_ + "/lp.argv"),
              "-d\nOffice_Laser\n-o\nmedia=A4\n" + documentFile + "\n");
    // Nothing of the document is left in the temporary folder.
    EXPECT_FALSE(documentFile.empty());
    EXPECT_LT(rt::fileSize(documentFile), 0);
    // The folder is the document's path up to its last slash, so /tmp/x/Invoice 7.PDF gives
    // /tmp/x. It has to go together with the file.
    EXPECT_EQ(rt::fileSize(documentFile.substr(0, documentFile.rfind('/'))), -1) << "its folder";
}

// About (and Preferences) are reached from the window's menu bar; the bar adds to the window, so
// the picture keeps its size.
TEST_F(PaymentRequestWindow, MenuBarReachesAbout) {
    const std::string container =
        compose("menu.kvc", {{"a.txt", "x"}, {"Rechnung – 账单.pdf", "%PDF-1.4"}});
    ASSERT_FALSE(container.empty());
    kvtest::configureStandinAccount(*standin_, "bob");
    // The menu item reaches the about window through this installed function, which is taken out
    // again at the end so that later tests start without it.
    InstallAboutWindow(ShowAboutWindow);
    int64_t window = 0;
    std::string about;
    // Gives 0 while there is no about window, so the steps can ask repeatedly before it opens and
    // after it has closed.
    const auto aboutWindow = [] {
        const int64_t text = rtTestGadget("txtAbout");
        return text != 0 ? rtWindowNative(rtGadgetWindow(text)) : 0;
    };
    kvtest::Steps steps;
    steps.when(windowShown, [&] {
        window = rtGadgetWindow(rtTestGadget("btnDisplay"));
        const int64_t bar = rtTestMenuBar(window);
        ASSERT_NE(bar, 0) << "the window has no menu bar";
        EXPECT_EQ(rtWindowInnerHeight(window), 400);
    });
    // The window is passed as a function because its handle is still 0 when this step is added;
    // the first step fills it in. Waiting for the drawing keeps the screenshot from catching an
    // unpainted window.
    steps.when(kvtest::drawn([&] { return window; }), [&] {
        kvtest::screenshot(window, "reader_payment_request_menu");
        EXPECT_TRUE(rtTestChooseMenuItem(rtTestMenuBar(window), kMenuAbout));
    });
    // The text is copied while the gadget exists, as it can no longer be read after the window has
    // closed.
    steps.when([&] { return rtWindowIsVisible(aboutWindow()); },
               [&] { about = rtGadgetGetText(rtTestGadget("txtAbout")); });
    steps.when(kvtest::drawn(aboutWindow), [&] {
        kvtest::screenshot(aboutWindow(), "reader_payment_request_about");
        EXPECT_TRUE(rtTestClick("btnOk"));
    });
    // Exit is clickable again once the about window has gone.
    steps.when([&] { return !rtWindowIsVisible(aboutWindow()) && !rtWindowInputDisabled(window); },
               [] { EXPECT_TRUE(rtTestClick("btnExit")); });
    steps.start();
    EXPECT_EQ(DisplayDunrix(container), 1);
    InstallAboutWindow(nullptr);
    EXPECT_FALSE(rtWindowIsValid(window));
    EXPECT_NE(about.find("Visit us on"), std::string::npos) << about;
}

// The picture fills the window and every button stands where the window has always put it, at
// the display's scale and at one that rounds (the buttons scale themselves); the window keeps its
// size and each button its caption or its tooltip.
TEST_F(PaymentRequestWindow, EveryButtonStandsWhereItAlwaysStood) {
    const std::string container = compose(
        "placed.kvc", {{"a.txt", "x"}, {"Счёт € 账单 فاتورة 🧾.pdf", "%PDF-1.4"}});
    ASSERT_FALSE(container.empty());
    kvtest::configureStandinAccount(*standin_, "bob");
    // Positions are in unscaled units. The four large buttons touch: 130 + 120 = 250 across and 73
    // + 120 = 193 down. The texts are fetched as the table is built, which works because SetUp has
    // already loaded the language.
    const struct {
        const char* name;
        int x, y, width, height;
        std::string text;  // the caption, or for an icon-only button its tooltip
    } placed[] = {
        {"imgPaymentBackground", 0, 0, 500, 400, ""},
        {"btnDisplay", 130, 73, 120, 120, GetMainText(MainText::Display)},
        {"btnPrint", 250, 73, 120, 120, GetMainText(MainText::InvoicePrint)},
        {"btnSave", 130, 193, 120, 120, GetMainText(MainText::InvoiceSave)},
        {"btnExit", 250, 193, 120, 120, GetMainText(MainText::Exit)},
        {"btnSettings", 30, 208, 60, 48, GetMainText(MainText::EditSettings)},
        {"btnPortal", 30, 258, 60, 48, GetMainText(MainText::OpenWebPortal)},
    };
    // The large buttons paint their own captions, so the text is taken from the style's list of
    // buttons. A gadget that is not in the list gives an empty string and fails the comparison.
    const auto caption = [](int64_t gadget) {
        for (const CanvasButton& b : canvasButtonStyle.buttons)
            if (b.gadget == gadget) return b.text;
        return std::string();
    };
    // At 1.5 the window grows to 750 by 600, and a top edge of 73 becomes 109.5, which has to be
    // rounded.
    for (float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        // Set before the window is opened, since its gadgets are placed for the scale in force at
        // that time.
        SetDisplayScaleForTest(scale);
        // The expected lengths go through ScaledLength as well, so the table does not have to
        // state how a half is rounded.
        GadgetLayout layout;
        layout.scale = scale;
        const auto s = [&](int units) { return ScaledLength(layout, units); };
        // Counts the rows that were examined. A missing gadget leaves the step early, and the
        // comparison after the call then shows how far it got.
        int checked = 0;
        kvtest::Steps steps;
        steps.when(windowShown, [&] {
            const int64_t window = rtGadgetWindow(rtTestGadget("btnDisplay"));
            EXPECT_EQ(rtWindowInnerWidth(window), s(500));
            EXPECT_EQ(rtWindowInnerHeight(window), s(400));
            for (const auto& p : placed) {
                SCOPED_TRACE(p.name);
                const int64_t g = rtTestGadget(p.name);
                ASSERT_NE(g, 0);
                EXPECT_EQ(rtGadgetWindow(g), window);
                EXPECT_EQ((ScaledRect{rtGadgetPosX(g), rtGadgetPosY(g), rtGadgetBoxWidth(g),
                                      rtGadgetBoxHeight(g)}),
                          (ScaledRect{s(p.x), s(p.y), s(p.width), s(p.height)}));
                // The width tells the kinds apart: 60 is an icon-only button with a tooltip, 120 a
                // button with a caption. The background is the one row at x 0 and has neither to
                // compare.
                if (p.width == 60) {
                    EXPECT_EQ(rtGadgetGetToolTip(g), p.text);
                } else if (p.x != 0) {
                    EXPECT_EQ(caption(g), p.text);
                }
                ++checked;
            }
            EXPECT_TRUE(rtTestClick("btnExit"));
        });
        steps.start();
        EXPECT_EQ(DisplayDunrix(container), 1);
        EXPECT_EQ(checked, int(std::size(placed)));
    }
    // Ends the override; otherwise the 1.5 of the last pass would remain in force for the tests
    // that follow.
    SetDisplayScaleForTest(0);
}

TEST_F(PaymentRequestWindow, EscapeCloseBoxAndSaveAnswers) {
    const std::string container = compose("pay2.kvc", {{"a.txt", "x"}, {"bill.pdf", "%PDF-1.4"}});
    ASSERT_FALSE(container.empty());
    kvtest::configureStandinAccount(*standin_, "bob");
    // The name already has the extension, so the chosen path is this very file and the question
    // about overwriting comes up.
    const std::string existing = dir_->file("existing.pdf");
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        // The second step waits for two requesters, so those of the first pass must not be counted
        // again.
        rtTestClearShown();
        kvtest::writeFile(existing, "keep me");
        int64_t window = 0;
        kvtest::Steps steps;
        steps.when(windowShown, [&] {
            window = rtGadgetWindow(rtTestGadget("btnDisplay"));
            // Onto an existing file, answered No: nothing is written.
            rtTestQueueChooserAnswer({existing});
            // The click leads to two questions in a row, the chooser and then the overwrite
            // question, so both answers have to be waiting.
            rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerNo);
            EXPECT_TRUE(rtTestClick("btnSave"));
        });
        // The chooser and the question about the existing file were shown and answered.
        steps.when([] { return rtTestShownRequesters().size() == 2; },
                   [&] { way == 0 ? rtTestKey(window, 27) : rtTestCloseBox(window); });
        steps.start();
        EXPECT_EQ(DisplayDunrix(container), 1);
        EXPECT_EQ(steps.ran(), 2u);
        EXPECT_FALSE(rtWindowIsValid(window));
        // The answer No must leave the old content untouched, whichever way the window is closed
        // afterwards.
        EXPECT_EQ(kvtest::readFile(existing), "keep me");
    }
}

// A print that lp refuses and a copy that cannot be written are each told in a box naming the
// document or the target; the window stays for another try.
TEST_F(PaymentRequestWindow, PrintAndSaveFailuresAreTold) {
    // Mixes several scripts to check that the name reaches the message unchanged.
    const std::string name = "Счёт € 中文 فاتورة.pdf";
    const std::string container = compose("fail.kvc", {{"a.txt", "x"}, {name, "%PDF-1.4"}});
    ASSERT_FALSE(container.empty());
    kvtest::configureStandinAccount(*standin_, "bob");
    // This printer refuses every job.
    kvtest::writeFile(bin_ + "/lp", "#!/bin/sh\nexit 1\n");
    // Starts from the services SetUp installed, so the recording opener stays in place. TearDown
    // returns to the saved ones and drops this change too.
    FrameServices services = frameServices();
    // Records the box and returns at once. The steps can then wait for the count to grow and need
    // not close a message first.
    services.ShowMessageBox = [](int64_t code, const std::string&, const std::string& val1,
                                 const std::string&) {
        boxes.push_back(std::to_string(code) + "|" + val1);
        return 0;
    };
    installFrameServices(services);
    // Another test records into the same list.
    boxes.clear();
    // The folder is never created, so writing the copy has to fail.
    const std::string nowhere = dir_->file("no such folder") + "/copy.pdf";
    kvtest::Steps steps;
    steps.when(windowShown, [] { EXPECT_TRUE(rtTestClick("btnPrint")); });
    steps.when([] { return rtWindowIsVisible(rtGadgetWindow(rtTestGadget("cmbPrinter"))); },
               [] { EXPECT_TRUE(rtTestKey(rtGadgetWindow(rtTestGadget("cmbPrinter")), 13)); });
    // Saving begins only after the print failure has been told, which fixes the order: the first
    // entry is the print, the second the copy.
    steps.when([] { return boxes.size() == 1; },
               [&] {
                   rtTestQueueChooserAnswer({nowhere});
                   EXPECT_TRUE(rtTestClick("btnSave"));
               });
    // The click succeeds only if the window has survived both failures.
    steps.when([] { return boxes.size() == 2; }, [] { EXPECT_TRUE(rtTestClick("btnExit")); });
    steps.start();
    EXPECT_EQ(DisplayDunrix(container), 1);
    EXPECT_EQ(steps.ran(), 4u);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], std::to_string(kSdkPdfNotProcessed) + "|" + name);
    EXPECT_EQ(boxes[1], std::to_string(kTextNotWritable) + "|" + nowhere);
    EXPECT_LT(rt::fileSize(nowhere), 0);
}

TEST_F(PaymentRequestWindow, OpenedFromTheCommandLineLikeAnyContainer) {
    const std::string container = compose("cli.kvc", {{"a.txt", "x"}, {"bill.pdf", "%PDF-1.4"}});
    ASSERT_FALSE(container.empty());
    kvtest::configureStandinAccount(*standin_, "bob");
    // The 0 returned by kessvoOpen does not tell whether a window appeared, so the step notes it.
    bool shown = false;
    kvtest::Steps steps;
    steps.when(windowShown, [&] {
        shown = true;
        EXPECT_TRUE(rtTestClick("btnExit"));
    });
    steps.start();
    // The map belongs to the whole program. It is emptied first so that the container is the one
    // argument set, and again afterwards so that later tests do not see it.
    commandLineMap().clear();
    commandLineMap().set("i", container);
    EXPECT_EQ(kessvoOpen(), 0);
    commandLineMap().clear();
    EXPECT_TRUE(shown);
}

// The box names the recipient and the provider: by the name the administrator's customisation
// gives it, else by its address (the customisation of most installations names none).
TEST_F(PaymentRequestWindow, NotARecipientSeesTheBoxAndNothingIsLeft) {
    // Addressed to carol but opened with bob's account, so bob cannot decrypt it.
    const std::string container =
        compose("other.kvc", {{"a.txt", "x"}, {"bill.pdf", "%PDF-1.4"}}, "carol@example.com");
    ASSERT_FALSE(container.empty());
    kvtest::configureStandinAccount(*standin_, "bob");
    FrameServices services = frameServices();
    // Keeps both values, the recipient and the provider, since the test is about how the two are
    // named.
    services.ShowMessageBox = [](int64_t code, const std::string&, const std::string& val1,
                                 const std::string& val2) {
        boxes.push_back(std::to_string(code) + "|" + val1 + "|" + val2);
        return 0;
    };
    installFrameServices(services);
    // The first pass names the provider in the customisation; the second leaves the name empty and
    // expects the address in its place.
    for (const std::string& name : {std::string("Stand-in"), std::string()}) {
        SCOPED_TRACE(name);
        program().customisation.ProviderName = name;
        boxes.clear();
        std::vector<std::string> before;
        // Listed before and after the call; an equal number of entries shows that the failed
        // attempt left nothing there.
        rt::listFolder(getTempFolder(), &before);
        EXPECT_EQ(DisplayDunrix(container), 0);
        // Cleared before the fatal check below, which could leave the test with the name still set
        // for the tests that follow.
        program().customisation.ProviderName.clear();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("|carol@example.com|" + (name.empty() ? standin_->url() : name)),
                  std::string::npos)
            << boxes[0];
        // Only the very start is tested, so a code such as 10 passes although "10|" contains "0|".
        EXPECT_NE(boxes[0].rfind("0|", 0), 0u) << "a failure code";
        std::vector<std::string> after;
        rt::listFolder(getTempFolder(), &after);
        EXPECT_EQ(after.size(), before.size());
        // No window is active, so neither the request's window nor a box has stayed open.
        EXPECT_EQ(rtWindowActive(), -1);
    }
}

TEST_F(PaymentRequestWindow, RequestWithoutPdfShowsItsBox) {
    const std::string container = compose("nopdf.kvc", {{"a.txt", "x"}, {"b.doc", "y"}});
    ASSERT_FALSE(container.empty());
    kvtest::configureStandinAccount(*standin_, "bob");
    // This box goes through the toolkit's requester and would wait for a user, so its answer is
    // queued before the call.
    rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
    EXPECT_EQ(DisplayDunrix(container), 0);
    const auto shown = rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, GetMainText(250));
    EXPECT_EQ(rtWindowActive(), -1);
}

// What the window's road opened in the library: the session it decrypted with and the container
// (0 when the decryption failed), recorded around the real call.
struct Decrypted {
    int64_t session = 0, container = 0;
};
// At file level because recordDecrypt is installed as a plain function pointer and can carry no
// state of its own.
std::vector<Decrypted> decrypted;
// Must be filled in before recordDecrypt is installed, or the first decryption would call a null
// pointer.
kessvoDecryptContainer_fn realDecrypt = nullptr;
int64_t recordDecrypt(int64_t session, const kessvo_char* file) {
    const int64_t container = realDecrypt(session, file);
    // A failed decryption is recorded too, with container 0, so that its session can still be
    // checked.
    decrypted.push_back({session, container});
    return container;
}

// Every way out of the road, the window's and the failures', leaves neither the decrypted
// container nor the session behind in the library.
TEST_F(PaymentRequestWindow, TheContainerAndTheSessionAreReleasedOnEveryWayOut) {
    const std::string pdf = "%PDF-1.4\n% Счёт € 12,50\n%%EOF\n";
    const std::string request =
        compose("release.kvc", {{"Счёт 中文.pdf", pdf}, {"notes.txt", "terms"}});
    const std::string noPdf = compose("release-nopdf.kvc", {{"a.txt", "x"}});
    const std::string toCarol =
        compose("release-carol.kvc", {{"bill.pdf", pdf}}, "carol@example.com");
    ASSERT_FALSE(request.empty() || noPdf.empty() || toCarol.empty());
    kvtest::configureStandinAccount(*standin_, "bob");
    FrameServices services = frameServices();
    // Returns at once, so that a row that fails does not wait for someone to close its message.
    services.ShowMessageBox = [](int64_t, const std::string&, const std::string&,
                                 const std::string&) { return 0; };
    installFrameServices(services);
    realDecrypt = program().library.kessvoDecryptContainer;
    program().library.kessvoDecryptContainer = recordDecrypt;
    // Puts the library's own function back on leaving the test, even when a fatal check returns
    // early. TearDown does not do this.
    struct Restore {
        ~Restore() { program().library.kessvoDecryptContainer = realDecrypt; }
    } restore;

    // Looked up on each use, because each row that opens a window gets a new one with a new
    // handle.
    const auto window = [] { return rtGadgetWindow(rtTestGadget("btnDisplay")); };
    const auto shown = [window] { return window() != 0 && rtWindowIsVisible(window()); };
    const std::string copy = dir_->file("Копия");
    // One way through DisplayDunrix: the request, the result expected and a function that adds the
    // row's steps to a fresh script.
    struct Row {
        std::string name, container;
        int result;
        std::function<void(kvtest::Steps&)> steps;  // none: no window
    };
    const Row rows[] = {
        {"exit", request, 1,
         [&](kvtest::Steps& s) { s.when(shown, [] { EXPECT_TRUE(rtTestClick("btnExit")); }); }},
        {"saved, then the close box", request, 1,
         [&](kvtest::Steps& s) {
             s.when(shown, [&] {
                 rtTestQueueChooserAnswer({copy});
                 EXPECT_TRUE(rtTestClick("btnSave"));
             });
             // The suggested name ends in ".pdf", which is added to the chosen name. The window is
             // closed only after the copy has content.
             s.when([&] { return rt::fileSize(copy + ".pdf") > 0; },
                    [&] { EXPECT_TRUE(rtTestCloseBox(window())); });
         }},
        {"printed, then Escape", request, 1,
         [&](kvtest::Steps& s) {
             s.when(shown, [] { EXPECT_TRUE(rtTestClick("btnPrint")); });
             s.when([] { return rtTestGadget("cmbPrinter") != 0; },
                    [] { EXPECT_TRUE(rtTestKey(rtGadgetWindow(rtTestGadget("cmbPrinter")), 13)); });
             // No earlier row prints, so the file can come only from this job. Escape follows once
             // the script has written to it.
             s.when([this] { return rt::fileSize(bin_ + "/lp.argv") > 0; },
                    [&] { EXPECT_TRUE(rtTestKey(window(), 27)); });
         }},
        {"no PDF", noPdf, 0, nullptr},
        {"not a recipient", toCarol, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        decrypted.clear();
        // Drops what the previous row may have left unused, before this row queues its own answer.
        rtTestClearAnswers();
        // The request without a PDF asks through the requester and not through the replaced
        // message box, so an answer has to be waiting.
        rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
        kvtest::Steps steps;
        // Rows without a window start no script, as its first step would wait for something that
        // never appears.
        if (row.steps) {
            row.steps(steps);
            steps.start();
        }
        EXPECT_EQ(DisplayDunrix(row.container), row.result);
        // One decryption for each call; the check is fatal because the first entry is read below.
        ASSERT_EQ(decrypted.size(), 1u);
        // The program must not keep the handle of a session that has been given back.
        EXPECT_EQ(program().session, 0);
        // A released handle is unknown to the library: Cleanup fails, FreeSession says 1.
        if (row.container != toCarol) {
            // The request to carol is left out because its decryption failed and there is no
            // container to ask about.
            EXPECT_NE(decrypted[0].container, 0);
            EXPECT_EQ(program().library.kessvoCleanup(decrypted[0].container), 0)
                << "the container is still open";
        }
        // Checked for the failed decryption as well, since its session was opened before the
        // failure.
        EXPECT_EQ(program().library.kessvoFreeSession(decrypted[0].session), 1)
            << "the session is still alive";
    }
    // The saved copy does not depend on the container and is still complete after the later rows.
    EXPECT_EQ(kvtest::readFile(copy + ".pdf"), pdf);
}

}  // namespace
}  // namespace kv::client
