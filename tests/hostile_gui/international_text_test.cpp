// One table of texts (support/international_texts.h) through every window that shows received or
// typed text: the reading window's header and body, plain and HTML, and its attachment list; the
// compose window's prefill, recipients, subject, attachments and signature; the settings'
// signature; the identity dialog; the payment-request window; the wizard's fields. Each window
// must show every row as it was sent, and a screenshot of each is kept.
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/customisation.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/app/windows_module.h"
#include "client/client_test_support.h"
#include "client/compose/compose_window.h"
#include "client/config/config_wizard.h"
#include "client/config/settings_dialog.h"
#include "client/reader/identity_dialog.h"
#include "client/reader/identity_info.h"
#include "client/reader/payment_request.h"
#include "client/reader/reader_window.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/logger.h"
#include "platform/folder.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/requesters.h"
#include "platform/gui/web_view.h"
#include "platform/gui/windows.h"
#include "platform/utf16.h"
#include "support/international_texts.h"
#include "support/steps.h"
#include "support/wait_limit.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

using kvtest::InternationalText;
using kvtest::internationalTexts;

// Runs `step` from the toolkit's loop once `ready` holds, looking every 50 ms, while the window
// under test runs its own loop. After three minutes the step runs anyway and the test fails.
void when(std::function<bool()> ready, std::function<void()> step, int waitedMs = 0) {
    kvtest::later(50, [=] {
        if (!ready()) {
            if (waitedMs < kvtest::kWaitLimitMs) return when(ready, step, waitedMs + 50);
            ADD_FAILURE() << "a window step waited in vain";
        }
        step();
    });
}

// The compose window's editor page under a sanitizer on a busy machine takes its time.
constexpr int kComposeStepMs = kvtest::kWaitLimitMs;

std::string textOf(const char* gadget) {
    return rt::rtGadgetGetText(rt::rtTestGadget(gadget));
}

std::string pageText(int64_t view) {
    return rt::rtWebEvalSync(view, "document.body ? document.body.innerText : ''",
                             kvtest::kWaitLimitMs);
}

// A short form of a shown text for failure messages: a line of 100,000 characters helps nobody.
std::string brief(const std::string& text) {
    const std::string_view head = rt::firstCodePoints(text, 80);
    return head.size() < text.size()
               ? std::string(head) + "... (" + std::to_string(text.size()) + " bytes)"
               : text;
}

#define EXPECT_SHOWS(haystack, needle)                    \
    EXPECT_NE((haystack).find(needle), std::string::npos) \
        << "shown: " << brief(haystack) << "\nexpected within: " << brief(needle)

// A JSON string of `text`, which holds no quotes, backslashes or control characters.
std::string jsonText(const std::string& text) {
    return "\"" + text + "\"";
}

// A file name for a row: the row as shown (bytes that are no UTF-8 cannot cross the library's
// interface), its first 60 characters where it would not fit.
std::string fileNameOf(const InternationalText& row, const std::string& extension) {
    const std::string base =
        row.fitsAFileName ? row.shown : std::string(rt::firstCodePoints(row.shown, 60));
    return base + extension;
}

// A single-line field of the toolkit holds at most 65,535 bytes: it shows a longer text's
// beginning, cut between characters.
void expectFieldShows(const std::string& field, const std::string& shown) {
    constexpr size_t kFieldBytes = 65535;
    EXPECT_TRUE(shown.starts_with(field)) << brief(field);
    EXPECT_TRUE(rt::isValidUtf8(field));
    if (shown.size() < kFieldBytes)
        EXPECT_EQ(field.size(), shown.size()) << brief(field);
    else
        EXPECT_GE(field.size(), kFieldBytes - 4) << brief(field);
}

// The text of the compose window's editor once it holds the pre-fill; "" before.
std::string editorText() {
    bool ok = false;
    const int64_t editor = rt::rtTestGadget(kComposeEditor);
    if (composeWindowHandle() == 0 ||
        rt::rtWebEvalSync(editor, "typeof CKEDITOR", kvtest::kWaitLimitMs, &ok) != "object")
        return "";
    return rt::rtWebEvalSync(editor,
                             "(function(){var e=document.getElementById('editor1');"
                             "return e ? e.innerText.trim() : '';})()",
                             30000);
}

// A container's header (subject, sender, file names) holds at most 32 KiB: a row too long for it
// goes there as its first 2,000 characters.
std::string headerFieldOf(const std::string& text) {
    return std::string(rt::firstCodePoints(text, 2000));
}

class InternationalTextWindows : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        if (!rt::rtGuiInit()) GTEST_SKIP() << "no display available for window tests";
        rt::rtTestClearAnswers();
        rt::rtTestClearShown();
        rt::rtEventClear();
        LoadMainLanguage("en");
        saved_ = frameServices();
        FrameServices services = saved_;
        services.CheckProgramPassword = [] { return 1; };
        services.ShowAdWindow = [](const std::string&) {};
        services.openWithSystem = [](const std::string&) {};
        installFrameServices(services);
        work_ = rt::makeUniqueFolder(dir_->file("work"), "case");
        ASSERT_FALSE(work_.empty());
        sharedLayout = GadgetLayout{};
        program().customisation = CustomisationPreferences{};
        program().customisation.DisableUpdate = 1;
        program().composePrefill = ComposePrefill{};
        // Closing the compose window saves the settings, encrypted with the client key.
        program().clientKey = getMachineCode();
    }
    void TearDown() override {
        if (IsSkipped()) return;
        program().clientKey.clear();
        installFrameServices(saved_);
        commandLineMap().clear();
        program().composePrefill = ComposePrefill{};
        program().customisation = CustomisationPreferences{};
        rt::rtGuiReleaseAll();
    }

    // A container from alice to bob made through the library: a message, or with `payment` a
    // payment request. `files` are paths.
    std::string composeContainer(const std::string& name, const std::string& subject,
                                 const std::string& body, const std::string& senderName,
                                 const std::vector<std::string>& files, bool payment = false) {
        const kvtest::StandinAccount* alice = standin_->account("alice");
        EXPECT_NE(alice, nullptr);
        if (!alice || alice->identities.empty()) return "";
        kvtest::configureStandinAccount(*standin_, "alice");
        const std::string identity = dir_->file("alice.kvi");
        kvtest::writeFile(identity, alice->identities[0].identityText);
        const int64_t session = callNewSession(standin_->url(), standin_->providerData(), "alice",
                                               alice->password, identity);
        EXPECT_EQ(program().library.kessvoLogin(session), 1);
        std::string list;
        for (const std::string& file : files)
            list += std::string(list.empty() ? "{" : ",") + jsonText(file) + ":{}";
        if (!list.empty()) list += "}";
        const std::string out = work_ + "/" + name;
        const auto compose =
            payment ? program().library.kessvoComposeDunrix : program().library.kessvoComposeVelmo;
        const int64_t op =
            compose(session, toKessvoText(out).c_str(), toKessvoText(list).c_str(),
                    toKessvoText(body).c_str(), toKessvoText("bob@example.com").c_str(),
                    toKessvoText(subject).c_str(), toKessvoText(senderName).c_str(),
                    toKessvoText("alice@example.com").c_str(), 3);
        EXPECT_NE(op, 0) << program().library.kessvoLastError();
        program().library.kessvoLogout(session);
        program().library.kessvoFreeSession(session);
        kvtest::configureStandinAccount(*standin_, "bob");
        return op != 0 ? out : "";
    }

    std::string file(const std::string& name, const std::string& content) const {
        kvtest::writeFile(work_ + "/" + name, content);
        return work_ + "/" + name;
    }

    FrameServices saved_{};
    std::string work_;
};

// The reading window: subject and attachment name in the header, the body as plain text and as
// HTML, the attachment list.
TEST_F(InternationalTextWindows, ReadingWindowShowsEveryTextAsSent) {
    for (const InternationalText& row : internationalTexts()) {
        for (const bool html : {false, true}) {
            SCOPED_TRACE(row.name + (html ? " html" : " plain"));
            const std::string attachment = fileNameOf(row, ".txt");
            const std::string body = html ? "<html><head><meta charset=\"utf-8\"></head><body><p>" +
                                                row.sent + "</p></body></html>"
                                          : row.sent;
            const std::string container = composeContainer(
                row.name + (html ? "-html.kvc" : "-plain.kvc"), headerFieldOf(row.sent), body,
                headerFieldOf(row.sent), {file(attachment, "attached\n")});
            ASSERT_FALSE(container.empty());
            bool checked = false;
            when(
                [] {
                    const int64_t body = rt::rtGadgetByName("reader.body");
                    const int64_t header = rt::rtGadgetByName("reader.header");
                    const int64_t window = body ? rt::rtGadgetWindow(body) : 0;
                    return window != 0 && rt::rtWindowIsVisible(window) &&
                           !rt::rtWebIsLoading(body) && !rt::rtWebIsLoading(header) &&
                           !pageText(body).empty();
                },
                [&] {
                    checked = true;
                    const int64_t body = rt::rtGadgetByName("reader.body");
                    const std::string header = pageText(rt::rtGadgetByName("reader.header"));
                    // The subject's and the attachment's rows.
                    EXPECT_SHOWS(header, "\t" + headerFieldOf(row.shown) + "\n");
                    EXPECT_SHOWS(header, "\t" + attachment);
                    EXPECT_SHOWS(pageText(body), row.shown);
                    const int64_t list = rt::rtGadgetByName("reader.attachments");
                    EXPECT_EQ(rt::rtGadgetItemCount(list), 1);
                    EXPECT_EQ(rt::rtGadgetGetCellText(list, 0, 0), attachment);
                    const int64_t window = rt::rtGadgetWindow(body);
                    kvtest::screenshot(
                        window, "international_reader_" + row.name + (html ? "_html" : "_plain"));
                    EXPECT_TRUE(rt::rtTestCloseBox(window));
                });
            commandLineMap().clear();
            commandLineMap().set("i", container);
            // A box instead of the window is answered, so that the test goes on to fail.
            rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
            EXPECT_EQ(kessvoOpen(), 0);
            rt::rtTestClearAnswers();
            EXPECT_TRUE(checked);
            EXPECT_EQ(rt::rtTestShownRequesters().size(), 0u);
        }
    }
}

// The compose window pre-filled as a reply or the command line fills it: body, signature,
// recipients, subject and an attachment.
TEST_F(InternationalTextWindows, ComposeWindowShowsEveryPrefillAsSent) {
    for (const InternationalText& row : internationalTexts()) {
        SCOPED_TRACE(row.name);
        const std::string attachment = fileNameOf(row, ".txt");
        program().composePrefill = ComposePrefill{};
        program().composePrefill.body = row.sent;
        program().composePrefill.subject = row.sent;
        program().composePrefill.recipients = row.sent;
        program().composePrefill.files = "{" + jsonText(file(attachment, "a")) + ":{}}";
        program().settings.signature = row.sent;
        bool checked = false;
        std::string editor;
        kvtest::Steps steps(kComposeStepMs);
        steps.closes(composeWindowHandle);
        steps.when([&] { return !(editor = editorText()).empty(); },
                   [&] {
                       checked = true;
                       const int64_t window = composeWindowHandle();
                       expectFieldShows(textOf(kComposeSubject), row.shown);
                       expectFieldShows(textOf(kComposeTo), row.shown);
                       const int64_t list = rt::rtTestGadget(kComposeAttachments);
                       EXPECT_EQ(rt::rtGadgetItemCount(list), 1);
                       EXPECT_EQ(rt::rtGadgetGetCellText(list, 0, 0), attachment);
                       // The body, then the signature on a line of its own.
                       EXPECT_SHOWS(editor, row.shown + "\n");
                       EXPECT_SHOWS(editor, "\n" + row.shown);
                       kvtest::screenshot(window, "international_compose_" + row.name);
                       EXPECT_TRUE(rt::rtTestCloseBox(window));
                   });
        steps.start();
        EXPECT_EQ(kessvoCompose(), 0);
        EXPECT_TRUE(checked);
    }
}

// The settings dialog shows a stored signature as it was typed, and a signature typed into it
// reaches the compose window as typed.
TEST_F(InternationalTextWindows, SettingsSignatureShowsAsTyped) {
    for (const InternationalText& row : internationalTexts()) {
        SCOPED_TRACE(row.name);
        kvtest::configureStandinAccount(*standin_, "alice");
        program().settings.signature = row.sent;
        std::string stored;
        bool saved = false;
        when([] { return rt::rtTestGadget(kSettingsSave) != 0; },
             [&] {
                 stored = textOf("edtSignature");
                 EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 4));
                 when([] { return !rt::rtGadgetIsHidden(rt::rtTestGadget("edtSignature")); },
                      [&] {
                          kvtest::screenshot(rt::rtGadgetWindow(rt::rtTestGadget(kSettingsSave)),
                                             "international_settings_signature_" + row.name);
                          EXPECT_TRUE(rt::rtTestType("edtSignature", row.sent));
                          saved = rt::rtTestClick(kSettingsSave);
                          EXPECT_TRUE(saved);
                      });
             });
        EXPECT_EQ(kessvoConfig(-1), 0);
        EXPECT_EQ(stored, row.shown);
        ASSERT_TRUE(saved);

        std::string editor;
        kvtest::Steps steps(kComposeStepMs);
        steps.closes(composeWindowHandle);
        steps.when([&] { return !(editor = editorText()).empty(); },
                   [&] {
                       kvtest::screenshot(composeWindowHandle(),
                                          "international_settings_compose_" + row.name);
                       EXPECT_TRUE(rt::rtTestCloseBox(composeWindowHandle()));
                   });
        steps.start();
        program().composePrefill = ComposePrefill{};
        EXPECT_EQ(kessvoCompose(), 0);
        EXPECT_SHOWS(editor, row.shown);
    }
}

// The identity dialog shows the owner's name and organisation and the issuer as the library
// read them; a name longer than a dialog can show, its beginning.
TEST_F(InternationalTextWindows, IdentityDialogShowsEveryNameAsSent) {
    sdkGui_LoadLanguage("en");
    for (const InternationalText& row : internationalTexts()) {
        SCOPED_TRACE(row.name);
        const std::string json =
            R"({"UserID":"1234","PublicKey":"0A1B2C3D","KeyLength":2048,"KeyType":"RSA",)"
            R"("KeyDate":"2026-03-01","ProviderID":"7","ProviderName":)" +
            jsonText(row.sent) + R"(,"OwnerType":"person","OwnerName":)" + jsonText(row.sent) +
            R"(,"OwnerOrganisation":)" + jsonText(row.sent) + R"(,"AuthLevel":"3"})";
        std::vector<std::string> shown;
        when([] { return rt::rtTestGadget("btnClose") != 0; },
             [&] {
                 for (const char* name : {"strOwnerName", "strOwnerOrg", "strIssuerName"})
                     shown.push_back(textOf(name));
                 kvtest::screenshot(rt::rtGadgetWindow(rt::rtTestGadget("btnClose")),
                                    "international_identity_" + row.name);
                 EXPECT_TRUE(rt::rtTestClick("btnClose"));
             });
        EXPECT_EQ(DisplayIdentityJson(json, -1), 0);
        ASSERT_EQ(shown.size(), 3u);
        // A name longer than the dialog shows is cut to its first characters.
        const std::string expected(rt::firstCodePoints(row.shown, kMaxIdentityValueCharacters));
        for (const std::string& text : shown) EXPECT_EQ(text, expected) << brief(text);
    }
}

// The payment-request window names its document, whose name came with the request.
TEST_F(InternationalTextWindows, PaymentRequestWindowNamesEveryDocumentAsSent) {
    const std::string log = work_ + "/payment.log";
    SetLogFilePath(log);
    SetLogLevel(kLogVerb);
    for (const InternationalText& row : internationalTexts()) {
        SCOPED_TRACE(row.name);
        const std::string document = fileNameOf(row, ".pdf");
        const std::string container = composeContainer(
            row.name + "-payment.kvc", headerFieldOf(row.sent), row.sent, headerFieldOf(row.sent),
            {file("notes.txt", "terms\n"), file(document, "%PDF-1.4\n%%EOF\n")}, true);
        ASSERT_FALSE(container.empty());
        kvtest::writeFile(log, "");
        bool shown = false;
        when([] { return rt::rtTestGadget("btnDisplay") != 0; },
             [&] {
                 shown = true;
                 kvtest::screenshot(rt::rtGadgetWindow(rt::rtTestGadget("btnDisplay")),
                                    "international_payment_" + row.name);
                 EXPECT_TRUE(rt::rtTestClick("btnExit"));
             });
        EXPECT_EQ(DisplayDunrix(container), 1);
        EXPECT_TRUE(shown);
        // The request text drawn into the window's picture names the document (cut to its
        // first 50 characters) and cuts no character in two.
        const std::string logged = kvtest::readFile(log);
        const std::string drawn =
            logged.substr(std::min(logged.size(), logged.find("set text to")));
        EXPECT_SHOWS(drawn, std::string(rt::firstCodePoints(document, 40)));
        EXPECT_TRUE(g_utf8_validate(logged.data(), gssize(logged.size()), nullptr));
    }
    SetLogLevel(kLogNone);
    SetLogFilePath("");
}

// The wizard's fields show what was typed into them and the provider address handed to it.
TEST_F(InternationalTextWindows, WizardFieldsShowWhatWasTyped) {
    getConfig_LoadLanguage("en");
    for (const InternationalText& row : internationalTexts()) {
        SCOPED_TRACE(row.name);
        for (const int mode : {0, 1}) {
            std::vector<std::string> shown;
            when([mode] { return rt::rtTestGadget(mode == 0 ? kWizardAccount : kWizardUrl) != 0; },
                 [&, mode] {
                     if (mode == 0) {
                         EXPECT_TRUE(rt::rtTestType(kWizardAccount, row.sent));
                         EXPECT_TRUE(rt::rtTestType(kWizardPassword, row.sent));
                         shown.push_back(textOf(kWizardAccount));
                         shown.push_back(textOf(kWizardPassword));
                     } else {
                         shown.push_back(textOf(kWizardUrl));
                         EXPECT_TRUE(rt::rtTestType(kWizardUrl, row.sent));
                         shown.push_back(textOf(kWizardUrl));
                     }
                     kvtest::screenshot(configWizardWindow(), "international_wizard_" + row.name +
                                                                  (mode ? "_provider" : "_email"));
                     EXPECT_TRUE(rt::rtTestKey(configWizardWindow(), 27));
                 });
            ConfigWizardResult result;
            ProxySettings proxy;
            getConfig_main(result, proxy, mode, row.sent, "");
            ASSERT_EQ(shown.size(), 2u);
            for (const std::string& text : shown) expectFieldShows(text, row.shown);
        }
    }
}

}  // namespace
}  // namespace kv::client
