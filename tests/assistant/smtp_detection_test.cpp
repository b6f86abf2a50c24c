// Detection of an address's SMTP server: the order of the guessed hosts and passes with a
// scripted name service and log-in, and real connect-only log-ins against the loopback SMTP
// server reached under a test domain.
#include "client/config/smtp_detection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "foundation/logger.h"
#include "support/temp_dir.h"
#include "transport/curl_binding.h"
#include "transport/servers_support.h"

namespace kv::client {
namespace {

// One log-in try, reduced to the three values that tell the passes apart: TLS on with checks is
// {1, 0}, no TLS is {0, 0}, TLS with certificate errors ignored is {1, 1}. The defaulted
// comparison lets whole lists of tries be checked at once, so a missing, extra or reordered try
// fails a test.
struct Attempt {
    std::string server;
    int64_t useTls;
    int64_t ignoreSslErrors;
    bool operator==(const Attempt&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison of attempts
// fails, so it has to stay in the namespace of Attempt. {"mail.example.org", 1, 0} prints as
// mail.example.org/tls1/ignore0.
std::ostream& operator<<(std::ostream& out, const Attempt& a) {
    return out << a.server << "/tls" << a.useTls << "/ignore" << a.ignoreSslErrors;
}

// A name service and a set of servers, all scripted.
struct ScriptedNet {
    // A host without an entry gets an empty reply and so does not resolve. An entry whose value
    // differs from its key makes the host an alias of that value.
    std::map<std::string, std::string> names;  // host -> name the name server reports
    // Returned for an MX question about whatever domain is asked; empty means the domain has no
    // exchanger.
    std::string mx;                            // the domain's mail exchanger
    // What a log-in on a server answers (missing: connection refused).
    std::function<std::string(const SmtpMail&)> answer = [](const SmtpMail&) {
        return std::string("Couldn't connect to server Details(refused)");
    };
    // The scripted user's reply whenever the detection asks for weaker security.
    bool consent = true;
    // False leaves the callback unset, which is a different case from a user who says no.
    bool askConsent = true;

    // Each entry is the name, a dash and the record type. An address question has an empty type,
    // so its entry ends in the dash.
    std::vector<std::string> lookups;
    std::vector<Attempt> attempts;
    std::vector<std::string> statusTexts;
    int questions = 0;
    SmtpMail lastMail;

    // The callbacks capture this object, so it must outlive the probe. Everything they record adds
    // up over several detections on the same object, and the tests therefore take a new one for
    // each scenario.
    SmtpDetectionProbe probe() {
        SmtpDetectionProbe p;
        p.lookup = [this](const std::string& name, const std::string& type) {
            lookups.push_back(name + "-" + type);
            if (type == "MX") return mx;
            auto it = names.find(name);
            return it == names.end() ? std::string() : it->second;
        };
        p.attempt = [this](SmtpMail& mail) {
            // The try is noted before the answer is computed, so refused and failed log-ins are in
            // the list too.
            attempts.push_back({mail.server, mail.useTls, mail.ignoreSslErrors});
            // A copy, because the mail belongs to the detection and can't be relied on after the
            // call returns.
            lastMail = mail;
            return answer(mail);
        };
        p.status = [this](const std::string& text) { statusTexts.push_back(text); };
        if (askConsent)
            p.allowWeakerSecurity = [this] {
                ++questions;
                return consent;
            };
        return p;
    }
    // The address doubles as the user name. `found` may be null when a test does not want the
    // flag.
    std::string detect(const std::string& address, int64_t* found) {
        return CURL_getSmtpSettings(address, address, "secret", found, probe());
    }
};

// Curl's error text followed by the server's reply in Details(...). The detection reports only the
// part in front, "Login denied".
const std::string kDenied = "Login denied Details(535 5.7.8 Authentication credentials invalid)";
// The failure that opens the way to the third pass, the one ignoring certificate errors; other TLS
// failures do not.
const std::string kCertificate =
    "SSL peer certificate or SSH remote key was not OK Details(unable to get local issuer)";

// Nine guessed prefixes come first and the exchanger takes the tenth place. No name resolves in
// this net, which shows that the list is built without dropping hosts that do not resolve.
TEST(SmtpDetection, CandidateHostsInOrderWithTheMailExchangerLast) {
    ScriptedNet net;
    net.mx = "in1.smtp.example.org";
    const auto hosts = smtpCandidateHosts("example.org", net.probe());
    const std::array<std::string, 10> expected = {
        "smtp.example.org", "smtp.mail.example.org", "sslout.example.org",  "smtpauth.example.org",
        "mx.example.org",   "smtpmail.example.org",  "mailout.example.org", "send.example.org",
        "mail.example.org", "in1.smtp.example.org"};
    EXPECT_EQ(hosts, expected);
}

// Of all candidates only mail. has a name entry, so the guesses ahead of it must be passed over
// without a log-in.
TEST(SmtpDetection, OnlyTheResolvingHostIsTriedAndTheTestRecordSendsNothing) {
    ScriptedNet net;
    net.names["mail.example.org"] = "mail.example.org";
    // An empty answer stands for a log-in that worked; any text is an error.
    net.answer = [](const SmtpMail& m) {
        return m.server == "mail.example.org" ? "" : "Couldn't connect to server";
    };
    // Neither 0 nor 1, so the check below also proves that the detection wrote the flag.
    int64_t found = -1;
    EXPECT_EQ(net.detect("anna@example.org", &found), "mail.example.org[TLS]");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(net.attempts, (std::vector<Attempt>{{"mail.example.org", 1, 0}}));
    // Status texts carry the host and the pass in readable form, whereas the result uses the [TLS]
    // suffix.
    EXPECT_EQ(net.statusTexts, std::vector<std::string>{"mail.example.org (TLS)"});
    EXPECT_EQ(net.questions, 0);
    const SmtpMail& m = net.lastMail;
    // The message fields are filled in as for a real mail, and this flag is what limits the
    // transfer to connecting and logging in.
    EXPECT_EQ(m.connectOnly, 1);
    EXPECT_EQ(m.user, "anna@example.org");
    EXPECT_EQ(m.password, "secret");
    EXPECT_EQ(m.message.fromAddress, "anna@example.org");
    EXPECT_EQ(m.message.to, "anna@example.org");
    EXPECT_EQ(m.message.subject, "This is a test email");
    EXPECT_EQ(m.message.body, "This is a test email. Please ignore...");
    EXPECT_TRUE(m.message.cc.empty() && m.message.files.empty() && m.bcc.empty());
}

// The port belongs to the server string itself: it shows up both in the log-in try and in the
// result, ahead of the [TLS] suffix. "WEB.de" has to come out as smtp.WEB.de[TLS], without a port.
TEST(SmtpDetection, SubmissionPortOnlyForTheExactDomain) {
    for (const std::string domain : {kSubmissionPortDomain, "WEB.de"}) {
        ScriptedNet net;
        net.names["smtp." + domain] = "smtp." + domain;
        net.answer = [](const SmtpMail&) { return ""; };
        int64_t found = 0;
        const std::string result = net.detect("anna@" + domain, &found);
        const std::string port = domain == kSubmissionPortDomain ? ":587" : "";
        EXPECT_EQ(result, "smtp." + domain + port + "[TLS]") << domain;
        // ASSERT rather than EXPECT, because the next line reads the first element.
        ASSERT_EQ(net.attempts.size(), 1u);
        EXPECT_EQ(net.attempts[0].server, "smtp." + domain + port);
    }
}

// Runs a table of scripted servers through up to three passes: TLS with checks, then no TLS, then
// TLS ignoring certificate errors. The last two need the user's consent, asked for at most once
// per detection, and the third also needs a certificate failure in the first.
TEST(SmtpDetection, PassesAndTheirResults) {
    // Plays a server without STARTTLS: both kinds of TLS try fail and only the pass without TLS
    // logs in.
    const auto sslLevel = [](const SmtpMail& m) {
        return m.useTls == 0 ? "" : "Requested SSL level failed Details(STARTTLS not offered)";
    };
    struct Case {
        // Names the row in failure messages, since all rows run in one test.
        const char* name;
        std::string mx;
        std::function<std::string(const SmtpMail&)> answer;
        bool consent;
        // Host plus suffix on success: [TLS] for checked TLS, none without TLS, [ERR] for ignored
        // certificate errors. Otherwise it is "Login denied" or empty.
        std::string result;
        // 1 only when a server accepted the log-in; "Login denied" comes with 0.
        int64_t found;
        // The complete expected sequence over all passes, so it also pins down where the detection
        // stops.
        std::vector<Attempt> attempts;
        int questions;
    };
    // In the first row a refusal over checked TLS still lets the remaining hosts of that pass be
    // tried, but it rules out the weaker passes. In the second the exchanger is last with TLS and
    // first without, so its success there ends the run before relay.example.org is reached.
    const std::vector<Case> cases = {
        {"wrong password over verified TLS: no weaker pass, no question",
         "",
         [](const SmtpMail&) { return kDenied; },
         true,
         "Login denied",
         0,
         {{"smtp.example.org", 1, 0}, {"mail.example.org", 1, 0}},
         0},
        {"plain server: the mail exchanger is tried first without TLS",
         "mx.out.example.org",
         sslLevel,
         true,
         "mx.out.example.org",
         1,
         {{"smtp.example.org", 1, 0},
          {"mail.example.org", 1, 0},
          {"mx.out.example.org", 1, 0},
          {"mx.out.example.org", 0, 0}},
         1},
        {"plain server, the user declines the weaker passes",
         "",
         sslLevel,
         false,
         "",
         0,
         {{"smtp.example.org", 1, 0}, {"mail.example.org", 1, 0}},
         1},
        {"certificate failure: the third pass ignores certificate errors",
         "",
         [](const SmtpMail& m) {
             // The first pass fails on the certificate at both hosts and the plain pass is refused
             // at relay.example.org. The third pass then succeeds at its first host, so
             // mail.example.org is not tried again and the earlier refusal does not show in the
             // result.
             if (m.useTls == 1 && m.ignoreSslErrors == 0) return kCertificate;
             if (m.useTls == 0) return kDenied;
             return std::string();
         },
         true,
         "smtp.example.org[ERR]",
         1,
         {{"smtp.example.org", 1, 0},
          {"mail.example.org", 1, 0},
          {"relay.example.org", 0, 0},
          {"smtp.example.org", 1, 1}},
         1},
        {"refusals before the third pass are forgotten",
         "",
         [](const SmtpMail& m) {
             // The first-pass error contains "denied" and the plain pass is refused outright, yet
             // the result is empty: only what the third pass itself meets counts, and that is two
             // timeouts.
             if (m.useTls == 1 && m.ignoreSslErrors == 0) return kCertificate + " denied";
             if (m.useTls == 0) return kDenied;
             return std::string("Timeout was reached");
         },
         true,
         "",
         0,
         {{"smtp.example.org", 1, 0},
          {"mail.example.org", 1, 0},
          {"relay.example.org", 0, 0},
          {"smtp.example.org", 1, 1},
          {"mail.example.org", 1, 1}},
         1},
        {"no certificate failure: refusals without TLS give Login denied",
         "",
         [](const SmtpMail& m) {
             // This TLS failure is not about a certificate, so the run ends after the plain pass
             // and its refusal becomes the result.
             return m.useTls == 1 ? std::string("Requested SSL level failed") : kDenied;
         },
         true,
         "Login denied",
         0,
         {{"smtp.example.org", 1, 0}, {"mail.example.org", 1, 0}, {"relay.example.org", 0, 0}},
         1},
    };
    for (const Case& c : cases) {
        // New for each row, so attempts and question counts start at zero.
        ScriptedNet net;
        // smtp. resolves under its own name; mail. is an alias, so the plain pass tries its
        // canonical name (and skips smtp. by rule).
        net.names["smtp.example.org"] = "smtp.example.org";
        // Both TLS passes connect to mail.example.org itself; only the plain pass switches to this
        // canonical name.
        net.names["mail.example.org"] = "relay.example.org";
        net.mx = c.mx;
        net.answer = c.answer;
        net.consent = c.consent;
        int64_t found = -1;
        EXPECT_EQ(net.detect("anna@example.org", &found), c.result) << c.name;
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(net.attempts, c.attempts) << c.name;
        EXPECT_EQ(net.questions, c.questions) << c.name;
    }
}

// One host succeeds only in the third pass, so all three passes run while just the first two leave
// a status text.
TEST(SmtpDetection, StatusTextsOnlyInTheFirstTwoPasses) {
    ScriptedNet net;
    net.names["smtp.example.org"] = "smtp.example.org";
    net.answer = [](const SmtpMail& m) {
        // Checked first, because these tries use TLS as well and would otherwise get the
        // certificate error.
        if (m.ignoreSslErrors == 1) return std::string();
        return m.useTls == 1 ? kCertificate : std::string("Couldn't connect to server");
    };
    // The exchanger has no entry in the name table and is tried all the same, in both of the first
    // two passes.
    net.mx = "in.example.org";
    // Passing null also checks that the flag is optional.
    EXPECT_EQ(net.detect("anna@example.org", nullptr), "smtp.example.org[ERR]");
    EXPECT_EQ(net.statusTexts,
              (std::vector<std::string>{"smtp.example.org (TLS)", "in.example.org (TLS)",
                                        "in.example.org (no TLS)"}));
}

// Two ways to end empty-handed: no host to try at all, which must not raise a question either, and
// a failed first pass with nobody to ask.
TEST(SmtpDetection, NothingResolvesOrNoQuestionGiven) {
    ScriptedNet none;
    int64_t found = -1;
    EXPECT_EQ(none.detect("anna@example.org", &found), "");
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(none.attempts.empty());
    EXPECT_EQ(none.questions, 0);

    // A caller that asks nothing gets no unencrypted or unchecked log-in.
    ScriptedNet silent;
    silent.askConsent = false;
    silent.names["mail.example.org"] = "mail.example.org";
    // The plain log-in would succeed here, so a detection that went on without consent would
    // return a host instead of an empty text.
    silent.answer = [](const SmtpMail& m) { return m.useTls == 1 ? kCertificate : ""; };
    EXPECT_EQ(silent.detect("anna@example.org", &found), "");
    EXPECT_EQ(silent.attempts, (std::vector<Attempt>{{"mail.example.org", 1, 0}}));
}

// The address is checked before anything else: one without an @, with two of them or without a
// domain gives the fixed error and touches neither the name service nor a server.
TEST(SmtpDetection, InvalidAddressesAreRefusedWithoutLookups) {
    for (const std::string address : {"", "no-at-sign", "two@@example.org", "anna@"}) {
        ScriptedNet net;
        int64_t found = -1;
        EXPECT_EQ(net.detect(address, &found), "Missing mailaddress") << address;
        EXPECT_EQ(found, 0);
        EXPECT_TRUE(net.lookups.empty()) << address;
        EXPECT_TRUE(net.attempts.empty()) << address;
    }
}

// Real connect-only log-ins against the loopback server, which the test domain's host reaches
// through libcurl's connect-to list.
class SmtpDetectionServer : public ::testing::Test {
  protected:
    // Both names are covered by the trusted test certificate, since the TLS check goes by the name
    // asked for and not by the loopback address.
    static constexpr const char* kHost = "mail.example.test";
    static constexpr const char* kExchanger = "in1.mx.example.test";
    // Prepares two authorities but trusts only the first. A server showing the second one's
    // certificate then has the right host name and an unknown issuer, which is the certificate
    // failure the tests need.
    void SetUp() override {
        // Cleared so that the outcome does not depend on the environment the tests are started
        // from.
        unsetenv("KV_IGNORESSL");
        ASSERT_TRUE(kvtest::makeTestCa(dir_.path() + "/ca", &ca_, {kHost, kExchanger}));
        ASSERT_TRUE(kvtest::makeTestCa(dir_.path() + "/other", &untrusted_, {kHost}));
        setCurlCaCertsFile(ca_.caFile);
        SetLogFilePath(dir_.file("log.txt"));
        // Verbose, so that the search for the password covers as much log output as possible.
        SetLogLevel(kLogVerb);
    }
    // The settings are made through free functions and not held by the fixture, so they are undone
    // here before another test runs.
    void TearDown() override {
        endCachedSmtpHandle();
        setCurlConnectToForTesting({});
        setCurlCaCertsFile("");
        SetLogLevel(0);
        SetLogFilePath("");
    }
    void startServer(const kvtest::TestCa* certificate) {
        std::vector<std::string> args = {"--user", "anna@example.test", "--password", kPassword};
        if (certificate)
            args.insert(args.end(),
                        {"--cert", certificate->certChain, "--key", certificate->keyFile});
        ASSERT_TRUE(server_.start("smtp_server.py", dir_.path() + "/smtp", args))
            << server_.error();
        // The other name leads to a closed loopback port: nothing is ever looked up outside.
        setCurlConnectToForTesting(
            {std::string(kHost) + ":25:127.0.0.1:" + std::to_string(server_.port()),
             std::string(kExchanger) + ":25:127.0.0.1:" + std::to_string(server_.port()),
             "relay.example.test:25:127.0.0.1:1"});
    }
    // `canonical`: the name the name server reports for the host, which the pass without TLS
    // connects to (only kHost reaches the server).
    SmtpDetectionProbe probe(bool consent, const std::string& canonical = kHost) {
        SmtpDetectionProbe p;
        // Captured by value, because the probe is used after this function's parameters are gone.
        p.lookup = [canonical](const std::string& name, const std::string& type) {
            // Only the address question for kHost gets a reply. The domain has no exchanger here,
            // so kHost is the single host that resolves.
            return type.empty() && name == kHost ? canonical : std::string();
        };
        p.allowWeakerSecurity = [this, consent] {
            ++questions_;
            return consent;
        };
        return p;
    }
    // Reads the server's event file anew on each call and keeps one kind in the order written, so
    // the lists grow over several detections in one test.
    std::vector<nlohmann::json> events(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        for (const std::string& line : kvtest::readLines(server_.folder() + "/events.jsonl")) {
            nlohmann::json e = nlohmann::json::parse(line);
            if (e["event"] == kind) out.push_back(e);
        }
        return out;
    }

    static constexpr const char* kPassword = "s3cret-pw";
    kvtest::TempDir dir_;
    kvtest::TestCa ca_, untrusted_;
    kvtest::ServerProcess server_;
    // Counts over the whole test, not per detection.
    int questions_ = 0;
};

TEST_F(SmtpDetectionServer, FindsTheServerOverVerifiedTlsAndSendsNothing) {
    startServer(&ca_);
    int64_t found = 0;
    EXPECT_EQ(CURL_getSmtpSettings("anna@example.test", "anna@example.test", kPassword, &found,
                                   probe(true)),
              "mail.example.test[TLS]");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(questions_, 0);
    const auto auth = events("auth");
    // A single log-in, so the detection did not go on after its first success.
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(auth[0]["success"], true);
    EXPECT_EQ(auth[0]["tls"], true);
    // Neither a mail begun nor one stored: the test message never left the client.
    EXPECT_TRUE(events("mail").empty());
    EXPECT_TRUE(events("stored").empty());
    EXPECT_EQ(kvtest::readFile(dir_.file("log.txt")).find(kPassword), std::string::npos);
}

TEST_F(SmtpDetectionServer, FindsTheServerByTheDomainsMailExchanger) {
    startServer(&ca_);
    // Only the look-up is set, so the log-in is the real one and weaker security can't be agreed
    // to.
    SmtpDetectionProbe p;
    std::vector<std::string> lookups;
    p.lookup = [&lookups](const std::string& name, const std::string& type) {
        lookups.push_back(name + "-" + type);
        // Answers for the bare domain only, so the exchanger has to be asked for under the part
        // after the @.
        return type == "MX" && name == "example.test" ? std::string(kExchanger) : std::string();
    };
    int64_t found = 0;
    EXPECT_EQ(CURL_getSmtpSettings("anna@example.test", "anna@example.test", kPassword, &found, p),
              std::string(kExchanger) + "[TLS]");
    EXPECT_EQ(found, 1);
    // The nine guesses were asked for (and did not resolve) before the exchanger was tried.
    EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "smtp.example.test-"), 1);
    EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "mail.example.test-"), 1);
    ASSERT_EQ(events("auth").size(), 1u);
    EXPECT_EQ(events("auth")[0]["success"], true);
}

// The user would agree to weaker security here, so zero questions shows that the refusal itself
// stops the detection from asking.
TEST_F(SmtpDetectionServer, WrongPasswordIsLoginDeniedWithoutAnUnencryptedTry) {
    startServer(&ca_);
    // Starts at 1, so the check for 0 shows that a failed detection resets it.
    int64_t found = 1;
    EXPECT_EQ(CURL_getSmtpSettings("anna@example.test", "anna@example.test", "wrong", &found,
                                   probe(true)),
              "Login denied");
    EXPECT_EQ(found, 0);
    EXPECT_EQ(questions_, 0);
    for (const auto& e : events("auth")) EXPECT_EQ(e["tls"], true);
}

TEST_F(SmtpDetectionServer, UntrustedCertificateOnlyWithTheUsersConsent) {
    startServer(&untrusted_);
    int64_t found = 0;
    EXPECT_EQ(CURL_getSmtpSettings("anna@example.test", "anna@example.test", kPassword, &found,
                                   probe(false)),
              "");
    // The first pass failed on the certificate and the user said no.
    EXPECT_EQ(questions_, 1);
    // The TLS handshake broke off before any credentials were sent, so the server saw no log-in.
    EXPECT_TRUE(events("auth").empty());

    // The pass without TLS goes to a canonical name that reaches no server.
    EXPECT_EQ(CURL_getSmtpSettings("anna@example.test", "anna@example.test", kPassword, &found,
                                   probe(true, "relay.example.test")),
              "mail.example.test[ERR]");
    EXPECT_EQ(found, 1);
    const auto auth = events("auth");
    // The event file covers both detections; the last entry belongs to the second, where the
    // certificate error was ignored but the connection was still encrypted.
    ASSERT_FALSE(auth.empty());
    EXPECT_EQ(auth.back()["success"], true);
    EXPECT_EQ(auth.back()["tls"], true);
}

// The canonical name is kHost itself, so the pass without TLS reaches the server, and the result
// has no suffix.
TEST_F(SmtpDetectionServer, PlainServerWithConsent) {
    startServer(nullptr);
    int64_t found = 0;
    EXPECT_EQ(CURL_getSmtpSettings("anna@example.test", "anna@example.test", kPassword, &found,
                                   probe(true)),
              "mail.example.test");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(questions_, 1);
}

}  // namespace
}  // namespace kv::client
