// SMTP delivery against the loopback aiosmtpd server (STARTTLS, AUTH PLAIN and LOGIN, scripted
// failures), plus the parts that need no server.
#include "transport/smtp_delivery.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "foundation/base64_hex.h"
#include "foundation/logger.h"
#include "mime/mime_message.h"
#include "platform/clock.h"
#include "support/temp_dir.h"
#include "transport/curl_binding.h"
#include "transport/curl_texts.h"
#include "transport/fake_curl_support.h"
#include "transport/servers_support.h"

namespace kv {
namespace {

using nlohmann::json;

// The message as a chunk source that hands out at most `chunk` bytes per read.
class StringSource : public MailChunkSource {
  public:
    explicit StringSource(std::string data, size_t chunk = SIZE_MAX)
        : data_(std::move(data)), chunk_(chunk) {}
    int64_t read(char* destination, int64_t maxBytes) override {
        // The smallest of the caller's room, the chunk limit and the rest of the data. With 250
        // bytes and a chunk of 97 the reads give 97, 97, 56 and then 0, which marks the end.
        const size_t n = std::min({static_cast<size_t>(maxBytes), chunk_, data_.size() - pos_});
        std::copy_n(data_.data() + pos_, n, destination);
        pos_ += n;
        ++reads_;
        return static_cast<int64_t>(n);
    }
    int reads() const { return reads_; }

  private:
    std::string data_;
    size_t chunk_;
    size_t pos_ = 0;
    int reads_ = 0;
};

// The lines that begin with dots test SMTP's dot escaping: a lone "." unescaped would end the
// message early, and a wrongly escaped one would arrive with a dot too many or too few. The last
// text line holds raw UTF-8, matching the 8bit header.
std::string handBuiltMessage() {
    std::string m =
        "From: Alice <alice@example.com>\r\n"
        "To: Bob <bob@example.com>\r\n"
        "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "Hello Bob,\r\n"
        ".a line that starts with a dot\r\n"
        "..and one with two\r\n"
        ".\r\n"
        "Grüße aus Köln\r\n";
    // Adds roughly 311 KB, so the message cannot fit into one small buffer. The running number
    // makes each line different, so a lost or swapped block shows up in the comparison.
    for (int i = 0; i < 4000; ++i)
        m += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx" +
             std::to_string(i) + "\r\n";
    return m;
}

// A missing file gives no entries, so a server that recorded nothing counts as zero events. A
// malformed line makes json::parse throw, which fails the test.
std::vector<json> jsonLines(const std::string& path) {
    std::vector<json> out;
    for (const std::string& line : kvtest::readLines(path)) out.push_back(json::parse(line));
    return out;
}

// Each test gets its own temporary folder, CA and log, and starts the server itself with the
// arguments it needs. The checks compare two sides: what the send returned and logged, and what
// the server wrote to its folder.
class SmtpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A value inherited from the shell that runs the tests must not influence them.
        unsetenv("KV_IGNORESSL");
        ASSERT_TRUE(kvtest::makeTestCa(dir_.path() + "/ca", &ca_));
        // The client has to trust the CA made a line above, or the server certificate signed by it
        // would be refused.
        setCurlCaCertsFile(ca_.caFile);
        logPath_ = dir_.file("log.txt");
        SetLogFilePath(logPath_);
        SetLogLevel(kLogWarn);
        message_ = handBuiltMessage();
    }
    void TearDown() override {
        // The cached handle and the settings below belong to the process, not to the fixture
        // object, so they would otherwise carry over into the next test.
        endCachedSmtpHandle();
        rt::setTimeSource(nullptr);
        SetLogLevel(0);
        SetLogFilePath("");
        setCurlCaCertsFile("");
    }

    // A server with STARTTLS and AUTH for bob, plus `extra` arguments.
    void startServer(std::vector<std::string> extra = {}, bool tls = true, bool auth = true,
                     const std::string& folder = "smtp") {
        // Without `tls` the server gets no certificate, and without `auth` no account. `extra`
        // comes last and holds the failures a test scripts.
        std::vector<std::string> args;
        if (tls) args = {"--cert", ca_.certChain, "--key", ca_.keyFile};
        if (auth) args.insert(args.end(), {"--user", "bob", "--password", kPassword});
        args.insert(args.end(), extra.begin(), extra.end());
        // A fatal assertion in a helper returns from the helper alone; the calling test carries on
        // after it.
        ASSERT_TRUE(server_.start("smtp_server.py", dir_.path() + "/" + folder, args))
            << server_.error();
    }
    // Call it after the server has started, since the port is read from server_ here. Cc and Bcc
    // are not named in the headers of message_, so recipients seen by the server must come from
    // the envelope.
    SmtpEnvelope envelope(bool auth = true) const {
        SmtpEnvelope mail;
        mail.fromAddress = "Alice <alice@example.com>";
        mail.to = "Bob <bob@example.com>";
        mail.cc = "carol@example.com";
        mail.bcc = "dave@example.com";
        if (auth) {
            mail.user = "bob";
            mail.password = kPassword;
        }
        mail.server = "127.0.0.1:" + std::to_string(server_.port());
        mail.useTls = 1;
        return mail;
    }
    std::string send(const SmtpEnvelope& mail, int64_t* code = nullptr, size_t chunk = SIZE_MAX) {
        // A new source for each send, because a source that has been read stays at its end.
        StringSource source(message_, chunk);
        return CURL_SendMailStream(mail, source, nullptr, code);
    }
    std::vector<json> events() const { return jsonLines(server_.folder() + "/events.jsonl"); }
    // The event file is read again on each call, so the number is current, and it covers all sends
    // since the server started.
    int count(const std::string& event) const {
        int n = 0;
        for (const json& e : events())
            if (e["event"] == event) ++n;
        return n;
    }
    // The server numbers stored messages from 1; a refused or broken send uses no number.
    std::string stored(int index) const {
        return kvtest::readFile(server_.folder() + "/message-" + std::to_string(index) + ".eml");
    }
    json envelopeOf(int index) const {
        return json::parse(
            kvtest::readFile(server_.folder() + "/message-" + std::to_string(index) + ".json"));
    }
    std::string logText() const { return kvtest::readFile(logPath_); }
    // Compares without printing the whole message on failure.
    ::testing::AssertionResult sameAsMessage(const std::string& got) const {
        if (got == message_) return ::testing::AssertionSuccess();
        // When one text is the beginning of the other, the reported position is the length of the
        // shorter one.
        size_t at = 0;
        while (at < got.size() && at < message_.size() && got[at] == message_[at]) ++at;
        return ::testing::AssertionFailure() << "stored " << got.size() << " bytes, sent "
                                             << message_.size() << ", first difference at " << at;
    }

    static constexpr const char* kPassword = "pw-S3cret!";
    // Members are destroyed in reverse order, so server_ stops its process before dir_ goes away.
    // Keep dir_ declared ahead of it.
    kvtest::TempDir dir_;
    kvtest::TestCa ca_;
    kvtest::ServerProcess server_;
    std::string logPath_, message_;
};

TEST_F(SmtpTest, DeliversTheMessageByteForByteOverStartTlsWithPlain) {
    // With LOGIN excluded the client has to use PLAIN, which the loop over the auth events
    // confirms.
    startServer({"--exclude-mechanism", "LOGIN"});
    int64_t code = -1;
    EXPECT_EQ(send(envelope(), &code), "") << logText();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(sameAsMessage(stored(1)));
    const json env = envelopeOf(1);
    // The display name is gone: an SMTP envelope carries the bare address. The recipients follow
    // in the order To, Cc, Bcc.
    EXPECT_EQ(env["mail_from"], "alice@example.com");
    EXPECT_EQ(env["rcpt_tos"],
              json::array({"bob@example.com", "carol@example.com", "dave@example.com"}));
    EXPECT_TRUE(env["tls"].get<bool>());
    // Starts as false so that a server without any auth event fails the test instead of passing an
    // empty loop.
    bool authenticated = false;
    for (const json& e : events()) {
        if (e["event"] != "auth") continue;
        EXPECT_EQ(e["mechanism"], "PLAIN");
        EXPECT_TRUE(e["tls"].get<bool>()) << "the password only ever travels inside TLS";
        authenticated = e["success"].get<bool>();
    }
    EXPECT_TRUE(authenticated);
}

TEST_F(SmtpTest, LogsInWithLoginAndStreamsInSmallChunks) {
    startServer({"--exclude-mechanism", "PLAIN"});
    // 97 bytes do not line up with the line lengths, so line ends and leading dots fall on the
    // border between two reads.
    StringSource source(message_, 97);
    EXPECT_EQ(CURL_SendMailStream(envelope(), source, nullptr, nullptr), "") << logText();
    EXPECT_TRUE(sameAsMessage(stored(1)));
    // More reads than full chunks shows that the source was really drained in small pieces: 970
    // bytes need 10 reads with data plus the one that returns 0.
    EXPECT_GT(source.reads(), static_cast<int>(message_.size() / 97));
    bool login = false;
    for (const json& e : events())
        if (e["event"] == "auth" && e["mechanism"] == "LOGIN" && e["success"].get<bool>())
            login = true;
    EXPECT_TRUE(login);
}

TEST_F(SmtpTest, MessageWithoutFinalLineEndGetsTheProtocolsOne) {
    startServer();
    // send() reads message_, so replacing it changes what is sent. SMTP ends the data with a dot
    // on its own line, hence the text before it must end with CRLF, and that line end becomes part
    // of the stored message.
    message_ = "Subject: x\r\n\r\nbody\r\n--boundary--";
    EXPECT_EQ(send(envelope()), "");
    EXPECT_EQ(stored(1), message_ + "\r\n");  // a short message: shown in full on failure
}

TEST_F(SmtpTest, TlsSwitchRefusesAServerWithoutStartTls) {
    startServer({}, /*tls=*/false);
    int64_t code = -1;
    const std::string result = send(envelope(), &code);
    EXPECT_EQ(code, CURLE_USE_SSL_FAILED);
    // rfind with position 0 looks only at the start, so this means "begins with".
    EXPECT_EQ(result.rfind(curlErrorText(CURLE_USE_SSL_FAILED) + " Details(", 0), 0u) << result;
    EXPECT_EQ(count("auth"), 0) << "no password may be sent in clear";
    EXPECT_EQ(count("mail"), 0);
    EXPECT_EQ(count("stored"), 0);
    // A handle whose send failed is not kept for the next mail.
    EXPECT_EQ(curlSmtpCachedHandle(), nullptr);

    // Without the switch the user has chosen a plain connection.
    SmtpEnvelope plain = envelope();
    // The same server accepts the mail once TLS is not demanded. It is stored as number 1 because
    // the refused send left nothing.
    plain.useTls = 0;
    EXPECT_EQ(send(plain, &code), "");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(sameAsMessage(stored(1)));
}

TEST_F(SmtpTest, BlankRecipientEntryDoesNotDropTheOnesAfterIt) {
    startServer();
    SmtpEnvelope mail = envelope();
    // Covers an entry of blanks between two commas and a list that starts with a semicolon; both
    // separators are accepted.
    mail.to = "first@example.com,   , second@example.com";
    mail.cc = "";
    mail.bcc = ";third@example.com";
    EXPECT_EQ(send(mail), "");
    EXPECT_EQ(envelopeOf(1)["rcpt_tos"],
              json::array({"first@example.com", "second@example.com", "third@example.com"}));
}

TEST_F(SmtpTest, FollowingMailWithinTwoSecondsUsesTheSameConnection) {
    startServer({}, true, /*auth=*/false);
    // The real time is read once, before the source is replaced. From then on the clock stands
    // still and moves only when offsetMs is changed, so the test does not depend on its own speed.
    const int64_t base = rt::nowMicros();
    std::atomic<int64_t> offsetMs{0};
    rt::setTimeSource([&] { return base + offsetMs.load() * 1000; });

    SmtpEnvelope mail = envelope(false);
    EXPECT_EQ(send(mail), "");
    CURL* first = curlSmtpCachedHandle();
    ASSERT_NE(first, nullptr);
    // The limit is inclusive: after exactly 2000 ms the connection is reused, while after the 2001
    // ms below a second one is opened.
    offsetMs += 2000;
    EXPECT_EQ(send(mail), "");
    EXPECT_EQ(curlSmtpCachedHandle(), first);
    EXPECT_EQ(count("connect"), 1);

    offsetMs += 2001;
    EXPECT_EQ(send(mail), "");
    EXPECT_EQ(count("connect"), 2);

    // The clock has not moved since the last send, so the changed switch alone accounts for the
    // third connection.
    mail.useTls = 0;  // another TLS switch: another handle, another connection
    EXPECT_EQ(send(mail), "");
    EXPECT_EQ(count("connect"), 3);
    EXPECT_EQ(count("stored"), 4);
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(sameAsMessage(stored(i)));
}

// The connection a cached SMTP handle keeps open for the next mail is close-on-exec.
TEST_F(SmtpTest, TheKeptConnectionIsCloseOnExec) {
    startServer();
    EXPECT_EQ(send(envelope()), "");
    ASSERT_NE(curlSmtpCachedHandle(), nullptr);
    // The client runs inside the test process, so its open connection is found among the test's
    // own descriptors. Close-on-exec keeps a program started later from inheriting it and holding
    // it open.
    const std::vector<kvtest::Connection> kept = kvtest::connectionsTo(server_.port());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].closeOnExec);
}

TEST_F(SmtpTest, FailuresCarryLibcurlsTextAndTheDetails) {
    startServer({"--reject-rcpt", "nobody@example.com"});
    int64_t code = -1;

    SmtpEnvelope wrongPassword = envelope();
    wrongPassword.password = "not-it";
    // Three failures follow, each at a different stage: log-in, recipient and connect. They share
    // one server, and the good send at the end shows that none of them spoils the next.
    std::string result = send(wrongPassword, &code);
    EXPECT_EQ(code, CURLE_LOGIN_DENIED);
    EXPECT_EQ(result.rfind("Login denied Details(", 0), 0u) << result;
    EXPECT_EQ(curlSmtpCachedHandle(), nullptr);
    EXPECT_NE(logText().find("CRIT: CURL_SendMail(curl_include:2664): CURL Error Buffer content: "),
              std::string::npos);

    SmtpEnvelope rejected = envelope();
    // The server was started to refuse exactly this address; the sender and the log-in are valid,
    // so the failure comes from the recipient step.
    rejected.to = "nobody@example.com";
    result = send(rejected, &code);
    EXPECT_EQ(code, CURLE_SEND_ERROR);
    // libcurl names the step and the code; the server's own words follow.
    EXPECT_NE(result.find("550 5.1.1 Mailbox unavailable)"), std::string::npos) << result;

    SmtpEnvelope nowhere = envelope();
    // Nothing is expected to listen on port 1 of the loopback address, so the connect is refused
    // at once instead of timing out.
    nowhere.server = "127.0.0.1:1";
    result = send(nowhere, &code);
    EXPECT_EQ(code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(result.rfind(curlErrorText(CURLE_COULDNT_CONNECT) + " Details(", 0), 0u) << result;
    EXPECT_EQ(result.back(), ')');

    EXPECT_EQ(count("stored"), 0);
    EXPECT_EQ(send(envelope(), &code), "") << "a failure leaves nothing behind that stops the next";
    EXPECT_TRUE(sameAsMessage(stored(1)));
}

// A mail server that stops answering, after AUTH or on the connection kept from the last send,
// ends the send with libcurl's time-out within the transport's stall time (shortened here; the
// same setting is the one of every other transfer), and the next send works on a new connection.
TEST_F(SmtpTest, ASilentServerEndsTheSendWithinTheStallTime) {
    // Shortens the limit to two seconds so that the two silent steps do not hold up the test run.
    setStallSecondsForTesting(2);
    // Each argument names a command and which occurrence of it goes unanswered: the first AUTH and
    // the second MAIL.
    startServer({"--stall", "AUTH:1", "--stall", "MAIL:2"});
    struct Step {
        const char* what;
        bool fails;
    };
    // The first send stalls at AUTH on connection 1. The second opens connection 2 and is stored.
    // The third reuses it, so its MAIL is the second one and stalls. The fourth opens connection 3
    // and is stored. That makes two stalls and three connections.
    const Step steps[] = {{"silent after AUTH", true},
                          {"next send", false},
                          {"silent on the kept connection", true},
                          {"next send again", false}};
    int stored = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        int64_t code = -1;
        const int64_t start = rt::elapsedMs();
        const std::string result = send(envelope(), &code);
        const int64_t tookMs = rt::elapsedMs() - start;
        if (step.fails) {
            EXPECT_EQ(code, CURLE_OPERATION_TIMEDOUT) << result;
            // The lower bound shows that the send really waited, with half a second of slack below
            // the two; the upper one leaves room for a slow machine.
            EXPECT_GE(tookMs, 1500);
            EXPECT_LT(tookMs, 15000) << "not ended by the stall time";
        } else {
            EXPECT_EQ(result, "");
            // The local counter hides the method of the same name, hence `this->`. It grows only
            // on successful steps, matching the server's numbering.
            EXPECT_TRUE(sameAsMessage(this->stored(++stored)));
        }
    }
    EXPECT_EQ(count("stall"), 2);
    EXPECT_EQ(count("connect"), 3) << "the kept connection is reused, a silent one given up";
    // The loop uses EXPECT and not ASSERT, so a failed step still gets here and the two seconds do
    // not stay set for later tests.
    setStallSecondsForTesting(0);
}

TEST_F(SmtpTest, RejectedDataIsAFailure) {
    startServer({"--reject-data"});
    int64_t code = -1;
    const std::string result = send(envelope(), &code);
    EXPECT_NE(code, 0);
    // libcurl says no more than "Weird server reply" here: the details are the server's reply.
    EXPECT_EQ(result, curlErrorText(static_cast<int>(code)) +
                          " Details(554 5.6.0 Message rejected by test script)");
    EXPECT_EQ(count("stored"), 0);
    EXPECT_EQ(curlSmtpCachedHandle(), nullptr);
}

TEST_F(SmtpTest, UntrustedCertificateFailsUnlessChecksAreOff) {
    // A second, unrelated CA signs the server's certificate while the client still trusts ca_. The
    // server is started directly because startServer() would pass the trusted chain.
    kvtest::TestCa stranger;
    ASSERT_TRUE(kvtest::makeTestCa(dir_.path() + "/stranger", &stranger));
    ASSERT_TRUE(server_.start("smtp_server.py", dir_.path() + "/smtp",
                              {"--cert", stranger.certChain, "--key", stranger.keyFile, "--user",
                               "bob", "--password", kPassword}))
        << server_.error();
    int64_t code = -1;
    EXPECT_NE(send(envelope(), &code), "");
    EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);
    // Verification fails during the TLS handshake, before the password could be sent.
    EXPECT_EQ(count("auth"), 0);

    SmtpEnvelope careless = envelope();
    careless.ignoreSslErrors = 1;
    EXPECT_EQ(send(careless, &code), "");
    // Switching the checks off has to leave a warning in the log.
    EXPECT_NE(logText().find("WARN: _curl_initConnection(curl_include:1848)"), std::string::npos);

    // The unchecked handle is cached now; a checking send must not reuse it.
    EXPECT_NE(send(envelope(), &code), "");
    EXPECT_EQ(code, CURLE_PEER_FAILED_VERIFICATION);
    // The one stored message is from the send without checks; neither of the checking sends
    // delivered anything.
    EXPECT_EQ(count("stored"), 1);
}

TEST_F(SmtpTest, ConnectOnlySendsNothing) {
    startServer();
    SmtpEnvelope mail = envelope();
    mail.connectOnly = 1;
    int64_t code = -1;
    EXPECT_EQ(send(mail, &code), "");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(count("mail"), 0);
    EXPECT_EQ(count("stored"), 0);
    // At least one connection shows that the server was really reached, so the zeros above do not
    // come from a send that did nothing.
    EXPECT_GE(count("connect"), 1);
}

TEST_F(SmtpTest, PasswordNeverReachesTheLogAtLevelFive) {
    // The two mechanisms encode the password differently, so each is run alone, with a server
    // folder of its own.
    for (const char* excluded : {"LOGIN", "PLAIN"}) {
        SCOPED_TRACE(excluded);
        server_.stop();
        startServer({"--exclude-mechanism", excluded}, true, true, std::string("smtp-") + excluded);
        SetLogLevel(kLogVerb);
        EXPECT_EQ(send(envelope()), "");
        const std::string log = logText();
        // These must be found first: if the protocol lines were missing from the log, the absence
        // of the secrets would prove nothing.
        EXPECT_NE(log.find("CURL: "), std::string::npos);
        EXPECT_NE(log.find("CURL: AUTH "), std::string::npos);
        // The length 5 is needed because the text holds NUL bytes, at which a plain C string would
        // end. AUTH PLAIN sends NUL, user, NUL, password as one base64 text, while LOGIN encodes
        // the password by itself, so both forms are searched for, along with a line of the body.
        const std::string plain = std::string("\0bob\0", 5) + kPassword;
        for (const std::string& secret : {std::string(kPassword), base64Encode(kPassword),
                                          base64Encode(plain), std::string("Grüße aus Köln")})
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// Records what a source hands out.
class TeeSource : public MailChunkSource {
  public:
    // Holds a reference, so the inner source must outlive this object.
    explicit TeeSource(MailChunkSource& inner) : inner_(inner) {}
    int64_t read(char* destination, int64_t maxBytes) override {
        const int64_t n = inner_.read(destination, maxBytes);
        // End of data (0) and errors (negative) are passed on unchanged and not recorded.
        if (n > 0) seen.append(destination, static_cast<size_t>(n));
        return n;
    }
    std::string seen;

  private:
    MailChunkSource& inner_;
};

// Chosen to be awkward: a semicolon between recipients, a non-ASCII subject, bare line feeds and a
// body line that starts with a dot.
MailMessage sampleMail(const std::string& attachmentPath) {
    MailMessage m;
    m.fromName = "Alice Example";
    m.fromAddress = "alice@example.com";
    m.to = "Bob <bob@example.com>; carol@example.com";
    m.subject = "Grüße mit Anhang";
    m.body = "Hello Bob,\n.a line with a dot\nSee the attachments.\n";
    m.files = attachmentPath;
    return m;
}

TEST_F(SmtpTest, BuiltMimeMessageArrivesByteForByte) {
    startServer();
    const std::string file = dir_.file("report.bin");
    ASSERT_TRUE(kvtest::writePatternFile(file, 300000, 3));
    MailMessage message = sampleMail(file);
    static const char kMemory[] = "in-memory attachment";
    // The size leaves out the terminating NUL, giving 20 bytes.
    message.attachments.push_back({kMemory, 0, sizeof kMemory - 1, "note.txt", "text/plain"});
    std::unique_ptr<MimeObject> mime = mimeCreate(message);
    ASSERT_NE(mime, nullptr);
    MimeChunkSource mimeSource(mime.get());
    // The generated message is not known in advance, so the tee records the bytes handed to the
    // transfer for comparison with the stored file.
    TeeSource tee(mimeSource);
    SmtpEnvelope mail = envelope();
    mail.to = message.to;
    mail.cc = message.cc;
    int64_t code = -1;
    EXPECT_EQ(CURL_SendMailStream(mail, tee, nullptr, &code), "");
    EXPECT_EQ(code, 0);
    // Base64 turns 3 bytes into 4, so the 300000-byte file alone takes 400000 characters. A
    // smaller total would mean that the attachment was cut.
    ASSERT_GT(tee.seen.size(), 400000u);
    // The footer has no final line end; SMTP adds the one that ends the last line.
    const std::string got = stored(1);
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of both
    // messages.
    EXPECT_TRUE(got == tee.seen + "\r\n") << got.size() << " vs " << tee.seen.size();
    EXPECT_EQ(envelopeOf(1)["rcpt_tos"],
              json::array({"bob@example.com", "carol@example.com", "dave@example.com"}));
}

TEST_F(SmtpTest, SendMailBuildsAndDeliversTheMessage) {
    startServer();
    const std::string file = dir_.file("report.bin");
    ASSERT_TRUE(kvtest::writePatternFile(file, 50000, 4));
    SmtpMail mail;
    mail.message = sampleMail(file);
    mail.user = "bob";
    mail.password = kPassword;
    mail.server = "127.0.0.1:" + std::to_string(server_.port());
    mail.bcc = "dave@example.com";
    mail.useTls = 1;
    std::vector<int> progress;
    mail.progressCallback = [&](int percent) { progress.push_back(percent); };
    int64_t code = -1;
    EXPECT_EQ(CURL_SendMail(mail, nullptr, &code), "") << logText();
    EXPECT_EQ(code, 0);
    // The call rewrites the list in the caller's object: the semicolon from sampleMail() has
    // become a comma.
    EXPECT_EQ(mail.message.to, "Bob <bob@example.com>, carol@example.com");
    const std::string got = stored(1);
    EXPECT_NE(got.find("Content-Type: multipart/mixed;"), std::string::npos);
    EXPECT_NE(got.find("filename=\"report.bin\""), std::string::npos);
    // A Bcc address in the text would reveal it to the other recipients, so it may appear in the
    // envelope alone.
    EXPECT_EQ(got.find("dave@example.com"), std::string::npos) << "bcc stays in the envelope";
    EXPECT_EQ(envelopeOf(1)["rcpt_tos"],
              json::array({"bob@example.com", "carol@example.com", "dave@example.com"}));
    EXPECT_EQ(envelopeOf(1)["mail_from"], "alice@example.com");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // Progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(SmtpTest, SourceThatCannotFinishAbortsTheTransfer) {
    startServer();
    class Failing : public MailChunkSource {
      public:
        int64_t read(char* destination, int64_t maxBytes) override {
            // The first call delivers the start of a valid message and the second reports an
            // error, so the transfer breaks when data is already under way. The server must not
            // take that part for a complete mail.
            if (calls++ > 0) return -1;
            const std::string head = "Subject: cut\r\n\r\nfirst part\r\n";
            std::copy(head.begin(), head.end(), destination);
            return static_cast<int64_t>(head.size());
        }
        int calls = 0;
    } failing;
    int64_t code = -1;
    const std::string result = CURL_SendMailStream(envelope(), failing, nullptr, &code);
    EXPECT_EQ(code, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(result.rfind(curlErrorText(CURLE_ABORTED_BY_CALLBACK), 0), 0u) << result;
    EXPECT_EQ(count("stored"), 0);
}

TEST_F(SmtpTest, MissingAttachmentStopsBeforeConnecting) {
    startServer();
    SmtpMail mail;
    mail.message = sampleMail(dir_.file("gone.pdf"));
    mail.server = "127.0.0.1:" + std::to_string(server_.port());
    mail.useTls = 1;
    // An unusual start value: finding it unchanged below shows that the call returned without
    // setting a code, and the server saw no connection either.
    int64_t code = -7;
    EXPECT_EQ(CURL_SendMail(mail, nullptr, &code),
              "Can not initialize email message. Maybe attachment missing? Check logging, verify "
              "AntiVirus!");
    EXPECT_EQ(code, -7);
    EXPECT_EQ(count("connect"), 0);
}

TEST(SmtpAddressTest, ExtractMailAddress) {
    // The third case shows that brackets inside a quoted name are passed over in favour of the
    // last pair. A missing bracket on either side is tolerated, and blanks inside the brackets are
    // kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Bob <bob@example.com>", "bob@example.com"},
        {"bob@example.com", "bob@example.com"},
        {"\"A <x>\" <real@example.com>", "real@example.com"},
        {"<open@example.com", "open@example.com"},
        {"close@example.com>", "close@example.com"},
        {" Bob < bob@example.com > ", " bob@example.com "},
        {"", ""},
    };
    for (const auto& [text, address] : cases) EXPECT_EQ(extractMailAddress(text), address) << text;
}

TEST(SmtpAddressTest, EnvelopeRecipients) {
    using List = std::vector<std::string>;
    // The arguments are To, Cc and Bcc, and the result keeps that order. Entries without an
    // address vanish, while an address named in several fields stays once per field.
    EXPECT_EQ(smtpEnvelopeRecipients("a@x;b@x", "", ""), (List{"a@x", "b@x"}));
    EXPECT_EQ(smtpEnvelopeRecipients("A <a@x>, ,,", "  ", "c@x"), (List{"a@x", "c@x"}));
    EXPECT_EQ(smtpEnvelopeRecipients("a@x", "a@x", "a@x"), (List{"a@x", "a@x", "a@x"}));
    EXPECT_EQ(smtpEnvelopeRecipients("", "", ""), List{});
    // A line end can never reach an SMTP command.
    EXPECT_EQ(smtpEnvelopeRecipients("a@x\r\nRSET", "", ""), (List{"a@x  RSET"}));
}

// With a recording libcurl: what the kept handle points to after a send.
TEST(SmtpHandleTest, KeptHandlePointsToNothingThatIsFreed) {
    // Any handle kept by an earlier test goes first, so the send below has to create its handle in
    // the fake, where the options are recorded.
    endCachedSmtpHandle();
    kvtest::FakeCurl fake;
    SmtpEnvelope mail;
    mail.fromAddress = "a@x";
    mail.to = "b@x";
    mail.user = "u";
    mail.password = "p";
    mail.server = "mail.test:25";
    StringSource source("Subject: x\r\n\r\nbody\r\n");
    EXPECT_EQ(CURL_SendMailStream(mail, source, nullptr, nullptr), "");
    CURL* h = curlSmtpCachedHandle();
    ASSERT_NE(h, nullptr);
    // These options take pointers to data that lives only as long as one send. The handle outlives
    // the send, so the last value set for each must be null.
    for (int option : {CURLOPT_READDATA, CURLOPT_ERRORBUFFER, CURLOPT_MAIL_RCPT}) {
        SCOPED_TRACE(option);
        const auto last = fake.last(h, option);
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(last->pointer, nullptr);
    }
    EXPECT_EQ(fake.last(h, CURLOPT_USERNAME)->text, "u");
    EXPECT_EQ(fake.last(h, CURLOPT_LOGIN_OPTIONS)->text,
              "AUTH=NTLM;AUTH=CRAM-MD5;AUTH=LOGIN;AUTH=PLAIN");
    EXPECT_EQ(fake.last(h, CURLOPT_MAIL_FROM)->text, "a@x");
    EXPECT_EQ(fake.last(h, CURLOPT_UPLOAD)->number, 1);
    EXPECT_EQ(fake.last(h, CURLOPT_CONNECT_ONLY)->number, 0);

    // A failed send ends the handle.
    fake.performResults.push_back(CURLE_SEND_ERROR);
    StringSource again("Subject: y\r\n\r\nbody\r\n");
    int64_t code = -1;
    // 55 is the number of CURLE_SEND_ERROR. The brackets are empty because the fake supplies no
    // detail text.
    EXPECT_EQ(CURL_SendMailStream(mail, again, nullptr, &code), "fake error 55 Details()");
    EXPECT_EQ(code, CURLE_SEND_ERROR);
    EXPECT_EQ(curlSmtpCachedHandle(), nullptr);
    // No live handle is left, so the failed one was really freed and not merely forgotten.
    EXPECT_TRUE(fake.live.empty());
    EXPECT_TRUE(fake.errors.empty());

    fake.failInit = true;
    EXPECT_EQ(CURL_SendMailStream(mail, again, nullptr, &code),
              "Can not initialize curl session with mail.test:25.");
    // 2 is libcurl's CURLE_FAILED_INIT, reported although no handle existed to return it.
    EXPECT_EQ(code, 2);
}

TEST(SmtpHandleTest, EmptyUserSetsNoLogIn) {
    endCachedSmtpHandle();
    kvtest::FakeCurl fake;
    SmtpEnvelope mail;
    mail.fromAddress = "a@x";
    mail.to = "b@x";
    mail.server = "mail.test";
    StringSource source("x\r\n");
    EXPECT_EQ(CURL_SendMailStream(mail, source, nullptr, nullptr), "");
    CURL* h = curlSmtpCachedHandle();
    // Not set at all, which is different from set to an empty text: no log-in option may reach
    // libcurl when the user is empty.
    EXPECT_FALSE(fake.last(h, CURLOPT_USERNAME).has_value());
    EXPECT_FALSE(fake.last(h, CURLOPT_PASSWORD).has_value());
    EXPECT_FALSE(fake.last(h, CURLOPT_LOGIN_OPTIONS).has_value());
    // No port is added when the server text names none.
    EXPECT_EQ(fake.last(h, CURLOPT_URL)->text, "smtp://mail.test");
    EXPECT_EQ(fake.last(h, CURLOPT_USE_SSL)->number, CURLUSESSL_NONE);
    // Ended while the fake is still in place, so the fake can confirm that the handle was freed.
    endCachedSmtpHandle();
    EXPECT_TRUE(fake.live.empty());
}

}  // namespace
}  // namespace kv
