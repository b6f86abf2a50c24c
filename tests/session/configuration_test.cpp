// Configuration download and password reset against the stand-in provider and its lookup
// service (three loopback hosts) over TLS: lookup, configuration, provider data check, login,
// user data and the merged result; every status of both lookup-service operations.
#include "session/configuration.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/hashes.h"
#include "foundation/json_access.h"
#include "session/password_reset.h"
#include "standin_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

using kv::lastError;

class ConfigurationTest : public StandinSessionTest {
  protected:
    void SetUp() override {
        StandinSessionTest::SetUp();
        // Created after the base set-up and destroyed before the base tear-down, so the setting
        // lives strictly inside the base fixture's lifetime.
        hosts_ = std::make_unique<ScopedEnv>("KV_PLSHOSTS", standin().lookupHosts());
    }
    void TearDown() override {
        hosts_.reset();
        StandinSessionTest::TearDown();
    }

    // An admin list (GET /admin/PATH) as a document; null when the stand-in does not answer.
    rt::JsonDocumentPtr adminList(const std::string& path) {
        std::string answer;
        // Only a failed admin call is caught here. The parse result is passed on as it is, so
        // callers test the pointer before they use it.
        if (!standin().admin("GET", path, "", &answer)) return nullptr;
        return rt::jsonParse(answer);
    }

    // Requests the stand-in received, by op.
    std::map<std::string, int> requestCounts() {
        std::map<std::string, int> counts;
        rt::JsonDocumentPtr list = adminList("requests");
        // A null list ends the loop at once, which leaves the map empty. An entry without an op is
        // counted under "".
        for (size_t i = 0; list && i < list->root().size(); ++i)
            ++counts[kv::jsonGetString(list->root().element(i), "op", "")];
        return counts;
    }

    std::string configuration(const std::string& email, const std::string& password,
                              const std::string& server = "") {
        // 4711 is a marker that no expected code equals. If it is still there after the call, the
        // call did not set the last error.
        kv::setLastError(4711);
        // The last three arguments are the proxy address, its user and its password; the proxy
        // test below calls the function directly to fill them.
        return kv::kvGetConfiguration(email, password, server, "", "", "");
    }

    static std::string sha256(const std::string& text) {
        // The error value is dropped: a failed hash would show up as a mismatch in the comparison
        // that uses it.
        int64_t error = 0;
        return kv::HashOfString(text, "sha-256", &error, kv::kFormatHex);
    }

    // Held by pointer so that it can be made in SetUp and dropped in TearDown, rather than with
    // the fixture object itself.
    std::unique_ptr<ScopedEnv> hosts_;
};

TEST_F(ConfigurationTest, EmailAndPasswordGiveTheProvidersConfigurationWithTheUserData) {
    const std::string result = configuration("alice@example.com", "alice-secret");
    ASSERT_FALSE(result.empty()) << lastError() << "\n" << standin().log();
    EXPECT_EQ(lastError(), 0);
    rt::JsonDocumentPtr config = rt::jsonParse(result);
    ASSERT_TRUE(config);
    const rt::JsonValue* root = &config->root();
    EXPECT_EQ(kv::jsonGetString(root, "providerData", ""), standin().providerData());
    EXPECT_EQ(kv::jsonGetString(root, "providerName", ""), "kessvo test provider");
    EXPECT_EQ(kv::jsonGetString(root, "supportEmail", ""), "support@example.com");
    EXPECT_EQ(kv::jsonGetString(root, "providerUrl", ""), standin().url());
    // The default "missing" separates an absent member from an empty one: the members must exist
    // and be empty when no proxy was given.
    for (const char* member : {"proxyServer", "proxyUsername", "proxyPassword"})
        EXPECT_EQ(kv::jsonGetString(root, member, "missing"), "") << member;
    const rt::JsonValue* user = kv::jsonGetMember(root, "user", rt::kJsonObject);
    ASSERT_NE(user, nullptr) << result;
    EXPECT_EQ(kv::jsonGetString(user, "userName", ""), "alice");
    EXPECT_EQ(kv::jsonGetString(user, "mainEmail", ""), "alice@example.com");
    EXPECT_EQ(kv::jsonGetString(user, "accountType", ""), "business");

    // One lookup on one of the lookup hosts, then the provider; its session is closed again.
    rt::JsonDocumentPtr lookups = adminList("lookups");
    // Exactly one entry also means that no second lookup host was tried after the first had
    // answered. The assertion protects element(0) below.
    ASSERT_TRUE(lookups && lookups->root().size() == 1);
    const rt::JsonValue* lookup = lookups->root().element(0);
    EXPECT_EQ(kv::jsonGetString(lookup, "status", ""), "OK");
    EXPECT_EQ(kv::jsonGetString(lookup, "emailHash", ""), sha256("alice@example.com"));
    const std::string host = kv::jsonGetString(lookup, "host", "");
    EXPECT_NE(standin().lookupHosts().find(host), std::string::npos) << host;
    // Any of the three hosts may have been chosen, so the test accepts each of them. rfind with
    // position 0 is a prefix test, and the port is left open because the line above already found
    // the whole host in the configured list.
    EXPECT_TRUE(host.rfind("127.0.0.2:", 0) == 0 || host.rfind("127.0.0.3:", 0) == 0 ||
                host.rfind("127.0.0.4:", 0) == 0)
        << host;
    const std::map<std::string, int> expected = {{"lookupProvider", 1}, {"getConfiguration", 1},
                                                 {"connect", 1},        {"login", 1},
                                                 {"getuserdata", 1},    {"disconnect", 1}};
    // Comparing whole maps also catches the unexpected: one extra op or a second login makes them
    // unequal, which single count checks would miss.
    EXPECT_EQ(requestCounts(), expected);
    rt::JsonDocumentPtr sessions = adminList("sessions");
    ASSERT_TRUE(sessions);
    EXPECT_EQ(sessions->root().size(), 0u) << "the temporary session logged out";
    EXPECT_EQ(kv::liveSessionCount(), 0u) << "and was freed";
}

TEST_F(ConfigurationTest, PasswordDigestAndAddressAsTyped) {
    int64_t error = 0;
    const std::string digest = kv::HashOfString("carol-secret", "sha-1", &error, kv::kFormatHex);
    // SHA-1 gives 20 bytes, so 40 hex characters. That length is what marks the text as a digest
    // in the call below.
    ASSERT_EQ(digest.size(), 40u);
    // A 40-character password is the SHA-1 already: the lookup and the login both accept it.
    EXPECT_FALSE(configuration("c.example@example.com", digest).empty()) << lastError();
    EXPECT_EQ(lastError(), 0);

    // The address is hashed exactly as given: another letter case is another address.
    EXPECT_EQ(configuration("Alice@example.com", "alice-secret"), "");
    EXPECT_EQ(lastError(), 55);

    // Two calls salt the password digest anew.
    ASSERT_TRUE(standin().admin("POST", "clear"));
    configuration("bob@example.com", "bob-secret");
    configuration("bob@example.com", "bob-secret");
    rt::JsonDocumentPtr posted = adminList("requests?op=lookupProvider");
    ASSERT_TRUE(posted && posted->root().size() == 2);
    std::set<std::string> salts;
    for (size_t i = 0; i < 2; ++i) {
        // The recorded "data" member is itself JSON held in a string, so it needs a second parse
        // before its members can be read.
        rt::JsonDocumentPtr data =
            rt::jsonParse(kv::jsonGetString(posted->root().element(i), "data", ""));
        ASSERT_TRUE(data);
        EXPECT_EQ(kv::jsonGetString(&data->root(), "emailHash", ""), sha256("bob@example.com"));
        salts.insert(kv::jsonGetString(&data->root(), "passHashSalt", ""));
    }
    // The set merges equal texts, so a size of 2 needs two different salts. If the salt were
    // missing from both requests, "" would be stored once and the size would be 1.
    EXPECT_EQ(salts.size(), 2u);
}

TEST_F(ConfigurationTest, LookupStatusesMapToTheirCodes) {
    // One row per lookup outcome: the fault to inject, the credentials to send and the last error
    // expected afterwards.
    struct Case {
        const char* what;
        const char* fault;  // "" for none
        const char* email;
        const char* password;
        int64_t code;
    };
    const Case cases[] = {
        {"INVALID: wrong password", "", "alice@example.com", "wrong", 10},
        {"ERROR: unknown address", "", "nobody@example.com", "x", 55},
        {"NOSUPPORT", R"({"op":"lookupProvider","kind":"error","status":"NOSUPPORT","code":null})",
         "alice@example.com", "alice-secret", 5},
        {"NOACCESS is no lookup status",
         R"({"op":"lookupProvider","kind":"error","status":"NOACCESS","code":null})",
         "alice@example.com", "alice-secret", 59},
        {"lower-case ok", R"({"op":"lookupProvider","kind":"error","status":"ok","code":null})",
         "alice@example.com", "alice-secret", 59},
        {"status is a number", R"({"op":"lookupProvider","kind":"error","status":1,"code":null})",
         "alice@example.com", "alice-secret", 59},
        {"OK without providerUrl",
         R"({"op":"lookupProvider","kind":"error","status":"OK","code":null})", "alice@example.com",
         "alice-secret", 59},
        {"not JSON", R"({"op":"lookupProvider","kind":"garbage"})", "alice@example.com",
         "alice-secret", 59},
        {"connection dropped", R"({"op":"lookupProvider","kind":"drop","count":-1})",
         "alice@example.com", "alice-secret", 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults and records are cleared for each row, so that an earlier fault cannot act on this
        // one and the request count below starts at zero. The new fault is added after both.
        ASSERT_TRUE(standin().clearFaults());
        ASSERT_TRUE(standin().admin("POST", "clear"));
        // Tests the first character of the text, so a row with "" adds no fault.
        if (*c.fault) ASSERT_TRUE(standin().addFault(c.fault));
        EXPECT_EQ(configuration(c.email, c.password), "");
        EXPECT_EQ(lastError(), c.code);
        EXPECT_EQ(standin().requestCount("getConfiguration"), 0) << "no provider was asked";
        EXPECT_EQ(kv::liveSessionCount(), 0u);
    }
}

TEST_F(ConfigurationTest, ServerAloneGivesTheAnswerAsReceivedAfterCheckingItsProviderData) {
    const std::string plain = configuration("", "", standin().url());
    ASSERT_FALSE(plain.empty()) << lastError();
    EXPECT_EQ(lastError(), 0);
    // The stand-in's member order, not the library writer's.
    EXPECT_EQ(plain.rfind("{\"status\":\"OK\",\"providerData\":", 0), 0u) << plain;
    rt::JsonDocumentPtr parsed = rt::jsonParse(plain);
    ASSERT_TRUE(parsed);
    // Writing the parsed document again gives a different text. So the prefix found above cannot
    // come from a library rewrite, and the answer was passed through as received.
    EXPECT_NE(rt::jsonWrite(parsed->root()), plain);
    EXPECT_EQ(configuration("", "", standin().url() + "/"), plain) << "trailing \"/\" alike";
    EXPECT_EQ(standin().requestCount("lookupProvider"), 0);
    EXPECT_EQ(standin().requestCount("connect"), 0);
    EXPECT_EQ(standin().requestCount("getConfiguration"), 2);

    // Provider data signed by the development lookup key only counts in development mode.
    kv::setLibraryGlobalsForTesting("6", 2, 0);
    const std::string refused = configuration("", "", standin().url());
    // Result and code are stored first, because the globals are switched back before anything is
    // checked.
    const int64_t code = lastError();
    kv::setLibraryGlobalsForTesting("6", 1, 0);
    EXPECT_EQ(refused, "");
    // The exact code is left open. Excluding 0 and the marker shows that the refusal did set an
    // error.
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 4711);

    ASSERT_TRUE(standin().addFault(R"({"op":"getConfiguration","kind":"garbage"})"));
    EXPECT_EQ(configuration("", "", standin().url()), "");
    EXPECT_EQ(lastError(), 59);
}

TEST_F(ConfigurationTest, ServerWithCredentialsSkipsTheLookupAndLogsIn) {
    const std::string result = configuration("bob@example.com", "bob-secret", standin().url());
    ASSERT_FALSE(result.empty()) << lastError();
    EXPECT_EQ(standin().requestCount("lookupProvider"), 0);
    // Searches the written text directly, so it also relies on the writer putting no space after
    // the colon.
    EXPECT_NE(result.find("\"userName\":\"bob\""), std::string::npos);

    // With a server given there is no lookup to reject the password, so the code 10 must come from
    // the provider's login. The lookup uses the same number for INVALID.
    EXPECT_EQ(configuration("bob@example.com", "wrong", standin().url()), "");
    EXPECT_EQ(lastError(), 10) << "the login's code";
    rt::JsonDocumentPtr sessions = adminList("sessions");
    ASSERT_TRUE(sessions);
    EXPECT_EQ(sessions->root().size(), 0u);

    // A failed user data request fails the call with its code, after the logout.
    ASSERT_TRUE(standin().addFault(R"({"op":"getuserdata","kind":"error","code":30})"));
    EXPECT_EQ(configuration("bob@example.com", "bob-secret", standin().url()), "");
    EXPECT_EQ(lastError(), 30) << "the user data request's code";
    // Three calls but two logouts: the one with the wrong password never opened a session, while
    // the first and the one with the failed user data request both did.
    EXPECT_EQ(standin().requestCount("disconnect"), 2) << "logged out after every login";
}

TEST_F(ConfigurationTest, MissingOrHalfCredentialsSendNothing) {
    // Nothing given at all is 64, while exactly one of address and password is 77, with or without
    // a server.
    EXPECT_EQ(configuration("", ""), "");
    EXPECT_EQ(lastError(), 64);
    for (const std::string& server : {std::string(), standin().url()}) {
        EXPECT_EQ(configuration("alice@example.com", "", server), "");
        EXPECT_EQ(lastError(), 77);
        EXPECT_EQ(configuration("", "alice-secret", server), "");
        EXPECT_EQ(lastError(), 77);
    }
    // Covers all five calls above: the arguments are checked before the first request goes out,
    // even when a server is known.
    EXPECT_TRUE(requestCounts().empty());
}

TEST_F(ConfigurationTest, ProxyCarriesEveryRequestAndItsPasswordStaysOutOfTheLog) {
    TempDir dir;
    kv::SetLogFilePath(dir.file("log.txt"));
    kv::SetLogLevel(5);
    const std::string dead = "127.0.0.1:" + std::to_string(closedPort());
    kv::setLastError(0);
    const std::string result =
        kv::kvGetConfiguration("alice@example.com", "alice-secret", "", dead, "pu", "proxy-pw-9");
    // Saved now, because the next call sets the last error again.
    const int64_t code = lastError();
    const std::string viaNoProxy =
        kv::kvGetConfiguration("alice@example.com", "alice-secret", "", "", "pu", "proxy-pw-9");
    // Logging is switched off before the first assertion: a failed ASSERT leaves the test at once,
    // and the log must not go on pointing into the temporary directory.
    kv::SetLogLevel(0);
    kv::SetLogFilePath("");
    EXPECT_EQ(result, "");
    EXPECT_EQ(code, 58) << "the proxy cannot be reached";
    ASSERT_FALSE(viaNoProxy.empty()) << lastError();
    rt::JsonDocumentPtr config = rt::jsonParse(viaNoProxy);
    ASSERT_TRUE(config);
    EXPECT_EQ(kv::jsonGetString(&config->root(), "proxyUsername", "x"), "")
        << "a proxy user without a proxy does not reach the result";
    EXPECT_EQ(kv::jsonGetString(&config->root(), "proxyPassword", "x"), "");

    const std::string log = readFile(dir.file("log.txt"));
    // Shows that the detailed log was really written. Without this, the searches for the secrets
    // would also succeed on an empty file.
    ASSERT_NE(log.find("Algorithm: sha-256"), std::string::npos);
    for (const char* secret : {"proxy-pw-9", "alice-secret"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // The masked form must be present, so the password field was logged with its value replaced
    // rather than left out.
    EXPECT_NE(log.find("pass:***"), std::string::npos);
}

// ---- Password reset ----

class PasswordResetTest : public ConfigurationTest {
  protected:
    // The reset reports its result twice, as return value and as last error. Each call through
    // this helper checks that the two agree, and the marker shows that the value is new.
    int64_t reset(const std::string& email) {
        kv::setLastError(4711);
        const int64_t code = kv::kessvoResetPassword(email, "", "", "");
        EXPECT_EQ(code, lastError());
        return code;
    }
};

TEST_F(PasswordResetTest, AddressIsTrimmedAndLowerCasedAndTheServiceCountsResets) {
    EXPECT_EQ(reset("  Alice@Example.COM "), 0);
    rt::JsonDocumentPtr resets = adminList("resets");
    ASSERT_TRUE(resets && resets->root().size() == 1);
    EXPECT_EQ(kv::jsonGetString(resets->root().element(0), "emailHash", ""),
              sha256("alice@example.com"));
    EXPECT_EQ(kv::jsonGetString(resets->root().element(0), "account", ""), "alice");
    // The reset above was the first for this account, so the loop starts at 2 and brings the total
    // to ten. The eleventh is refused, which also shows that both spellings count towards one
    // account.
    for (int i = 2; i <= 10; ++i) ASSERT_EQ(reset("alice@example.com"), 0) << i;
    EXPECT_EQ(reset("alice@example.com"), 54) << "NOACCESS after ten resets in an hour";
    EXPECT_EQ(reset("nobody@example.com"), 55) << "ERROR";
    EXPECT_EQ(kv::liveSessionCount(), 0u);
    EXPECT_EQ(standin().requestCount("connect"), 0) << "the provider itself is not asked";
}

TEST_F(PasswordResetTest, StatusesMapToTheirCodes) {
    // INVALID gives 5 here but 10 in the lookup, so the two operations do not share one status
    // table. Unknown, non-text or unreadable answers give 59 in both.
    const std::pair<const char*, int64_t> cases[] = {
        {R"({"op":"passwordReset","kind":"error","status":"NOSUPPORT","code":null})", 5},
        {R"({"op":"passwordReset","kind":"error","status":"INVALID","code":null})", 5},
        {R"({"op":"passwordReset","kind":"error","status":"NOACCESS","code":null})", 54},
        {R"({"op":"passwordReset","kind":"error","status":"ERROR","code":null})", 55},
        {R"({"op":"passwordReset","kind":"error","status":"ok","code":null})", 59},
        {R"({"op":"passwordReset","kind":"error","status":5,"code":null})", 59},
        {R"({"op":"passwordReset","kind":"garbage"})", 59},
        {R"({"op":"passwordReset","kind":"empty"})", 59},
    };
    for (const auto& [fault, code] : cases) {
        // A fault left from the previous row could otherwise answer in place of the new one.
        ASSERT_TRUE(standin().clearFaults());
        ASSERT_TRUE(standin().addFault(fault));
        EXPECT_EQ(reset("bob@example.com"), code) << fault;
    }
}

TEST_F(PasswordResetTest, EmptyAddressSendsNothingAndUndeliveredRequestsAreLoggedFirst) {
    EXPECT_EQ(reset(""), 64);
    // Blanks are trimmed before the check for an empty address, so this ends like "" and sends
    // nothing.
    EXPECT_EQ(reset("   "), 64);
    EXPECT_EQ(standin().requestCount("passwordReset"), 0);

    TempDir dir;
    // Replaces the fixture's host list for the rest of this test. Being a local, it is gone before
    // the fixture drops its own setting.
    ScopedEnv closed("KV_PLSHOSTS", "127.0.0.2:" + std::to_string(closedPort()));
    kv::SetLogFilePath(dir.file("log.txt"));
    kv::SetLogLevel(5);
    const int64_t code = reset("bob@example.com");
    kv::SetLogLevel(0);
    kv::SetLogFilePath("");
    // A host that cannot be reached is 58, while an unusable answer from a reachable one is 59.
    EXPECT_EQ(code, 58);
    const std::string log = readFile(dir.file("log.txt"));
    const size_t posted = log.find("Posted [");
    const size_t failed = log.find("Unable to connect to [");
    // Both positions must be valid before they are compared, since npos is the largest value and
    // could make the comparison hold by accident.
    ASSERT_NE(posted, std::string::npos);
    ASSERT_NE(failed, std::string::npos);
    EXPECT_LT(posted, failed);
}

}  // namespace
}  // namespace kvtest
