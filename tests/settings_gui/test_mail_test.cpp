// The test mail of the settings dialog through loopback SMTP servers: STARTTLS with a log-in,
// a certificate the client does not trust (the trust question, saved at once), a server without
// TLS (the question whether to go on without it), the refused port 465, and ports typed with
// blanks or beyond 65535.
#include <filesystem>

#include "client/app/client_globals.h"
#include "settings_gui/settings_dialog_fixture.h"
#include "transport/curl_binding.h"
#include "transport/servers_support.h"
#include "transport/smtp_delivery.h"

namespace kv::client {
namespace {

using kvtest::frameBoxes;

constexpr const char* kSmtpPassword = "smtp-pass-42";

class TestMail : public kvtest::SettingsDialogTest {
  protected:
    void SetUp() override {
        SettingsDialogTest::SetUp();
        if (IsSkipped()) return;
        // Certificates are checked against the test CA alone.
        verify_ = std::make_unique<kvtest::ScopedEnv>("KV_IGNORESSL", nullptr);
        ASSERT_TRUE(kvtest::makeTestCa(setting_->dir.file("ca"), &ca_));
        setCurlCaCertsFile(ca_.caFile);
    }
    void TearDown() override {
        endCachedSmtpHandle();
        setCurlCaCertsFile("");
        verify_.reset();
        SettingsDialogTest::TearDown();
    }

    // A server with a log-in for bob; `certificate` from `ca` for STARTTLS, none for plain SMTP.
    void startServer(const kvtest::TestCa* ca, const std::string& folder) {
        std::vector<std::string> args = {"--user", "bob", "--password", kSmtpPassword};
        if (ca) args.insert(args.end(), {"--cert", ca->certChain, "--key", ca->keyFile});
        ASSERT_TRUE(server_.start("smtp_server.py", setting_->dir.file(folder), args))
            << server_.error();
    }
    int storedMessages() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(server_.folder()))
            if (entry.path().extension() == ".eml") ++count;
        return count;
    }
    // Fills the e-mail tab for the running server and presses the test button.
    std::function<void()> fillAndSend(bool tls, const std::string& port = "") const {
        const std::string portText = port.empty() ? std::to_string(server_.port()) : port;
        return [=] {
            EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 3));
            EXPECT_TRUE(rt::rtTestType("strSmtpServer", "127.0.0.1"));
            EXPECT_TRUE(rt::rtTestType("strSmtpPort", portText));
            if ((state("chkSmtpTLS") == 1) != tls) EXPECT_TRUE(rt::rtTestClick("chkSmtpTLS"));
            EXPECT_TRUE(rt::rtTestType("strSenderAddress", "alice@example.org"));
            EXPECT_TRUE(rt::rtTestType("strSmtpUsername", "bob"));
            EXPECT_TRUE(rt::rtTestType("strSmtpPassword", kSmtpPassword));
            EXPECT_TRUE(rt::rtTestClick("btnTestMail"));
        };
    }
    static std::function<void()> cancel() {
        return [] { EXPECT_TRUE(rt::rtTestClick(kSettingsCancel)); };
    }
    // A step once the test e-mail has ended: its outcome is always told in a box.
    static Step afterSending(std::function<void()> action) {
        return {[] { return !frameBoxes.empty() && dialogIdle(); }, std::move(action)};
    }

    kvtest::TestCa ca_;
    kvtest::ServerProcess server_;
    std::unique_ptr<kvtest::ScopedEnv> verify_;
};

TEST_F(TestMail, SentOverStartTlsWithTheTypedLogin) {
    startServer(&ca_, "smtp-tls");
    program().settings.useSystemMailer = 0;
    script({fillAndSend(true), afterSending(cancel())});
    EXPECT_EQ(kessvoConfig(-1), 0);
    EXPECT_EQ(frameBoxes, (std::vector<std::string>{
                              "Info: The test e-mail has been sent to alice@example.org.\n\n"
                              "Please check, if you received the e-mail."}));
    EXPECT_EQ(storedMessages(), 1);
    bool authOverTls = false;
    for (const std::string& line : kvtest::readLines(server_.folder() + "/events.jsonl"))
        if (line.find("\"auth\"") != std::string::npos &&
            line.find("\"tls\": true") != std::string::npos)
            authOverTls = true;
    EXPECT_TRUE(authOverTls);
    EXPECT_TRUE(rt::rtTestShownRequesters().empty());
}

TEST_F(TestMail, UntrustedCertificateAskedAndTheTrustSavedAtOnce) {
    kvtest::TestCa stranger;
    ASSERT_TRUE(kvtest::makeTestCa(setting_->dir.file("stranger"), &stranger));
    startServer(&stranger, "smtp-stranger");
    program().settings.useSystemMailer = 0;

    // No: the sending error with the transport's text.
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerNo);
    script({fillAndSend(true), afterSending(cancel())});
    EXPECT_EQ(kessvoConfig(-1), 0);
    ASSERT_EQ(frameBoxes.size(), 1u);
    EXPECT_EQ(frameBoxes[0].rfind("Error: E-mail sending error. Please check settings for SMTP "
                                  "and authentication.\n\n",
                                  0),
              0u)
        << frameBoxes[0];
    EXPECT_EQ(storedMessages(), 0);
    EXPECT_EQ(reloaded().ignoreSSLError, 0);

    // Yes: trusted and saved before the second attempt, which goes through; Cancel keeps it.
    frameBoxes.clear();
    rt::rtTestClearShown();
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    script({fillAndSend(true), afterSending(cancel())});
    EXPECT_EQ(kessvoConfig(-1), 0);
    const std::vector<rt::ShownRequester> asked = rt::rtTestShownRequesters();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "SSL certificate error");
    EXPECT_NE(asked[0].text.find("trust the server 127.0.0.1:" + std::to_string(server_.port()) +
                                 " in the future?"),
              std::string::npos)
        << asked[0].text;
    EXPECT_EQ(storedMessages(), 1);
    EXPECT_EQ(frameBoxes.size(), 1u);
    EXPECT_EQ(program().settings.ignoreSSLError, 1);
    EXPECT_EQ(reloaded().ignoreSSLError, 1);

    // Editing the server drops the trust (in memory, until the next save).
    script({[] {
                EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 3));
                EXPECT_TRUE(rt::rtTestType("strSmtpServer", "127.0.0.2"));
            },
            cancel()});
    EXPECT_EQ(kessvoConfig(-1), 0);
    EXPECT_EQ(program().settings.ignoreSSLError, 0);
}

TEST_F(TestMail, ServerWithoutTlsOffersToGoOnWithoutIt) {
    startServer(nullptr, "smtp-plain");
    program().settings.useSystemMailer = 0;
    program().settings.useTLS = 1;
    ASSERT_EQ(SaveSettings(), 0);
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    int64_t tlsAfter = -1;
    script({fillAndSend(true), afterSending([&] { tlsAfter = state("chkSmtpTLS"); }), cancel()});
    EXPECT_EQ(kessvoConfig(-1), 0);
    const std::vector<rt::ShownRequester> asked = rt::rtTestShownRequesters();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text.substr(0, 65),
              "The given e-mail server does not support TLS for secure connectio");
    EXPECT_EQ(tlsAfter, 0);  // unticked in the dialog only
    EXPECT_EQ(storedMessages(), 1);
    EXPECT_EQ(reloaded().useTLS, 1);
}

TEST_F(TestMail, Port465IsRefusedWithoutConnecting) {
    startServer(&ca_, "smtp-465");
    program().settings.useSystemMailer = 0;
    script({fillAndSend(true, " 465"), afterSending(cancel())});
    EXPECT_EQ(kessvoConfig(-1), 0);
    ASSERT_EQ(frameBoxes.size(), 1u);
    EXPECT_NE(frameBoxes[0].find("\n\nThe given port 465 is the outdated value"), std::string::npos)
        << frameBoxes[0];
    EXPECT_TRUE(kvtest::readLines(server_.folder() + "/events.jsonl").empty());
}

// The port as typed with blanks around it reaches the server; a number beyond the ports is
// refused before any connection.
TEST_F(TestMail, PortWithBlanksIsUsedAndNoPortBeyond65535) {
    startServer(&ca_, "smtp-blanks");
    program().settings.useSystemMailer = 0;
    script({fillAndSend(true, " " + std::to_string(server_.port()) + " "), afterSending(cancel())});
    EXPECT_EQ(kessvoConfig(-1), 0);
    ASSERT_EQ(frameBoxes.size(), 1u);
    EXPECT_EQ(frameBoxes[0].rfind("Info: The test e-mail has been sent", 0), 0u) << frameBoxes[0];
    EXPECT_EQ(storedMessages(), 1);

    frameBoxes.clear();
    script({fillAndSend(true, std::to_string(server_.port() + 65536)), afterSending(cancel())});
    EXPECT_EQ(kessvoConfig(-1), 0);
    ASSERT_EQ(frameBoxes.size(), 1u);
    EXPECT_NE(frameBoxes[0].find("\n\nThe port field holds no port number."), std::string::npos)
        << frameBoxes[0];
    EXPECT_EQ(storedMessages(), 1);
}

}  // namespace
}  // namespace kv::client
