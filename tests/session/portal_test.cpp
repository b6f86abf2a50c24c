// Web portal auto-login against the stand-in provider: the web session route of current
// providers and the challenge login of old ones; the addresses are fetched to show that the
// portal takes them as logged in.
#include <gtest/gtest.h>

#include <string>

#include "foundation/json_access.h"
#include "session/web_portal.h"
#include "standin_fixture.h"
#include "support/temp_dir.h"
#include "transport/curl_get.h"

namespace kvtest {
namespace {

using kv::lastError;

// Fixture for the portal tests. A test picks the provider's version, logs in, asks for an address
// and then fetches it like a browser; the version decides which of two routes the address comes
// from. The helpers also read back the logged requests, so that the route itself can be checked.
class PortalTest : public StandinSessionTest {
  protected:
    void TearDown() override {
        StandinSessionTest::TearDown();
        // The version belongs to the provider and not to the session, so it is put back for the
        // tests that follow. This runs after the base's TearDown, so the provider must still
        // answer then.
        EXPECT_TRUE(setVersion("4.2.0"));
    }

    bool setVersion(const std::string& version) {
        // The version is pasted into the JSON text without escaping, so it must not contain quotes
        // or backslashes. "5" gives {"version":"5"}.
        return standin().admin("POST", "provider", R"({"version":")" + version + "\"}");
    }

    // A session of `user` logged in to a provider of `version`.
    kv::SdkSession* loggedInAt(const std::string& version, const std::string& user = "alice") {
        // The version must be set before the login, because the session learns it from the
        // provider's answer while connecting.
        if (!setVersion(version)) return nullptr;
        kv::SdkSession* s = loggedIn(user);
        EXPECT_NE(s, nullptr) << lastError();
        return s;
    }

    // What the portal shows at `address`.
    std::string page(kv::SdkSession* s, const std::string& address) {
        return kv::CURL_Get(address, s->curlContext);
    }

    std::string autoLogin(kv::SdkSession* s, const std::string& pageName,
                          const std::string& language) {
        // The preset value lets the tests tell the routes apart: the web session route replaces it
        // with 0, the old one leaves it alone.
        kv::setLastError(4711);
        return kv::kessvoAutoLogin(s, pageName, language);
    }

    // The queries of the logged phpAutoLogin requests.
    std::vector<std::string> autoLoginQueries() {
        std::string answer;
        std::vector<std::string> queries;
        // A failed admin call or an unreadable answer gives an empty list and no test failure of
        // its own.
        if (!standin().admin("GET", "requests?op=phpAutoLogin", "", &answer)) return queries;
        rt::JsonDocumentPtr list = rt::jsonParse(answer);
        for (size_t i = 0; list && i < list->root().size(); ++i)
            queries.push_back(kv::jsonGetString(list->root().element(i), "query", ""));
        return queries;
    }
};

TEST_F(PortalTest, CurrentProvidersIssueAWebSession) {
    // 4.1.2 is the lowest version tested for this route, and 4.1.1 below already takes the old
    // one. "4.2" and "5" show that versions with fewer parts are ordered correctly too.
    for (const char* version : {"4.1.2", "4.2", "5"}) {
        SCOPED_TRACE(version);
        kv::SdkSession* s = loggedInAt(version);
        ASSERT_NE(s, nullptr);
        const std::string address = autoLogin(s, "phpMenu.php", "de");
        EXPECT_EQ(lastError(), 0);
        const std::string prefix = standin().url() + "/phpMenu.php?ws=";
        ASSERT_EQ(address.substr(0, prefix.size()), prefix) << address;
        EXPECT_NE(page(s, address).find("logged in as alice"), std::string::npos);
        EXPECT_EQ(standin().requestCount("getWebSession"), 1);
        EXPECT_TRUE(autoLoginQueries().empty());
        // Clears the request log, so the count of 1 holds anew for the next version.
        ASSERT_TRUE(standin().admin("POST", "clear"));
        release(s);
    }
}

TEST_F(PortalTest, WebSessionAddressIsJoinedAsItStands) {
    kv::SdkSession* s = loggedInAt("4.2.0");
    ASSERT_NE(s, nullptr);
    const std::string withQuery = autoLogin(s, "phpInvite.php?x=1", "");
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(withQuery.rfind(standin().url() + "/phpInvite.php?x=1?ws=", 0), 0u) << withQuery;
    // On this route a slash at the end of the provider address is kept, which gives two in a row.
    // The old route drops it, as a later test shows.
    s->providerURL += "/";
    const std::string doubled = autoLogin(s, "phpMenu.php", "");
    EXPECT_EQ(doubled.rfind(standin().url() + "//phpMenu.php?ws=", 0), 0u) << doubled;

    // Both failures return an empty address. The provider's own code 30 is passed on, and a MAC
    // that does not fit gives 82.
    ASSERT_TRUE(standin().addFault(R"({"op":"getWebSession","kind":"error","code":30})"));
    EXPECT_EQ(autoLogin(s, "phpMenu.php", ""), "");
    EXPECT_EQ(lastError(), 30);
    ASSERT_TRUE(standin().addFault(R"({"op":"getWebSession","kind":"bad_mac"})"));
    EXPECT_EQ(autoLogin(s, "phpMenu.php", ""), "");
    EXPECT_EQ(lastError(), 82);
}

TEST_F(PortalTest, OldProvidersTakeTheChallengeLogin) {
    for (const char* version : {"4.1.1", ""}) {
        SCOPED_TRACE(version);
        kv::SdkSession* s = loggedInAt(version);
        ASSERT_NE(s, nullptr);
        const std::string address = autoLogin(s, "phpMenu.php", "de");
        EXPECT_EQ(lastError(), 4711) << "the old route sets no code";
        const std::string prefix = standin().url() + "/phpMenu.php?PHPSESSID=";
        ASSERT_EQ(address.substr(0, prefix.size()), prefix) << address;
        EXPECT_NE(page(s, address).find("logged in as alice"), std::string::npos);
        EXPECT_EQ(standin().requestCount("getWebSession"), 0);
        const std::vector<std::string> queries = autoLoginQueries();
        // The login takes two requests: the first asks for a challenge and names just the
        // language, the second sends the user, the proof and the session parameter from the first
        // answer.
        ASSERT_EQ(queries.size(), 2u);
        EXPECT_EQ(queries[0], "lg=de");
        EXPECT_EQ(queries[1].rfind("u=alice&p=", 0), 0u) << queries[1];
        EXPECT_NE(queries[1].find("&PHPSESSID="), std::string::npos);
        // "&lg=de" has 6 characters, so this requires the language to be the last parameter.
        EXPECT_EQ(queries[1].substr(queries[1].size() - 6), "&lg=de");
        ASSERT_TRUE(standin().admin("POST", "clear"));
        release(s);
    }
}

TEST_F(PortalTest, OldRouteJoinsWithAmpersandAndEncodesTheUserName) {
    ASSERT_TRUE(standin().admin(
        "POST", "accounts",
        R"({"username":"jürgen müller","password":"jm-secret","email":"jm@example.com"})"));
    ASSERT_TRUE(setVersion("4.1.1"));
    kv::SdkSession* s = userSession("jürgen müller", "jm-secret");  // not in the run file
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kv::kessvoLogin(s), 1) << lastError();
    // The slash added here must not appear twice in the address.
    s->providerURL += "/";
    const std::string address = autoLogin(s, "phpMenu.php?tab=2", "");
    // The page already has a query, so the session parameter is joined with "&". In the test
    // before, a page without a query got "?".
    const std::string prefix = standin().url() + "/phpMenu.php?tab=2&PHPSESSID=";
    ASSERT_EQ(address.substr(0, prefix.size()), prefix) << address;
    EXPECT_NE(page(s, address).find("logged in as jürgen müller"), std::string::npos);
    const std::vector<std::string> queries = autoLoginQueries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0], "");
    // The name is encoded byte by byte from UTF-8: "ü" becomes %C3%BC, and the blank becomes %20
    // and not "+".
    EXPECT_EQ(queries[1].rfind("u=j%C3%BCrgen%20m%C3%BCller&p=", 0), 0u) << queries[1];
}

TEST_F(PortalTest, OldRouteFailuresGiveAnEmptyAddressAndLeaveTheLastError) {
    kv::SdkSession* s = loggedInAt("4.1.1");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(standin().addFault(R"({"op":"phpAutoLogin","kind":"garbage"})"));
    EXPECT_EQ(autoLogin(s, "phpMenu.php", ""), "");
    EXPECT_EQ(lastError(), 4711);
    ASSERT_TRUE(standin().addFault(R"({"op":"phpAutoLogin","kind":"error","code":12})"));
    EXPECT_EQ(autoLogin(s, "phpMenu.php", ""), "");
    EXPECT_EQ(lastError(), 4711);

    // Changed after the login, so the session stays connected, and the proof is made from the
    // password it holds at the time of the call.
    s->password = "not-the-password";  // a wrong proof
    EXPECT_EQ(autoLogin(s, "phpMenu.php", ""), "");
    EXPECT_EQ(lastError(), 4711);
    // The two faulty first answers end their attempts after one request each, and the wrong proof
    // needs both requests: 1 + 1 + 2 = 4.
    EXPECT_EQ(autoLoginQueries().size(), 4u);
}

TEST_F(PortalTest, SessionMustBeLoggedIn) {
    kv::SdkSession* s = account("alice");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(autoLogin(s, "phpMenu.php", ""), "");
    EXPECT_EQ(lastError(), 66);
    EXPECT_EQ(autoLogin(nullptr, "phpMenu.php", ""), "");
    EXPECT_EQ(lastError(), 64);
    std::string requests;
    // The whole request log is empty, so the refusals came before anything was sent, a connect
    // included.
    ASSERT_TRUE(standin().admin("GET", "requests", "", &requests));
    EXPECT_EQ(requests, "[]");
}

TEST(AutoLoginChallenge, FirstAnswerIsCheckedFieldByField) {
    const std::string p = "PHPSESSID=0123456789";
    struct Case {
        std::string answer;
        int result;
    };
    // 1 means usable, 0 that the answer does not begin with "OK", and -1 that it does but a field
    // is wrong. The challenge must have 11 to 29 characters, counted as characters and not bytes.
    // The parameter must be a single name=value pair: a second "=", a missing value, or "%" or "/"
    // in the value is refused, and so is "a=b". Further fields are ignored.
    const Case cases[] = {
        {"OK|" + std::string(11, 'c') + "|" + p, 1},
        {"OK|" + std::string(29, 'c') + "|" + p, 1},
        {"OK|" + std::string(10, 'c') + "|" + p, -1},
        {"OK|" + std::string(30, 'c') + "|" + p, -1},
        {"OK|" + std::string(14, 'c') + "|" + p + "|extra", 1},
        {"OK|" + std::string(28, 'c') + "\xC3\xA4|" + p, 1},  // 29 characters in 30 bytes
        {"OK|" + std::string(20, 'c') + "|a=b", -1},
        {"OK|" + std::string(20, 'c') + "|PHPSESSID=1%2", -1},
        {"OK|" + std::string(20, 'c') + "|PHPSESSID=1/234", -1},
        {"OK|" + std::string(20, 'c') + "|PHP=SESSID=1234", -1},
        {"OK|" + std::string(20, 'c') + "|PHPSESSID12=", -1},
        {"OK|" + std::string(20, 'c') + "|a=1234&b=56789", -1},
        {"OK|" + std::string(20, 'c'), -1},
        {"ok|" + std::string(20, 'c') + "|" + p, 0},
        {"ERROR|wrong", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        std::string challenge;
        std::string parameter;
        EXPECT_EQ(kv::readAutoLoginChallenge(c.answer, &challenge, &parameter), c.result)
            << c.answer;
        // The output values are compared only on success; for the other results nothing is
        // expected of them.
        if (c.result == 1) {
            EXPECT_EQ(parameter, p) << c.answer;
            // The challenge runs from position 3, behind "OK|", to the next bar: with 11
            // characters that bar is at 14, and 14 - 3 = 11.
            EXPECT_EQ(challenge, c.answer.substr(3, c.answer.find('|', 3) - 3));
        }
    }
}

}  // namespace
}  // namespace kvtest
