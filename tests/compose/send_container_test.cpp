// Send of the compose window: the notification mail built from the template and the settings,
// one real Create-and-Send through the stand-in and a loopback SMTP server, and every failure of
// the server (refused, unreachable, untrusted certificate, no TLS) answered through the questions
// the user gets, ending with the container sent, stored or kept, never lost.
#include "client/compose/send_container.h"

#include <algorithm>
#include <fstream>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/settings.h"
#include "client/compose/create_and_send.h"
#include "client/compose/save_container.h"
#include "compose/compose_test_support.h"
#include "foundation/folders.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "support/file_size_limit.h"
#include "transport/curl_binding.h"
#include "transport/servers_support.h"

namespace kv::client {
namespace {

TEST(NotificationText, PlaceholdersFromTheAccount) {
    kvtest::TempDir dir;
    kvtest::ScopedEnv home("HOME", dir.path());
    LoadMainLanguage("en");
    const std::string templ = getUserDataFolder(0) + "kessvo_default_message.htm";
    program().settings = ClientSettings{};
    EXPECT_EQ(notificationText(), "");
    std::ofstream(templ) << "<p>@SENDERNAME@ (@SENDERADDRESS@) wrote; @SENDERNAME@ / "
                            "@sendername@</p>";
    program().settings.kessvoSenderName = "Alice A.";
    program().settings.senderAddress = "smtp@example.com";
    EXPECT_EQ(notificationText(),
              "<p>Alice A. (smtp@example.com) wrote; Alice A. / @sendername@</p>");
    program().settings.kessvoCommAddress = "alice@example.com";
    EXPECT_EQ(notificationText(),
              "<p>Alice A. (alice@example.com) wrote; Alice A. / @sendername@</p>");
}

TEST(SendJobFields, ServerPortAndCopyFromTheSettings) {
    program().settings = ClientSettings{};
    program().settings.smtpServer = "mail.example.com";
    program().settings.senderAddress = "alice@example.com";
    ComposeForm form;
    form.to = "bob@example.com";
    form.cc = "   ";
    form.subject = "  Offer";
    const struct {
        int64_t port, copyToSender;
        const char *server, *copyTo;
    } cases[] = {{0, 0, "mail.example.com", ""},
                 {-1, 2, "mail.example.com", ""},
                 {465, 1, "mail.example.com:465", "alice@example.com"}};
    for (const auto& c : cases) {
        program().settings.smtpPort = c.port;
        program().settings.copyToSender = c.copyToSender;
        SendJob job;
        job.errorText = "left from before";
        job.done = true;
        fillSendJob(job, "/t/kessvo_1.kvc", form, "<p>body</p>");
        EXPECT_EQ(job.server, c.server);
        EXPECT_EQ(job.copyTo, c.copyTo);
        EXPECT_EQ(job.cc, "   ");
        EXPECT_EQ(job.subject, "  Offer");
        EXPECT_EQ(job.containerPath, "/t/kessvo_1.kvc");
        EXPECT_EQ(job.errorText, "");
        EXPECT_FALSE(job.done);
    }
}

TEST(CertificateError, RecognisedWithTheMailLayersDetailsTail) {
    const struct {
        const char* text;
        bool certificate;
    } cases[] = {{"SSL peer certificate or SSH remote key was not OK", true},
                 {"  ssl peer certificate or ssh remote key was not ok  ", true},
                 {"SSL peer certificate or SSH remote key was not OK Details(SSL certificate "
                  "problem: unable to get local issuer certificate)",
                  true},
                 {"Peer certificate cannot be authenticated with given CA certificates", true},
                 {"Couldn't connect to server Details(Failed to connect)", false},
                 {"Failed sending data to the peer Details(certificate)", false},
                 {"", false}};
    for (const auto& c : cases) EXPECT_EQ(isCertificateError(c.text), c.certificate) << c.text;
}

class SendContainer : public kvtest::ComposeStandinTest {
  protected:
    void SetUp() override {
        ComposeStandinTest::SetUp();
        ClientSettings& s = program().settings;
        s.useSystemMailer = 0;
        s.smtpServer = "127.0.0.1";
        s.smtpPort = 0;
        s.senderAddress = "alice@example.com";
        s.copyToSender = 0;
        s.useTLS = 0;
        s.ignoreSSLError = 0;
        std::ofstream(getUserDataFolder(0) + "kessvo_default_message.htm")
            << "<html><body>A message from @SENDERNAME@</body></html>";
        container_ = work("kessvo_41_42.kvc");
        std::ofstream(container_) << std::string(50000, 'c');
        // A checked connection reads its whole CA bundle within the server's connect time limit
        // (8 s). The system's bundle, some 140 certificates, took up to 6.5 s of that in this
        // sanitized program on a machine with every core busy, and once all of it: the send then
        // failed as timed out instead of as untrusted. A bundle of one certificate, which trusts
        // none of the servers here either, keeps the verdict and leaves the limit to the server.
        setCurlCaCertsFile(std::string(KV_TEST_DATA_DIR) + "/keys/ca.pem");
    }
    void TearDown() override {
        setCurlCaCertsFile("");
        ComposeStandinTest::TearDown();
    }

    void startSmtp(const std::vector<std::string>& args) {
        ASSERT_TRUE(smtp_.start("smtp_server.py", work("smtp"), args)) << smtp_.error();
        program().settings.smtpPort = smtp_.port();
    }
    // Mails the server accepted and stored.
    static int storedMails(const std::string& folder) {
        std::vector<std::string> names;
        rt::listFolder(folder, &names);
        int n = 0;
        for (const std::string& name : names)
            if (name.rfind("message-", 0) == 0 && name.find(".eml") != std::string::npos) ++n;
        return n;
    }
    std::vector<std::string> outbox() const { return kvtest::containersIn(outboxFolder()); }

    std::string container_;
    kvtest::ServerProcess smtp_;
};

// The whole road: created and registered at the stand-in, mailed through the loopback server; the
// mail's attachment is the container byte for byte, and the container is gone afterwards.
TEST_F(SendContainer, CreateAndSendDeliversTheContainer) {
    startSmtp({});
    const int before = kvtest::registrations(*standin_);
    ComposeForm form = kvtest::validForm(bob_);
    std::ofstream(work("notes.txt")) << "attached notes\n";
    form.attachments = {work("notes.txt")};
    kvtest::RecordingWindow window;
    std::string sentBytes, sentName;
    window.onReset = [&] {
        // The form is reset before the sent container is deleted: keep what was sent.
        const std::vector<std::string> made = kvtest::containersIn(getTempFolder());
        ASSERT_EQ(made.size(), 1u);
        sentName = made[0];
        sentBytes = kvtest::readFile(getTempFolder() + made[0]);
    };
    EXPECT_EQ(runCreateAndSend(ComposeAction::Send, form, window.access),
              ComposeOutcome::Continued);
    EXPECT_TRUE(kvtest::errorBoxes.empty());
    EXPECT_EQ(kvtest::registrations(*standin_), before + 1);
    EXPECT_EQ(kvtest::shownRequesters(),
              std::vector<std::string>{"box|" + GetMainText(1) + "|" + GetMainText(332)});
    EXPECT_EQ(window.resets, 1);
    // Blocked while the container was made, and again while the mail went out.
    EXPECT_EQ(window.inputStates, (std::vector<int>{1, 0, 1, 0}));
    EXPECT_TRUE(kvtest::containersIn(getTempFolder()).empty());
    ASSERT_TRUE(kvtest::waitFor([&] { return rt::fileSize(work("smtp/message-1.json")) > 0; }));
    std::string attachedName;
    ASSERT_TRUE(
        kvtest::extractMailAttachment(work("smtp/message-1.eml"), work("attached"), &attachedName));
    EXPECT_EQ(attachedName, sentName);
    EXPECT_FALSE(sentBytes.empty());
    EXPECT_TRUE(kvtest::readFile(work("attached")) == sentBytes);
    const std::string mail = kvtest::readFile(work("smtp/message-1.eml"));
    EXPECT_NE(mail.find("Subject: Quarterly figures"), std::string::npos);
    EXPECT_NE(kvtest::readFile(work("smtp/message-1.json")).find(bob_), std::string::npos);
}

// The notification template is HTML whatever its form: a fragment as a provider's configuration
// delivers it, or a whole document after a preamble longer than a quick look at its start. The
// mail carries it as text/html, in one document, with a plain alternative that shows no tags.
TEST_F(SendContainer, TheTemplateGoesOutAsHtmlWithAPlainAlternative) {
    const std::string fragment =
        "<p>Sent with <b>kessvo</b> by @SENDERNAME@: \u20ac \u041f\u0440\u0438\u0432\u0435\u0442 "
        "\u4f60\u597d \u05e9\u05dc\u05d5\u05dd \U0001F4E8</p>";
    const std::string preamble = "<!-- " + std::string(220, '-') + " -->\n<!DOCTYPE html>\n\n\n";
    const struct {
        const char* name;
        std::string templ;
    } cases[] = {
        {"fragment", fragment},
        {"document after a long preamble",
         preamble + "<HTML lang=\"de\">\n<body>" + fragment + "</body></HTML>\n\n\n"},
    };
    program().settings.kessvoSenderName = "Алиса";
    startSmtp({});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(getUserDataFolder(0) + "kessvo_default_message.htm", std::ios::trunc)
            << c.templ;
        std::ofstream(container_) << std::string(50000, 'c');
        kvtest::RecordingWindow window;
        sendCreatedContainer(container_, kvtest::validForm(bob_), window.access);
        ASSERT_EQ(window.resets, 1) << "not sent";
        const std::string eml = work("smtp/message-" + std::to_string(++n) + ".eml");
        ASSERT_TRUE(kvtest::waitFor([&] { return rt::fileSize(eml) > 0; }));
        std::string html, plain;
        ASSERT_TRUE(kvtest::mailBodyPart(eml, "text/html", work("html"), &html));
        ASSERT_TRUE(kvtest::mailBodyPart(eml, "text/plain", work("plain"), &plain));
        EXPECT_NE(html.find(replaceAll(fragment, "@SENDERNAME@", "Алиса")), std::string::npos)
            << html;
        // One document: the fragment wrapped once, the document not wrapped again.
        size_t elements = 0;
        for (size_t at = lowerText(html).find("<html"); at != std::string::npos;
             at = lowerText(html).find("<html", at + 1))
            ++elements;
        EXPECT_EQ(elements, 1u) << html;
        EXPECT_NE(
            plain.find("Sent with kessvo by Алиса: \u20ac \u041f\u0440\u0438\u0432\u0435\u0442 "
                       "\u4f60\u597d \u05e9\u05dc\u05d5\u05dd \U0001F4E8"),
            std::string::npos)
            << plain;
        EXPECT_EQ(plain.find('<'), std::string::npos) << plain;
    }
}

// Each failure of the server, answered as a user would; the container ends sent, stored or in
// the outbox, and the form stays as it was unless the mail went out.
TEST_F(SendContainer, FailuresAskTheirQuestionsAndLoseNothing) {
    kvtest::TestCa stranger;
    ASSERT_TRUE(kvtest::makeTestCa(work("stranger"), &stranger));
    const std::vector<std::string> tls = {"--cert", stranger.certChain, "--key", stranger.keyFile};
    const std::string trust =
        "box|" + GetMainText(524) + "|" + GetMainTextEx(525, "SERVER", "127.0.0.1:<PORT>");
    const std::string retry = "box|" + GetMainText(1) + "|" + GetMainText(513);
    const std::string save = "save|" + GetMainText(7) + "|";
    const std::string stored = "box|" + GetMainText(1) + "|" + GetMainText(330);
    const std::string kept = "box|" + GetMainText(1) + "|";
    const std::string sent = "box|" + GetMainText(1) + "|" + GetMainText(332);
    struct Case {
        const char* name;
        std::vector<std::string> serverArgs;
        bool stopServer;
        int64_t useTLS;
        std::vector<int> answers;  // box answers in order; the chooser gets `saveTo`
        std::string saveTo;        // "" cancels the chooser
        std::vector<std::string> shown;
        const char* end;  // "sent", "stored" or "kept"
    };
    const std::vector<Case> cases = {
        {"untrusted, not trusted, not retried, saved nowhere",
         tls,
         false,
         1,
         {rt::kMsgBoxAnswerNo, rt::kMsgBoxAnswerNo},
         "",
         {trust, retry, save, kept},
         "kept"},
        {"untrusted, trusted", tls, false, 1, {rt::kMsgBoxAnswerYes}, "", {trust, sent}, "sent"},
        {"refused, retried once, stored",
         {"--reject-data"},
         false,
         0,
         {rt::kMsgBoxAnswerYes, rt::kMsgBoxAnswerNo},
         "stored-copy",
         {retry, retry, save, stored},
         "stored"},
        {"unreachable", {}, true, 0, {rt::kMsgBoxAnswerNo}, "", {retry, save, kept}, "kept"},
        {"no TLS offered where TLS is required",
         {},
         false,
         1,
         {rt::kMsgBoxAnswerNo},
         "",
         {retry, save, kept},
         "kept"},
    };
    kvtest::ScopedEnv checked("KV_IGNORESSL", "0");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        smtp_.stop();
        ASSERT_TRUE(smtp_.start("smtp_server.py", work("smtp" + std::to_string(++n)), c.serverArgs))
            << smtp_.error();
        const std::string folder = work("smtp" + std::to_string(n));
        program().settings.smtpPort = smtp_.port();
        if (c.stopServer) smtp_.stop();
        program().settings.useTLS = c.useTLS;
        program().settings.ignoreSSLError = 0;
        std::ofstream(container_) << std::string(50000, 'c');
        const size_t outboxBefore = outbox().size();
        rt::rtTestClearShown();
        rt::rtTestClearAnswers();
        for (int answer : c.answers) rt::rtTestQueueMsgBoxAnswer(answer);
        rt::rtTestQueueChooserAnswer(c.saveTo.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{work(c.saveTo)});
        kvtest::RecordingWindow window;
        sendCreatedContainer(container_, kvtest::validForm(bob_), window.access);

        std::vector<std::string> expected;
        for (std::string line : c.shown) {
            const size_t port = line.find("<PORT>");
            if (port != std::string::npos)
                line.replace(port, 6, std::to_string(program().settings.smtpPort));
            expected.push_back(line);
        }
        std::vector<std::string> shown = kvtest::shownRequesters();
        // A refusal after the message's data names no step of its own: the box has the server's
        // words.
        if (c.serverArgs == std::vector<std::string>{"--reject-data"}) {
            ASSERT_FALSE(shown.empty());
            EXPECT_NE(shown[0].find("Details(554 5.6.0 Message rejected by test script)"),
                      std::string::npos)
                << shown[0];
        }
        std::string told;
        for (const std::string& line : shown) told += "\n  " + line;
        ASSERT_EQ(shown.size(), expected.size()) << "shown:" << told;
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i].rfind(expected[i], 0), 0u) << shown[i];
        EXPECT_EQ(rt::fileSize(container_), -1);  // moved, sent or kept: not left in place
        const std::string end = c.end;
        EXPECT_EQ(window.resets, end == "sent" ? 1 : 0);
        EXPECT_EQ(storedMails(folder), end == "sent" ? 1 : 0);
        if (end == "stored") {
            EXPECT_TRUE(kvtest::readFile(work(c.saveTo) + ".kvc") == std::string(50000, 'c'));
        }
        if (end == "kept") {
            ASSERT_EQ(outbox().size(), outboxBefore + 1);
            EXPECT_NE(shown.back().find(outboxFolder()), std::string::npos) << shown.back();
        }
        // Only the trust answer switches certificate checks off, and it is saved.
        EXPECT_EQ(program().settings.ignoreSSLError, end == "sent" ? 1 : 0);
        if (end == "sent") {
            EXPECT_NE(kvtest::readFile(settingsFilePath()).find("ignoreSSLError = 1"),
                      std::string::npos);
        }
    }
}

// A trust the settings file cannot take (a full disk) is told with the catalogue's text after
// the question; it holds for this run all the same, and the file keeps what it held.
TEST_F(SendContainer, ATrustThatCannotBeSavedIsToldAndHoldsForThisRun) {
    ASSERT_EQ(SaveSettings(), 0);
    const std::string savedBefore = kvtest::readFile(settingsFilePath());
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    bool trusted = false;
    {
        kvtest::FileSizeLimit full(16);
        trusted = askTrustMailServer("127.0.0.1:2525");
    }
    EXPECT_TRUE(trusted);
    EXPECT_EQ(program().settings.ignoreSSLError, 1);
    EXPECT_EQ(kvtest::shownRequesters(),
              std::vector<std::string>{"box|" + GetMainText(524) + "|" +
                                       GetMainTextEx(525, "SERVER", "127.0.0.1:2525")});
    ASSERT_EQ(kvtest::errorBoxes.size(), 1u);
    EXPECT_EQ(kvtest::errorBoxes[0].code, kSdkHomeNotAccessible);
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), savedBefore);
}

TEST_F(SendContainer, TheMailProgramGetsTheContainerAndItIsKept) {
    ASSERT_EQ(rt::createFolder(work("bin"), 0700), 0);
    const std::string fake = work("bin/xdg-email");
    std::ofstream(fake) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                        << work("args") << "\"\n";
    ASSERT_EQ(rt::setPermissions(fake, 0700), 0);
    kvtest::ScopedEnv path("PATH", work("bin") + ":/usr/bin:/bin");
    program().settings.useSystemMailer = 1;
    program().settings.smtpServer = "";
    kvtest::RecordingWindow window;
    sendCreatedContainer(container_, kvtest::validForm(bob_), window.access);
    EXPECT_EQ(kvtest::shownRequesters(),
              std::vector<std::string>{"box|" + GetMainText(1) + "|" + GetMainText(334)});
    EXPECT_EQ(window.resets, 1);
    const std::vector<std::string> args = kvtest::readLines(work("args"));
    const auto attach = std::find(args.begin(), args.end(), "--attach");
    ASSERT_NE(attach, args.end());
    ASSERT_NE(attach + 1, args.end());
    // Kept where the start-up cleaning of the temporary folder never takes it.
    EXPECT_EQ(attach[1].rfind(outboxFolder(), 0), 0u) << attach[1];
    EXPECT_TRUE(kvtest::readFile(attach[1]) == std::string(50000, 'c'));
    EXPECT_EQ(args.back(), bob_);
    EXPECT_EQ(rt::fileSize(container_), -1);
}

}  // namespace
}  // namespace kv::client
