// Create and Send pressed in the compose window, against the stand-in provider and a loopback SMTP
// server: the window stays drawn while the library works, the container is stored or mailed, the
// form is emptied, and the recipient opens what arrived and reads the bold text and the file.
// Screenshots of the filled form, of the work under way and of the emptied form.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/contacts_db.h"
#include "client/app/frame_misc.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/app/windows_module.h"
#include "client/compose/compose_window.h"
#include "client/compose/create_and_send.h"
#include "client/reader/open_container.h"
#include "client/toolkit/progress_windows.h"
#include "client/toolkit/scaled_gadgets.h"
#include "compose/compose_test_support.h"
#include "compose_gui/compose_steps.h"
#include "foundation/folders.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/web_view.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "support/steps.h"
#include "toolkit_gui/window_steps.h"
#include "transport/servers_support.h"

namespace kv::client {
namespace {

// WebKit's JavaScript engine, built without type information, releases its shared pointers
// through the copy of the standard library's shared-pointer code that this program defines first
// (the engine's own copy is interposed). In a sanitized build that copy checks the dynamic type of
// every object it releases and stops the program on the engine's objects, at whatever moment the
// engine's garbage collection runs. This file is compiled without that check and, being linked
// first, defines the copy everyone uses.
[[maybe_unused]] const bool sharedPointerCodeDefinedHere = std::make_shared<int>(0) != nullptr;

class CreateSendWindow : public kvtest::GuiTest {
  protected:
    static void SetUpTestSuite() {
        setting_ = new kvtest::StandinClientEnvironment;
        ASSERT_EQ(setting_->start(), "");
    }
    static void TearDownTestSuite() {
        delete setting_;
        setting_ = nullptr;
    }
    void SetUp() override {
        kvtest::GuiTest::SetUp();
        if (IsSkipped()) return;
        work_ = rt::makeUniqueFolder(setting_->dir.file("work"), "case");
        ASSERT_FALSE(work_.empty());
        frame_ = std::make_unique<kvtest::RecordedFrame>();
        kvtest::configureStandinAccount(setting_->standin, "alice");
        LoadMainLanguage("en");
        sdkGui_LoadLanguage("en");  // the progress window's texts
        sharedLayout = GadgetLayout{};
        program().settings.signature = "Kind regards\nAlice";
        program().settings.lastUpdateCheck =
            localDateNow();  // no update check when the window closes
        bob_ = setting_->standin.account("bob")->email;
        std::ofstream(work("offer.pdf"), std::ios::binary) << std::string(70000, 'o');
        program().composePrefill = ComposePrefill{};
        program().composePrefill.recipients = bob_;
        program().composePrefill.subject = "Our offer";
        program().composePrefill.body = "<p>Hello <b>Bob</b>, here is the offer.</p>";
        program().composePrefill.files = "{\"" + work("offer.pdf") + "\":{}}";
        ASSERT_EQ(InitClientDatabase(), 1);
        // What the module's start installs for the program.
        installCreateAndSend(runCreateAndSend);
    }
    void TearDown() override {
        CloseClientDatabase();
        program().composePrefill = ComposePrefill{};
        frame_.reset();
        kvtest::GuiTest::TearDown();
    }

    std::string work(const std::string& name) const { return work_ + "/" + name; }

    // Opens the window, presses `button` once the editor answers, and closes the window once
    // `finished` holds (asked from the window's loop, also while the press runs).
    int pressAndWait(const char* button, const std::string& shotName,
                     std::function<bool()> finished) {
        // The library's work under a sanitizer on a busy machine takes its time.
        kvtest::Steps steps(180000);
        steps.closes(composeWindowHandle);
        steps.when(kvtest::composeEditorReady, [=] {
            kvtest::screenshot(composeWindowHandle(), shotName + "_filled");
            EXPECT_TRUE(rt::rtTestClick(button));
        });
        steps.when(
            [=, this] {
                if (!progressShot_ && rt::rtWindowIsValid(kProgressWindow)) {
                    progressShot_ = true;
                    kvtest::screenshot(composeWindowHandle(), shotName + "_working");
                    kvtest::screenshot(kProgressWindow, shotName + "_progress");
                }
                return finished();
            },
            [=, this] {
                const int64_t window = composeWindowHandle();
                formAfter_ = readComposeForm();
                kvtest::screenshot(window, shotName + "_done");
                EXPECT_TRUE(rt::rtTestCloseBox(window));
            });
        steps.start();
        return kessvoCompose();
    }

    // The form as a reset leaves it: fields and list empty and the editor page reloaded with the
    // signature alone. The reload runs a loop of its own in the middle of the reset (and ends
    // after the reset returns), so every part is looked at.
    static bool formEmptied() {
        const ComposeForm form = readComposeForm();
        return form.to.empty() && form.subject.empty() && form.attachments.empty() &&
               form.bodyRead && form.bodyHtml.find("here is the offer") == std::string::npos &&
               form.bodyHtml.find("Kind regards") != std::string::npos;
    }

    // Bob opens the container at `path`: the outcome, with the message in `m`.
    OpenOutcome openAsBob(const std::string& path, OpenedMessage& m) {
        kvtest::configureStandinAccount(setting_->standin, "bob");
        commandLineMap().clear();
        commandLineMap().set("i", path);
        const OpenOutcome outcome = openReceivedContainer(m);
        commandLineMap().clear();
        return outcome;
    }
    static void closeOpened(OpenedMessage& m) {
        program().library.kessvoCleanup(m.container);
        program().library.kessvoLogout(program().session);
        program().session = 0;
    }

    static inline kvtest::StandinClientEnvironment* setting_ = nullptr;
    std::string work_, bob_;
    std::unique_ptr<kvtest::RecordedFrame> frame_;
    bool progressShot_ = false;
    ComposeForm formAfter_;
};

TEST_F(CreateSendWindow, CreateStoresTheContainerAndEmptiesTheForm) {
    const int before = kvtest::registrations(setting_->standin);
    rt::rtTestQueueChooserAnswer({work("offer-for-bob")});
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
    const std::string stored = work("offer-for-bob.kvc");
    EXPECT_EQ(pressAndWait(kComposeCreate, "compose_create", formEmptied), 0);
    EXPECT_TRUE(kvtest::errorBoxes.empty());
    EXPECT_EQ(kvtest::registrations(setting_->standin), before + 1);
    EXPECT_GT(rt::fileSize(stored), 0);
    EXPECT_EQ(formAfter_.subject, "");
    EXPECT_TRUE(formAfter_.attachments.empty());
    EXPECT_EQ(formAfter_.reminderDays, 3);
    const std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 2u) << (shown.empty() ? "" : shown[0].kind + " " + shown[0].text);
    EXPECT_EQ(shown[0].kind, "save");
    EXPECT_EQ(shown[1].text, GetMainText(330));

    OpenedMessage m;
    ASSERT_EQ(openAsBob(stored, m), OpenOutcome::Ready);
    EXPECT_EQ(m.subject, "Our offer");
    EXPECT_NE(m.body.find("Hello <b>Bob</b>"), std::string::npos) << m.body;
    EXPECT_NE(m.fileList.find("\toffer.pdf\t"), std::string::npos) << m.fileList;
    closeOpened(m);
}

// The created container waits in the private temporary folder under the provider's transaction id
// until it is saved. Typed into the save chooser as its own target, that path is refused with the
// "could not be written" box and the chooser asked again: the container is stored where the user
// chooses then, whole, and a later start's sweeps of the temporary folder leave it.
TEST_F(CreateSendWindow, TheContainersOwnTemporaryPathIsRefusedAsTarget) {
    const int before = kvtest::registrations(setting_->standin);
    ASSERT_GE(before, 0);
    // The stand-in numbers its transactions in turn, one id per recipient.
    char name[64];
    std::snprintf(name, sizeof name, "kessvo_KV%06d-1.kvc", before + 1);
    const std::string own = getTempFolder() + name;
    const std::string stored = work("Angebot für Bob €.kvc");
    rt::rtTestQueueChooserAnswer({own});
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
    rt::rtTestQueueChooserAnswer({stored});
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
    EXPECT_EQ(pressAndWait(kComposeCreate, "compose_create_own_path", formEmptied), 0);
    EXPECT_TRUE(kvtest::errorBoxes.empty());
    EXPECT_EQ(kvtest::registrations(setting_->standin), before + 1);
    const std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 4u) << (shown.empty() ? "" : shown[0].kind + " " + shown[0].text);
    EXPECT_EQ(shown[0].kind, "save");
    EXPECT_EQ(shown[1].text, GetMainTextEx(509, "FILE", own));
    EXPECT_EQ(shown[2].kind, "save");
    EXPECT_EQ(shown[3].text, GetMainText(330));
    EXPECT_EQ(rt::fileSize(own), -1);

    // The sweeps of a later start, a day later.
    removeEndedWorkFolders();
    CleanupTempFilesAt(std::time(nullptr) + 86400);
    OpenedMessage m;
    ASSERT_EQ(openAsBob(stored, m), OpenOutcome::Ready);
    EXPECT_EQ(m.subject, "Our offer");
    closeOpened(m);
}

// The recipients of a created container complete in the window that created it, not only in the
// next one: the window completes from the list the creation adds them to.
TEST_F(CreateSendWindow, RecipientsOfACreatedContainerCompleteInTheSameWindow) {
    const std::string bob = lowerText(bob_);
    ASSERT_EQ(DeleteMailaddressesFromDatabase({bob}), 1);
    rt::rtTestQueueChooserAnswer({work("for-bob")});
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
    // Typed in capitals once the form is emptied; the completion comes with the change event.
    std::string typed = bob.substr(0, 2);
    for (char& c : typed) c = char(std::toupper(static_cast<unsigned char>(c)));
    bool typedIn = false;
    EXPECT_EQ(pressAndWait(kComposeCreate, "compose_created_completes",
                           [&] {
                               if (!typedIn) {
                                   if (!formEmptied()) return false;
                                   EXPECT_TRUE(rt::rtTestType(kComposeTo, typed));
                                   typedIn = true;
                                   return false;
                               }
                               return rt::rtGadgetGetText(rt::rtTestGadget(kComposeTo)) == bob;
                           }),
              0);
    EXPECT_TRUE(kvtest::errorBoxes.empty());
    EXPECT_GT(rt::fileSize(work("for-bob.kvc")), 0);
    EXPECT_EQ(formAfter_.to, bob);
}

// The headline road: sent through the loopback SMTP server; bob opens the mail's attachment.
TEST_F(CreateSendWindow, SendMailsTheContainerTheRecipientOpens) {
    kvtest::ServerProcess smtp;
    ASSERT_TRUE(smtp.start("smtp_server.py", work("smtp"))) << smtp.error();
    ClientSettings& s = program().settings;
    s.useSystemMailer = 0;
    s.smtpServer = "127.0.0.1";
    s.smtpPort = smtp.port();
    s.useTLS = 0;
    s.senderAddress = "alice@example.com";
    s.copyToSender = 0;
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
    EXPECT_EQ(pressAndWait(
                  kComposeSend, "compose_send",
                  [&] { return rt::fileSize(work("smtp/message-1.json")) > 0 && formEmptied(); }),
              0);
    EXPECT_TRUE(kvtest::errorBoxes.empty());
    EXPECT_EQ(kvtest::shownRequesters(),
              std::vector<std::string>{"box|" + GetMainText(1) + "|" + GetMainText(332)});
    std::string name;
    ASSERT_TRUE(
        kvtest::extractMailAttachment(work("smtp/message-1.eml"), work("arrived.kvc"), &name));
    EXPECT_EQ(name.rfind("kessvo_", 0), 0u) << name;

    OpenedMessage m;
    ASSERT_EQ(openAsBob(work("arrived.kvc"), m), OpenOutcome::Ready);
    EXPECT_EQ(m.subject, "Our offer");
    EXPECT_NE(m.body.find("Hello <b>Bob</b>"), std::string::npos) << m.body;
    EXPECT_NE(m.fileList.find("\toffer.pdf\t"), std::string::npos) << m.fileList;
    closeOpened(m);
}

}  // namespace
}  // namespace kv::client
