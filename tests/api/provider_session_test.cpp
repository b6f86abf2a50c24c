// Sessions, account getters, progress calls and the process-wide services of the real library
// against the stand-in provider.
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/provider_fixture.h"

namespace kvtest {
namespace {

// Carries the text mode as its parameter: true runs a test in UTF-8, false in UTF-16. The base
// SetUp always begins in UTF-16, so a TEST_P here has to call setUtf8(GetParam()) before its first
// T(), R() or helper that makes a session. A text made in one mode and read in the other would be
// garbage.
class SessionExportsTest : public ProviderTest, public ::testing::WithParamInterface<bool> {};

// Follows one session through its states, before login, logged in and logged out, and checks what
// the getters answer in each. Code 66 marks a getter that needs a login.
TEST_P(SessionExportsTest, LoginAndAccountGetters) {
    // Added once per stand-in (a second time it exists already).
    standin().admin("POST", "accounts",
                    R"({"username": "dora", "password": "dora-secret", "email": "dora@example.com",
                        "realName": "D\u00f6rte \u00dcnal \ud83d\ude00"})");
    // Comes before newSession, because T() picks the encoding of each argument when it is called.
    setUtf8(GetParam());
    const int64_t s = newSession(standin().url(), standin().providerData(), "dora", "dora-secret");
    ASSERT_NE(s, 0);
    EXPECT_EQ(R(lib().kessvoGetUsername(s)), "");
    EXPECT_EQ(lastError(), 66);
    // The checksum is empty before the login too, but unlike the user name that is no error.
    // lastError() clears what it reads, so the 66 from above cannot show up here.
    EXPECT_EQ(R(lib().kessvoGetConfigCheckSum(s)), "");
    EXPECT_EQ(lastError(), 0);

    ASSERT_EQ(lib().kessvoLogin(s), 1) << lastError();
    EXPECT_EQ(R(lib().kessvoGetUsername(s)), "dora");
    EXPECT_EQ(R(lib().kessvoGetRealUsername(s)), "D\xC3\xB6rte \xC3\x9Cnal \xF0\x9F\x98\x80");
    EXPECT_EQ(R(lib().kessvoGetUserMailaddress(s)), "dora@example.com");
    // Leaves an error code behind on purpose (64 for session 0). The 0 read after kessvoGetCredits
    // shows that this getter resets an older code even though its own result is 0.
    lib().kessvoGetUsername(0);
    EXPECT_EQ(lib().kessvoGetCredits(s), 0);
    EXPECT_EQ(lastError(), 0);
    const std::string checksum = R(lib().kessvoGetConfigCheckSum(s));
    EXPECT_FALSE(checksum.empty());
    const std::string userdata = R(lib().kessvoGetUserdata(s));
    EXPECT_EQ(lastError(), 0);
    EXPECT_NE(userdata.find("dora@example.com"), std::string::npos) << userdata;
    EXPECT_EQ(R(lib().kessvoGetMetrics(s)).front(), '{');
    EXPECT_EQ(lastError(), 0);

    // The logout ends the access to account data but not the session: the handle still works, and
    // the getters answer with 66 as before the login.
    EXPECT_EQ(lib().kessvoLogout(s), 1);
    EXPECT_EQ(R(lib().kessvoGetRealUsername(s)), "");
    EXPECT_EQ(lastError(), 66);
    EXPECT_EQ(R(lib().kessvoGetUserdata(s)), "");
    EXPECT_EQ(lastError(), 66);
    EXPECT_EQ(R(lib().kessvoGetConfigCheckSum(s)), checksum);  // survives the logout
}

// Runs each TEST_P of the class once per mode, also the one defined further down. The lambda makes
// the mode readable in the test name, ending it in /Utf16 or /Utf8.
INSTANTIATE_TEST_SUITE_P(Modes, SessionExportsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Utf8" : "Utf16"; });

// A logged-in session sends its disconnect while it is freed, which leaves time for the others.
TEST_F(ProviderTest, EightThreadsFreeingOneSessionFreeItOnce) {
    // Several rounds with a fresh session each, as one round may not bring the threads close
    // enough together to collide.
    constexpr int kThreads = 8;
    for (int round = 0; round < 4; ++round) {
        const int64_t s = loggedIn("alice");
        ASSERT_NE(s, 0) << lastError();
        // Taken off the fixture's list because the threads free it; TearDown would otherwise free
        // the same handle again.
        std::erase(sessions_, s);
        std::atomic<int> waiting{kThreads};
        // Each thread writes only its own element and the results are read after the joins, so no
        // lock is needed.
        std::vector<std::pair<int64_t, int64_t>> results(kThreads);  // result, last error
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // A starting gate: every thread counts itself down and then spins until the count
                // is 0. With 8 threads none goes on to the free before the eighth has arrived.
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                results[i].first = lib().kessvoFreeSession(s);
                // The last error belongs to the calling thread, so it must be read here and not
                // after the join.
                results[i].second = lib().kessvoLastError();
            });
        for (std::thread& t : threads) t.join();
        // Exactly one thread may get 0, the result of a free that took effect. The other seven
        // must get 1 with code 77.
        int freed = 0;
        for (const auto& [result, error] : results) {
            if (result == 0) {
                ++freed;
            } else {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(error, 77);
            }
        }
        EXPECT_EQ(freed, 1) << "round " << round;
        // A freed handle answers 77, as distinct from the 66 of a live session that is not logged
        // in.
        EXPECT_EQ(R(lib().kessvoGetUsername(s)), "");
        EXPECT_EQ(lastError(), 77);
    }
}

TEST_F(ProviderTest, ReplyAddressOnlyWhileLoggedIn) {
    const int64_t s = account("alice");
    EXPECT_EQ(lib().kessvoSetReplyAddress(s, T("reply@example.com")), 0);
    ASSERT_EQ(lib().kessvoLogin(s), 1);
    EXPECT_EQ(lib().kessvoSetReplyAddress(s, T("reply@example.com")), 1);
    EXPECT_EQ(lib().kessvoLogout(s), 1);
    EXPECT_EQ(lib().kessvoSetReplyAddress(s, T("reply@example.com")), 0);
    // The refusal shows in the return value alone; no error code goes with it.
    EXPECT_EQ(lastError(), 0);
}

TEST_F(ProviderTest, ProviderAddressLosesOneTrailingSlash) {
    const StandinAccount* a = standin().account("carol");
    // The session is created without checking the credentials (a wrong password gets one too, see
    // WrongPasswordIsRefused), so only the login below proves that the address and the padded
    // texts were understood.
    const int64_t s = newSession(standin().url() + "/", standin().providerData(), "  carol ",
                                 " " + a->password + " ");
    ASSERT_NE(s, 0);
    EXPECT_EQ(lib().kessvoLogin(s), 1) << lastError();  // blanks trimmed, one "/" removed
}

// The order matters: a user is accepted only once a provider is set, and a provider that fails to
// set takes the earlier provider and user with it.
TEST_F(ProviderTest, UserAndProviderSetters) {
    const int64_t s = newSession();
    ASSERT_NE(s, 0);
    EXPECT_EQ(lib().kessvoSetUser(s, T("alice"), T("alice-secret"), T("")), 0);
    EXPECT_EQ(lastError(), 10);  // no provider yet
    EXPECT_EQ(lib().kessvoSetProvider(s, T(standin().url()), T(standin().providerData())), 1);
    // A password of blanks counts as none and gives the same code as the missing provider.
    EXPECT_EQ(lib().kessvoSetUser(s, T("alice"), T("   "), T("")), 0);
    EXPECT_EQ(lastError(), 10);
    // An identity path that names no file is refused with its own code, 65, while the empty path
    // below is accepted.
    EXPECT_EQ(lib().kessvoSetUser(s, T("alice"), T("alice-secret"), T(dir_.file("none.id"))), 0);
    EXPECT_EQ(lastError(), 65);
    EXPECT_EQ(lib().kessvoSetUser(s, T("alice"), T("alice-secret"), T("")), 1);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(lib().kessvoLogin(s), 1);

    std::string data = standin().providerData();
    // The new character must differ from the old one or the data would stay valid: an 'A' becomes
    // 'B', anything else becomes 'A'. The length stays the same.
    data[data.size() - 3] = data[data.size() - 3] == 'A' ? 'B' : 'A';  // the key no longer matches
    EXPECT_EQ(lib().kessvoSetProvider(s, T(standin().url()), T(data)), 0);
    EXPECT_NE(lastError(), 0);
    EXPECT_EQ(lib().kessvoLogin(s), 0);  // the provider and the user are gone
    EXPECT_EQ(lastError(), 10);
}

TEST_F(ProviderTest, WrongPasswordIsRefused) {
    const int64_t s = newSession(standin().url(), standin().providerData(), "alice", "wrong");
    ASSERT_NE(s, 0);
    // The refusal comes at login, with the same code 10 that a session without provider or user
    // gives.
    EXPECT_EQ(lib().kessvoLogin(s), 0);
    EXPECT_EQ(lastError(), 10);
}

TEST_F(ProviderTest, ApplicationDataReachesTheProvider) {
    const int64_t first = loggedIn("alice");
    ASSERT_NE(first, 0);
    const int64_t second = account("bob");
    // Set before the login, and 0 means success here. The first session sets nothing, so the other
    // version found below is the library's own default. The leading blank of the version must
    // arrive unchanged, unlike blanks around a user name.
    EXPECT_EQ(lib().kessvoSetAppData(second, T("kessvo client"), T(" 4.4.4-4252")), 0);
    ASSERT_EQ(lib().kessvoLogin(second), 1);
    const std::string sessions = adminGet("sessions");
    EXPECT_NE(sessions.find(R"("appVersion":"3.12.1-3471.x86_64")"), std::string::npos) << sessions;
    EXPECT_NE(sessions.find(R"("appVersion":" 4.4.4-4252")"), std::string::npos) << sessions;
    EXPECT_NE(sessions.find(R"("appName":"kessvo client")"), std::string::npos) << sessions;
}

// The callbacks take char16_t whatever the text mode is, so the same UTF-16 texts are expected in
// both runs.
TEST_P(SessionExportsTest, LoginReportsProgressAsUtf16) {
    setUtf8(GetParam());
    ProgressRecord::reset();
    static const ProgressCallbacks all{&ProgressRecord::begin, &ProgressRecord::percent,
                                       &ProgressRecord::status, &ProgressRecord::end};
    const int64_t s = account("alice");
    EXPECT_EQ(lib().kessvoSetProgressCallbacks(s, &all), 0);
    ASSERT_EQ(lib().kessvoLogin(s), 1);
    EXPECT_EQ(ProgressRecord::begins, 1);
    // ProgressRecord::percent stores -1 unless it is given the 4711 that begin returned, so this
    // list also proves that the context is passed through.
    EXPECT_EQ(ProgressRecord::percents, (std::vector<int64_t>{8, 12, 16, 20}));
    ASSERT_EQ(ProgressRecord::texts.size(), 4u);
    EXPECT_EQ(ProgressRecord::texts[0], u"connecting...");
    EXPECT_EQ(ProgressRecord::texts[3], u"successfully connected kessvo test provider");
    // A login reports its start but not an end.
    EXPECT_EQ(ProgressRecord::ends, 0);

    ProgressRecord::reset();
    // Null members are skipped one by one: the four status texts still come, and the counters of
    // the others stay at 0. The session is logged in already, and a repeated login reports again.
    static const ProgressCallbacks statusOnly{nullptr, nullptr, &ProgressRecord::status, nullptr};
    EXPECT_EQ(lib().kessvoSetProgressCallbacks(s, &statusOnly), 0);
    ASSERT_EQ(lib().kessvoLogin(s), 1);
    EXPECT_EQ(ProgressRecord::texts.size(), 4u);
    EXPECT_EQ(ProgressRecord::begins + ProgressRecord::ends + ProgressRecord::percents.size(), 0u);

    ProgressRecord::reset();
    // A null table switches the reports off for this session.
    EXPECT_EQ(lib().kessvoSetProgressCallbacks(s, nullptr), 0);
    ASSERT_EQ(lib().kessvoLogin(s), 1);
    EXPECT_TRUE(ProgressRecord::texts.empty());
}

TEST_F(ProviderTest, FreeingALoggedInSessionDisconnects) {
    const int64_t s = loggedIn("alice");
    ASSERT_NE(s, 0);
    // Counted as a difference, so disconnects from before do not matter. The second count follows
    // the free directly, so the request must be complete when kessvoFreeSession returns.
    const int before = standin().requestCount("disconnect");
    freeSession(s);
    EXPECT_EQ(standin().requestCount("disconnect"), before + 1);
}

TEST_F(ProviderTest, SessionHandOverKeepsTheLogin) {
    const int64_t s = loggedIn("bob");
    ASSERT_NE(s, 0);
    const std::string text = R(lib().kessvoGetSession(s));
    ASSERT_FALSE(text.empty()) << lastError();
    const int64_t restored = lib().kessvoSetSession(T(text));
    ASSERT_NE(restored, 0) << lastError();
    // This handle does not come from newSession, so it has to be put on the list by hand for
    // TearDown to free it.
    sessions_.push_back(restored);
    EXPECT_EQ(R(lib().kessvoGetUsername(restored)), "bob");
    EXPECT_NE(R(lib().kessvoGetUserdata(restored)), "");
    const int before = standin().requestCount("disconnect");
    freeSession(s);  // exported: its provider session stays
    EXPECT_EQ(standin().requestCount("disconnect"), before);
    EXPECT_NE(R(lib().kessvoGetUserdata(restored)), "");

    EXPECT_EQ(lib().kessvoSetSession(T("not a session text")), 0);
    EXPECT_NE(lastError(), 0);
    // Only a logged-in session can be exported; this one has an account but no login.
    const int64_t fresh = account("bob");
    EXPECT_EQ(R(lib().kessvoGetSession(fresh)), "");
    EXPECT_EQ(lastError(), 66);
}

TEST_F(ProviderTest, PortalAddressOpensLoggedIn) {
    const int64_t s = loggedIn("alice");
    ASSERT_NE(s, 0);
    const std::string url = R(lib().kessvoAutoLogin(s, T("phpMenu.php"), T("de")));
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    ASSERT_EQ(url.rfind(standin().url() + "/phpMenu.php", 0), 0u) << url;
    // The fetched page greets alice, so the address itself carries the login.
    EXPECT_NE(R(lib().kessvoGetURL(s, T(url))).find("logged in as alice"), std::string::npos);
    EXPECT_EQ(R(lib().kessvoAutoLogin(account("bob"), T("phpMenu.php"), T("de"))), "");
    EXPECT_EQ(lastError(), 66);
}

TEST_F(ProviderTest, IdentityFileRequestAndQuery) {
    const int64_t s = loggedIn("alice", false);
    ASSERT_NE(s, 0);
    const StandinAccount* a = standin().account("alice");
    const std::string target = dir_.file("out/alice.id");
    // A wrong unlock code must leave no file behind; modeOf gives -1 when there is none.
    EXPECT_EQ(lib().kessvoRequestIdentityFile(s, T(target), 1, T("wrong code")), 0);
    EXPECT_NE(lastError(), 0);
    EXPECT_EQ(modeOf(target), -1);
    ASSERT_EQ(lib().kessvoRequestIdentityFile(s, T(target), 1, T(a->identities[0].unlockCode)), 1)
        << lastError();
    // The one integer argument is either a session handle or, as here, the address of a path text.
    // The cast pointer stays valid because the fixture keeps every T() text until the test ends.
    const std::string identity = R(lib().kessvoGetIdentity(reinterpret_cast<int64_t>(T(target))));
    EXPECT_NE(identity.find(R"("OwnerName":"Alice Example")"), std::string::npos) << identity;
    EXPECT_EQ(identity.find("PrivateKey"), std::string::npos);
    EXPECT_EQ(lib().kessvoRemoveIdentityFile(T(target)), 1);
    EXPECT_EQ(modeOf(target), -1);

    const std::string own = R(lib().kessvoGetIdentity(loggedIn("bob")));
    EXPECT_NE(own.find(R"("OwnerName":"Bob Example")"), std::string::npos) << own;
}

// ---- Process-wide services ----

TEST_F(ProviderTest, PlainFetchesThroughASessionWithoutProvider) {
    const int64_t s = newSession();
    ASSERT_NE(s, 0);
    EXPECT_EQ(R(lib().kessvoGetURL(s, T(standin().url() + "/connCheck.html"))),
              "<html><body>OK</body></html>");
    // An error page is still an answer: its body is returned like any other, and only a missing
    // connection gives an empty text with a code.
    EXPECT_EQ(R(lib().kessvoGetURL(s, T(standin().url() + "/nothing-here"))), "not found");
    EXPECT_EQ(R(lib().kessvoGetURL(s, T("https://127.0.0.1:1/"))), "");
    EXPECT_EQ(lastError(), 58);  // no connection
    lib().kessvoGetUsername(0);  // 64
    const std::string target = dir_.file("out/page.html");
    // The result is the number of bytes written; the page is 28 bytes long.
    EXPECT_EQ(lib().kessvoGetURLFile(s, T(standin().url() + "/connCheck.html"), T(target)), 28);
    EXPECT_EQ(readFile(target), "<html><body>OK</body></html>");
    EXPECT_EQ(lastError(), 64);  // a fetch that worked leaves the code alone
}

// A failed fetch, to memory or to a file, leaves the failing step's code: no connection 58, a
// connection the server ends without an answer 59 (TLS refused, 52: ca_file_test.cpp). The file
// at the target stays as it was.
TEST_F(ProviderTest, FailedFetchesTellWhy) {
    // The name holds characters beyond ASCII, so the path conversion is tested along with the
    // fetch.
    const std::string target = dir_.file("out/Seite € 页.html");
    writeFile(target, "früher");
    const std::string page = standin().url() + "/connCheck.html";
    struct Case {
        const char* what;
        std::string url;
        std::string fault;  // a stand-in fault, or none
        int64_t code;
    };
    // Each case is fetched twice, to memory and to the file, so the drop fault must last beyond
    // one request; it goes only with clearFaults.
    const Case cases[] = {
        {"refused port", "https://127.0.0.1:1/", "", 58},
        {"dropped without an answer", page, R"({"op":"connCheck","kind":"drop","count":-1})", 59},
    };
    const int64_t s = newSession();
    ASSERT_NE(s, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.fault.empty()) {
            ASSERT_TRUE(standin().addFault(c.fault));
        }
        lastError();
        EXPECT_EQ(R(lib().kessvoGetURL(s, T(c.url))), "");
        EXPECT_EQ(lastError(), c.code);
        EXPECT_EQ(lib().kessvoGetURLFile(s, T(c.url), T(target)), 0);
        EXPECT_EQ(lastError(), c.code);
        EXPECT_EQ(readFile(target), "früher");
        // Must happen before the fetch after the loop, which asks for the very page the fault was
        // dropping.
        ASSERT_TRUE(standin().clearFaults());
    }
    EXPECT_EQ(lib().kessvoGetURLFile(s, T(page), T(target)), 28);
    EXPECT_EQ(lastError(), 0);
}

TEST_F(ProviderTest, ConfigurationDownload) {
    EXPECT_EQ(R(lib().kessvoGetConfiguration(T(""), T(""), T(""), T(""), T(""), T(""))), "");
    EXPECT_EQ(lastError(), 64);
    // An address without a password is told apart from no input at all: 77 instead of 64.
    EXPECT_EQ(
        R(lib().kessvoGetConfiguration(T("alice@example.com"), T(""), T(""), T(""), T("u"), T(""))),
        "");
    EXPECT_EQ(lastError(), 77);

    // With only the provider's address the answer is the server's data, without any account.
    const std::string server =
        R(lib().kessvoGetConfiguration(T(""), T(""), T(standin().url()), T(""), T(""), T("")));
    EXPECT_EQ(lastError(), 0);
    EXPECT_NE(server.find(standin().providerData()), std::string::npos) << server;

    // The empty address in the second round makes the library find the provider through the lookup
    // hosts that SetUpTestSuite put in the environment.
    for (const std::string& url : {standin().url(), std::string()}) {  // given, then looked up
        const std::string account = R(lib().kessvoGetConfiguration(
            T("alice@example.com"), T("alice-secret"), T(url), T(""), T("proxyuser"), T("")));
        EXPECT_EQ(lastError(), 0) << url;
        // A proxy user was passed without a proxy server, and such a user is dropped: both fields
        // come back empty.
        EXPECT_NE(account.find(R"("proxyServer":"")"), std::string::npos) << account;
        EXPECT_NE(account.find(R"("proxyUsername":"")"), std::string::npos) << account;
        EXPECT_NE(account.find(R"("user":{)"), std::string::npos) << account;
    }
    EXPECT_EQ(R(lib().kessvoGetConfiguration(T("alice@example.com"), T("wrong"), T(""), T(""),
                                             T(""), T(""))),
              "");
    EXPECT_EQ(lastError(), 10);
}

TEST_F(ProviderTest, PasswordReset) {
    // The function returns the error code itself, so here 0 means success, and the last error
    // repeats it.
    EXPECT_EQ(lib().kessvoResetPassword(T(""), T(""), T(""), T("")), 64);
    EXPECT_EQ(lastError(), 64);
    // Capitals and a trailing blank in the address must not stop the reset.
    EXPECT_EQ(lib().kessvoResetPassword(T("Alice@Example.com "), T(""), T(""), T("")), 0);
    EXPECT_EQ(lastError(), 0);
    EXPECT_NE(adminGet("resets"), "[]");
}

TEST_F(ProviderTest, MailThroughTheProvider) {
    const int64_t s = loggedIn("alice");
    ASSERT_NE(s, 0);
    // The "e" is written as \x65 because a hex escape takes every hex digit that follows: \x9Fe
    // would be read as one oversized character.
    const std::string mime = "Subject: Gr\xC3\xBC\xC3\x9F\x65\r\n\r\nbody\r\n";
    EXPECT_EQ(lib().kessvoSendEmail(s, T("alice@example.com"), T("x@example.org; y@example.org"),
                                    T(mime)),
              1)
        << lastError();
    EXPECT_EQ(lastError(), 0);
    const std::string outbox = adminGet("outbox");
    EXPECT_NE(outbox.find("x@example.org"), std::string::npos) << outbox;
    EXPECT_NE(outbox.find("y@example.org"), std::string::npos) << outbox;
    EXPECT_EQ(lib().kessvoSendEmail(s, T("not an address"), T("x@example.org"), T(mime)), 0);
    EXPECT_EQ(lastError(), 72);
    // One malformed recipient refuses the whole mail, even next to a good one.
    EXPECT_EQ(lib().kessvoSendEmail(s, T("alice@example.com"), T("x@example.org, bad@"), T(mime)),
              0);
    EXPECT_EQ(lastError(), 72);
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// Passwords, unlock codes and session keys never reach the log, even at level 5.
TEST_F(ProviderTest, SecretsStayOutOfTheVerboseLog) {
    const std::string log = dir_.file("out/library.log");
    // Logging starts before the login so that the password's way through it is covered too.
    lib().kessvoSetLogFilePath(T(log));
    lib().kessvoSetLogLevel(5);
    const int64_t s = loggedIn("alice", false);
    ASSERT_NE(s, 0);
    // The results of these calls are ignored: they only have to push each secret through the
    // library while it logs.
    lib().kessvoSetProxy(s, T(""), T("proxy-user"), T("proxy-pass-4711"));
    lib().kessvoRequestIdentityFile(s, T(dir_.file("out/x.id")), 1, T("UNLOCK-9876"));
    lib().kessvoGetConfiguration(T("alice@example.com"), T("alice-secret"), T(standin().url()),
                                 T(""), T(""), T(""));
    const std::string exported = R(lib().kessvoGetSession(s));
    // The library stays loaded for the whole process, so these settings would otherwise carry over
    // into later tests.
    lib().kessvoSetLogLevel(0);
    lib().kessvoSetLogFilePath(T(""));

    const std::string text = readFile(log);
    // Without this check an empty log would pass all the searches below.
    EXPECT_NE(text.find(" pass:***"), std::string::npos) << text;  // the work was logged
    for (const std::string& secret :
         {std::string("alice-secret"), std::string("proxy-pass-4711"), std::string("UNLOCK-9876")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    const std::string sessions = adminGet("sessions");
    const size_t at = sessions.find(R"("sessionKey":")");
    ASSERT_NE(at, std::string::npos);
    // The marker "sessionKey":" is 14 characters long with its quotes, so at + 14 is the first
    // character of the key. substr returns less than 64 when the text ends early, which the size
    // check catches.
    const std::string key = sessions.substr(at + 14, 64);
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(text.find(key), std::string::npos);
}

}  // namespace
}  // namespace kvtest
