// The e-mail assistant driven by its control names: Check finds the loopback SMTP server under a
// test domain (its names answered by a test look-up, libcurl led to the server by its connect-to
// list), the dialog offers what it found and "Take it" hands it to the caller.
#include "client/config/email_assistant.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "client/app/client_texts.h"
#include "client/config/smtp_detection.h"
#include "foundation/logger.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/requesters.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "support/steps.h"
#include "support/temp_dir.h"
#include "toolkit_gui/window_steps.h"
#include "transport/curl_binding.h"
#include "transport/servers_support.h"
#include "transport/smtp_delivery.h"

namespace kv::client {
namespace {

using namespace rt;

// The one host that resolves and the one name in the test certificates.
constexpr const char* kHost = "mail.example.test";
constexpr const char* kAddress = "anna@example.test";
constexpr const char* kPassword = "m4il-Secret";

// Finds the dialog through its OK button, so it is meaningful only while the dialog is open.
int64_t dialogWindow() {
    return rtWindowNative(rtGadgetWindow(rtTestGadget("btnOK")));
}

std::string text(const char* name) {
    return rtGadgetGetText(rtTestGadget(name));
}

int64_t state(const char* name) {
    return rtGadgetGetState(rtTestGadget(name));
}

// The texts of the message boxes in the order shown, since the last clear.
std::vector<std::string> shownTexts() {
    std::vector<std::string> out;
    for (const auto& shown : rtTestShownRequesters()) out.push_back(shown.text);
    return out;
}

// Check has finished once its button reads "Check" again and it has told the user (`boxes`
// boxes shown since the last clear).
std::function<bool()> checkDone(size_t boxes) {
    // Both conditions are needed: the button also reads "Check" before the work has begun, and a
    // box can be up while the detection still runs. Where a question and a result are due, `boxes`
    // is 2.
    return [boxes] { return text("btnCheck") == getSMTP_Text(13) && shownTexts().size() >= boxes; };
}

class EmailAssistantTest : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        // A skip in the base class leaves only that function, so it has to be asked about here.
        if (IsSkipped()) return;
        unsetenv("KV_IGNORESSL");
        // The tests compare captions and messages with the English texts.
        getSMTP_LoadLanguage("en");
        ASSERT_TRUE(kvtest::makeTestCa(dir_.path() + "/ca", &ca_, {kHost}));
        // Right host name, but an issuer that the trusted file set below does not contain.
        ASSERT_TRUE(kvtest::makeTestCa(dir_.path() + "/other", &untrusted_, {kHost}));
        setCurlCaCertsFile(ca_.caFile);
        // Only the test domain's mail host resolves; its canonical name leads nowhere, so the
        // attempt without TLS never reaches the server.
        setSmtpLookupForTesting([](const std::string& name, const std::string& type) {
            return type.empty() && name == kHost ? std::string("relay.example.test")
                                                 : std::string();
        });
        SetLogFilePath(dir_.file("client.log"));
        SetLogLevel(kLogVerb);
    }
    // Undoes the hooks and settings in the fixture's own part first and leaves the base class
    // until last, the reverse of SetUp.
    void TearDown() override {
        endCachedSmtpHandle();
        setSmtpLookupForTesting(nullptr);
        setCurlConnectToForTesting({});
        setCurlCaCertsFile("");
        SetLogLevel(0);
        SetLogFilePath("");
        GuiTest::TearDown();
    }
    // Always starts with a certificate; the caller chooses the trusted or the untrusted one.
    void startServer(const kvtest::TestCa& certificate) {
        ASSERT_TRUE(server_.start("smtp_server.py", dir_.path() + "/smtp",
                                  {"--user", kAddress, "--password", kPassword, "--cert",
                                   certificate.certChain, "--key", certificate.keyFile}))
            << server_.error();
        // Leads kHost to the server's real port and the canonical name to loopback port 1, so no
        // connection leaves the machine.
        setCurlConnectToForTesting(
            {std::string(kHost) + ":25:127.0.0.1:" + std::to_string(server_.port()),
             "relay.example.test:25:127.0.0.1:1"});
    }
    // The steps are started first because the dialog call returns only once the window is closed;
    // they run from within its event loop and one of them has to close it.
    int run(MailAssistantResult& result, kvtest::Steps& steps, int64_t parent = -1,
            const std::string& language = "") {
        steps.start();
        return DisplayMailAssistant(result, language, parent);
    }

    kvtest::TempDir dir_;
    kvtest::TestCa ca_, untrusted_;
    kvtest::ServerProcess server_;
};

// Follows a detection that succeeds in its first pass from the key press to the record handed
// back.
TEST_F(EmailAssistantTest, CheckFindsTheLoopbackServerAndTakeItHandsItOver) {
    startServer(ca_);
    // Server, user name, password, TLS and ignored certificate errors, in that order.
    MailAssistantResult result{"", kAddress, kPassword, 0, 0};
    kvtest::Steps steps;
    steps.then([&] {
        EXPECT_EQ(rtWindowGetTitle(dialogWindow()), "E-Mail Assistant");
        EXPECT_EQ(text("strMail"), kAddress);
        EXPECT_EQ(text("strPassword"), kPassword);
        EXPECT_EQ(text("strServer"), "");
        EXPECT_EQ(state("chkUseTLS"), 0);
        EXPECT_TRUE(rtGadgetIsDisabled(rtTestGadget("strServer")));
        kvtest::screenshot(dialogWindow(), "email_assistant_open");
        // Queued ahead of the check, because the result box has to find its answer waiting.
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        // Return anywhere runs Check.
        EXPECT_TRUE(rtTestKey(dialogWindow(), 13));
    });
    steps.when(checkDone(1), [&] {
        // The field holds the bare host. The detection's [TLS] suffix turns up as the ticked box
        // instead.
        EXPECT_EQ(text("strServer"), kHost);
        EXPECT_EQ(text("strUsername"), kAddress);
        EXPECT_EQ(state("chkUseTLS"), 1);
        EXPECT_EQ(state("chkIgnoreSSL"), 0);
        EXPECT_EQ(shownTexts(), std::vector<std::string>{getSMTP_Text(25)});
        kvtest::screenshot(dialogWindow(), "email_assistant_found");
        EXPECT_TRUE(rtTestClick("btnOK"));
    });
    EXPECT_EQ(run(result, steps), 1);
    // Both steps ran, so the checks inside them were really made.
    EXPECT_EQ(steps.ran(), 2u);
    EXPECT_EQ(result.server, kHost);
    EXPECT_EQ(result.username, kAddress);
    EXPECT_EQ(result.password, kPassword);
    EXPECT_EQ(result.useTLS, 1);
    EXPECT_EQ(result.ignoreSSL, 0);
    // Checked with verbose logging on, so neither the dialog nor the log-in writes the password
    // out.
    EXPECT_EQ(kvtest::readFile(dir_.file("client.log")).find(kPassword), std::string::npos);
}

// The record starts with an old server and both flags set, so that a cancelled dialog overwriting
// it would be noticed.
TEST_F(EmailAssistantTest, RefusedLoginSaysSoAndCancelKeepsTheCallersValues) {
    startServer(ca_);
    MailAssistantResult result{"old.example.test", kAddress, "wrong", 1, 1};
    kvtest::Steps steps;
    steps.then([&] {
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        EXPECT_TRUE(rtTestClick("btnCheck"));
    });
    steps.when(checkDone(1), [&] {
        EXPECT_EQ(shownTexts(), std::vector<std::string>{getSMTP_Text(24)});
        // No status text of the detection is left for "Take it" to hand over.
        EXPECT_EQ(text("strServer"), "");
        EXPECT_TRUE(rtTestClick("btnCancel"));
    });
    // Cancel returns 1 just as "Take it" does, so only the record shows whether anything was taken
    // over.
    EXPECT_EQ(run(result, steps), 1);
    EXPECT_EQ(steps.ran(), 2u);
    EXPECT_EQ(result.server, "old.example.test");
    EXPECT_EQ(result.password, "wrong");
    EXPECT_EQ(result.useTLS, 1);
}

TEST_F(EmailAssistantTest, UntrustedCertificateOnlyAfterTheUserAgrees) {
    startServer(untrusted_);
    MailAssistantResult result{"", kAddress, kPassword, 0, 0};
    kvtest::Steps steps;
    steps.then([&] {
        // Answers are used up in the order queued: No for the question about weaker security, OK
        // for the result box.
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerNo);
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        EXPECT_TRUE(rtTestClick("btnCheck"));
    });
    steps.when(checkDone(2), [&] {
        // The question, then the message that nothing was found.
        EXPECT_EQ(shownTexts(), (std::vector<std::string>{getSMTP_Text(27), getSMTP_Text(26)}));
        EXPECT_EQ(text("strServer"), "");
        // Without this the two old boxes would satisfy the next wait at once, before the second
        // check had finished.
        rtTestClearShown();
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerYes);
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        EXPECT_TRUE(rtTestClick("btnCheck"));
    });
    steps.when(checkDone(2), [&] {
        EXPECT_EQ(shownTexts(), (std::vector<std::string>{getSMTP_Text(27), getSMTP_Text(25)}));
        // A server found with its certificate unchecked still uses TLS, so both boxes are ticked.
        EXPECT_EQ(state("chkUseTLS"), 1);
        EXPECT_EQ(state("chkIgnoreSSL"), 1);
        kvtest::screenshot(dialogWindow(), "email_assistant_unchecked_certificate");
        EXPECT_TRUE(rtTestClick("btnOK"));
    });
    EXPECT_EQ(run(result, steps), 1);
    EXPECT_EQ(steps.ran(), 3u);
    EXPECT_EQ(result.server, kHost);
    EXPECT_EQ(result.ignoreSSL, 1);
}

// No server is started and no answer queued, because neither click may begin a detection or open a
// box. The first try has an address without an @, the second a good address and no password.
TEST_F(EmailAssistantTest, CheckWithoutAddressOrPasswordDoesNothing) {
    MailAssistantResult result{"", "no-at-sign", "pw", 0, 0};
    kvtest::Steps steps;
    steps.then([&] { EXPECT_TRUE(rtTestClick("btnCheck")); });
    steps.then([&] {
        EXPECT_TRUE(rtTestType("strMail", kAddress));
        EXPECT_TRUE(rtTestType("strPassword", ""));
        EXPECT_TRUE(rtTestClick("btnCheck"));
    });
    steps.then([&] {
        EXPECT_TRUE(shownTexts().empty());
        EXPECT_EQ(text("strServer"), "");
        // Escape closes the dialog like Cancel.
        EXPECT_TRUE(rtTestKey(dialogWindow(), 27));
    });
    EXPECT_EQ(run(result, steps), 1);
    EXPECT_EQ(steps.ran(), 3u);
    // The address typed in the second step is not in the record.
    EXPECT_EQ(result.username, "no-at-sign");
}

// The parent has to refuse input while the dialog is open and accept it again afterwards.
TEST_F(EmailAssistantTest, GermanTextsOverAParentWhoseInputWaits) {
    const int64_t parent = rtWindowOpen(-1, 100, 100, 400, 300, "Parent", 0x08 | 0x04);
    ASSERT_NE(parent, 0);
    MailAssistantResult result;
    kvtest::Steps steps;
    steps.then([&] {
        EXPECT_TRUE(rtWindowInputDisabled(parent));
        EXPECT_EQ(rtWindowGetTitle(dialogWindow()), "E-Mail Assistent");
        EXPECT_EQ(text("btnCheck"), "Testen");
        EXPECT_EQ(text("btnOK"), "Übernehmen");
        kvtest::screenshot(dialogWindow(), "email_assistant_de");
        EXPECT_TRUE(rtTestCloseBox(dialogWindow()));
    });
    EXPECT_EQ(run(result, steps, parent, "de"), 1);
    EXPECT_FALSE(rtWindowInputDisabled(parent));
    rtWindowClose(parent);
    // Puts the English texts back for whatever runs next in this process.
    getSMTP_LoadLanguage("en");
}

}  // namespace
}  // namespace kv::client
