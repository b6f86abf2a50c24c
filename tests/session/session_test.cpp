// Sessions, operation objects, the handle registry and provider data, without a network.
#include "session/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/thread_state.h"
#include "session/library_globals.h"
#include "session/provider_data.h"
#include "session/sdk_version.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using kvtest::readFile;

// Provider data signed with the development key: three parts separated by bars, of which the tests
// use the second as signature and the third as key. It is accepted only while the smallest allowed
// index is 1, as SetUp arranges.
std::string devProviderData() {
    return readFile(std::string(KV_TEST_DATA_DIR) + "/keys/provider_data.txt");
}

// Splits at each bar and keeps empty parts, so "1||K" gives "1", "" and "K". Without a further bar
// the length passed to substr runs past the end and is cut to the rest of the text, so even an
// empty text gives one part.
std::vector<std::string> fields(const std::string& data) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t bar = data.find('|', start);
        out.push_back(data.substr(start, bar - start));
        if (bar == std::string::npos) return out;
        start = bar + 1;
    }
}

// Fixture that owns the sessions its tests create: the creating helpers pass them through track(),
// and TearDown frees what is still listed. A test that frees a session itself calls forget()
// first. Nothing here needs a provider to answer.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set anew for each test because the provider data test changes the smallest allowed index
        // from case to case.
        setLibraryGlobalsForTesting("6", 1, 0);  // development provider data accepted
        setLastError(0);
    }
    void TearDown() override {
        for (SdkSession* s : sessions_) kessvoFreeSession(s);
    }
    // Null is passed through without being listed, so tests of failing creation can use the same
    // helper.
    SdkSession* track(SdkSession* s) {
        if (s) sessions_.push_back(s);
        return s;
    }
    SdkSession* emptySession() { return track(kvNewSession("", "", "", "", "")); }
    // The trailing slash and the blanks around name and password are deliberate: other tests
    // expect them to be gone. The address is a closed local port, so an unexpected request could
    // not succeed.
    SdkSession* userSession() {
        return track(
            kvNewSession("https://127.0.0.1:9/", devProviderData(), " alice ", "  pass word ", ""));
    }
    void forget(SdkSession* s) { std::erase(sessions_, s); }

    std::vector<SdkSession*> sessions_;
};

TEST_F(SessionTest, HandleChecksRefuseNullUnknownFreedAndWrongKind) {
    SdkSession* session = emptySession();
    ASSERT_NE(session, nullptr);
    OpObj* op = newOpObj(session);
    ASSERT_NE(op, nullptr);
    const int64_t sh = sessionHandle(session);
    const int64_t oh = opObjHandle(op);
    ASSERT_NE(sh, 0);
    ASSERT_NE(oh, 0);
    EXPECT_NE(sh, oh);

    SdkSession* freed = emptySession();
    // The handle has to be read while the session is alive; it is used below to show that it stops
    // resolving after the free.
    const int64_t freedHandle = sessionHandle(freed);
    forget(freed);
    ASSERT_EQ(kessvoFreeSession(freed), 0);

    struct Case {
        int64_t handle;
        int64_t code;
        const char* text;
    };
    // Only 0 counts as not set. The others are a handle of the other kind, one already released, a
    // number that was not handed out, and a raw address, which shows that a handle is not simply
    // the pointer.
    const Case cases[] = {{0, 64, "*sess not set"},
                          {oh, 77, "*sess not a session object"},
                          {freedHandle, 77, "*sess not a session object"},
                          {sh + 1000003, 77, "*sess not a session object"},
                          {reinterpret_cast<int64_t>(session), 77, "*sess not a session object"}};
    for (const Case& c : cases) {
        // Reset for each case so that a code left by the case before cannot pass for this one.
        setLastError(0);
        EXPECT_EQ(sessionFromHandle(c.handle), nullptr) << c.handle;
        EXPECT_EQ(lastError(), c.code) << c.handle;
        EXPECT_EQ(currentThreadState().lastErrorText, c.text);
    }
    setLastError(0);
    EXPECT_EQ(opObjFromHandle(sh), nullptr);
    EXPECT_EQ(lastError(), 77);
    EXPECT_EQ(currentThreadState().lastErrorText, "*obj not an op object");
    EXPECT_EQ(opObjFromHandle(0), nullptr);
    EXPECT_EQ(currentThreadState().lastErrorText, "*obj not set");

    // 42 is an arbitrary marker: it must survive both successful lookups.
    setLastError(42);
    EXPECT_EQ(sessionFromHandle(sh), session);
    EXPECT_EQ(opObjFromHandle(oh), op);
    EXPECT_EQ(lastError(), 42) << "a passing check leaves the last error";

    // Pointers: a freed one is recognised without reading through it (AddressSanitizer would
    // report the read), and an object of the other kind is not taken for a session.
    EXPECT_EQ(isValidSession(freed), 0);
    EXPECT_EQ(lastError(), 77);
    EXPECT_EQ(isValidSession(reinterpret_cast<SdkSession*>(op)), 0);
    EXPECT_EQ(isValidOpObj(reinterpret_cast<OpObj*>(session)), 0);
    EXPECT_EQ(lastError(), 77);
    EXPECT_EQ(isValidSession(nullptr), 0);
    EXPECT_EQ(lastError(), 64);
    // Here 0 means freed and 1 means refused, the reverse of calls such as kessvoLogout and
    // kvSetUser, where 1 is success.
    EXPECT_EQ(kessvoFreeSession(freed), 1) << "a second free is refused, not repeated";
}

TEST_F(SessionTest, NewSessionWithoutProviderHasDefaultsAndACurlContext) {
    // The path in the second round does not exist, yet creation succeeds, because without a user
    // no identity is loaded.
    for (const std::string& identityFile : {std::string(), std::string("/no/such/identity")}) {
        SdkSession* s = track(kvNewSession("", "", "", "", identityFile));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->providerSet, 0);
        EXPECT_EQ(s->userSet, 0);
        EXPECT_EQ(s->identityFile, "") << "an identity file alone does nothing";
        EXPECT_NE(s->curlContext, nullptr);
        EXPECT_EQ(s->appName, "sdk");
        EXPECT_EQ(s->appVersion, getSdkVersion());
        EXPECT_EQ(s->deviceHash.size(), 40u);
        EXPECT_EQ(s->callbacks, defaultProgressCallbacks());
        EXPECT_EQ(s->magic, kSessionMagic);
    }
    // The loop compares appVersion only with the function's own result; this line fixes the actual
    // text, so a version change must be made here too.
    EXPECT_EQ(getSdkVersion(), "3.12.1-3471.x86_64");
}

TEST_F(SessionTest, NewSessionWithUserButNoProviderFailsWithTenAndLeavesNothing) {
    const size_t before = liveSessionCount();
    // Creation fails as a whole instead of returning a session without its user. The unchanged
    // live count shows that the partly built session was released.
    EXPECT_EQ(kvNewSession("", "", "alice", "secret", ""), nullptr);
    EXPECT_EQ(lastError(), 10);
    EXPECT_EQ(liveSessionCount(), before);
}

TEST_F(SessionTest, SetUserTrimsBlanksAndUsesTheBuiltInIdentity) {
    kvtest::TempDir dir;
    const std::string identityPath = std::string(KV_TEST_DATA_DIR) + "/keys/default_identity.txt";
    SdkSession* s = userSession();
    ASSERT_NE(s, nullptr) << lastError();
    EXPECT_EQ(s->userName, "alice");
    // Only the outer blanks are removed; the one inside the password is kept.
    EXPECT_EQ(s->password, "pass word");
    EXPECT_EQ(s->identity.UserID, "1");
    EXPECT_EQ(s->userSet, 1);

    ASSERT_EQ(kvSetUser(s, "bob", "x", identityPath), 1);
    EXPECT_EQ(s->identityFile, identityPath);
    // A stale error is planted to show that a successful kvSetUser resets it to 0.
    setLastError(5);
    ASSERT_EQ(kvSetUser(s, "carol", "y", ""), 1);
    EXPECT_EQ(lastError(), 0);
    // identityFile therefore does not tell which identity is in use: after a switch to the
    // built-in one it still names the earlier file.
    EXPECT_EQ(s->identityFile, identityPath) << "the built-in identity keeps the former path";
    EXPECT_EQ(s->identity.UserID, "1");
    EXPECT_FALSE(s->identity.PrivateKey.empty());
}

TEST_F(SessionTest, SetUserFailuresLeaveNoUserAndNoOperationObjects) {
    SdkSession* s = userSession();
    ASSERT_NE(s, nullptr);
    newOpObj(s);
    newOpObj(s);
    // Counted while both objects exist, so the later comparison with ops - 2 shows that they were
    // really released and not just taken off the session's list.
    const size_t ops = liveOpObjCount();
    // The name is trimmed before it is checked, so blanks alone count as no name. The former user
    // is dropped too, although the call fails.
    EXPECT_EQ(kvSetUser(s, "   ", "secret", ""), 0);
    EXPECT_EQ(lastError(), 10);
    EXPECT_EQ(s->userSet, 0);
    EXPECT_EQ(s->userName, "");
    EXPECT_TRUE(s->opObjects.empty());
    EXPECT_EQ(liveOpObjCount(), ops - 2);

    // User and password are cleared after this failure, but the path that could not be read stays
    // in the session.
    EXPECT_EQ(kvSetUser(s, "alice", "secret", "/no/such/identity-file"), 0);
    EXPECT_EQ(lastError(), 65);
    EXPECT_EQ(s->userSet, 0);
    EXPECT_EQ(s->password, "");
    EXPECT_EQ(s->identityFile, "/no/such/identity-file");

    SdkSession* bare = emptySession();
    EXPECT_EQ(kvSetUser(bare, "alice", "secret", ""), 0);
    EXPECT_EQ(lastError(), 10);
    EXPECT_EQ(bare->userName, "") << "without a provider the session stays as it was";
}

TEST_F(SessionTest, ProxySettingResetsTheLastErrorAndReplacesTheContext) {
    SdkSession* s = emptySession();
    // The planted error must be gone after a successful call, so callers cannot carry an error
    // across this function.
    setLastError(77);
    EXPECT_EQ(setSessionProxy(s, "http://127.0.0.1:3128", "u", "p"), 1);
    EXPECT_EQ(lastError(), 0);
    ASSERT_NE(s->curlContext, nullptr);
    EXPECT_EQ(s->curlContext->proxyServer, "http://127.0.0.1:3128");
    EXPECT_EQ(s->proxyPassword, "p");
    EXPECT_EQ(setSessionProxy(nullptr, "", "", ""), 0);
    EXPECT_EQ(lastError(), 64);
}

TEST_F(SessionTest, ClearProviderKeepsVersionAndChecksum) {
    SdkSession* s = userSession();
    ASSERT_NE(s, nullptr);
    // Set by hand because the session never logs in. Clearing the provider also drops the user,
    // but version and checksum must survive it.
    s->providerVersion = "4.2.0";
    s->confChkSum = "C1";
    s->providerName = "p";
    s->providerID = 7;
    clearProvider(s);
    EXPECT_EQ(s->providerSet, 0);
    EXPECT_EQ(s->providerURL, "");
    EXPECT_EQ(s->providerKey, "");
    EXPECT_EQ(s->providerName, "");
    EXPECT_EQ(s->providerID, 0);
    EXPECT_EQ(s->userSet, 0);
    EXPECT_EQ(s->providerVersion, "4.2.0");
    EXPECT_EQ(s->confChkSum, "C1");
}

// Progress callbacks are plain function pointers and cannot capture anything, so they report
// through these globals. A test has to reset the one it uses before it starts.
int endCalls = 0;
std::vector<std::u16string> statusTexts;
void countEnd(int64_t) {
    ++endCalls;
}
// The text is copied, so the test can look at it after the callback has returned.
void keepStatus(int64_t, const char16_t* text) {
    statusTexts.emplace_back(text);
}

TEST_F(SessionTest, LogoutOfASessionThatNeverLoggedInSendsNothing) {
    // Static because the session is given the address and is freed only in TearDown, when locals
    // of the test body no longer exist. The slots are in the order begin, percent, status, end.
    static const ProgressCallbacks callbacks{nullptr, nullptr, nullptr, &countEnd};
    SdkSession* s = userSession();
    ASSERT_NE(s, nullptr);
    setSessionProgressCallbacks(s, &callbacks);
    s->replyAddress = "r@example.com";
    s->currentCredits = 9;
    endCalls = 0;
    EXPECT_EQ(kessvoLogout(s), 1);  // the provider address is a closed port: nothing is posted
    // A second logout succeeds as well; logging out is not an error for a session that is not
    // connected.
    EXPECT_EQ(kessvoLogout(s), 1);
    EXPECT_EQ(endCalls, 0);
    // Logout clears the account data but keeps provider and user, so neither has to be set again
    // afterwards.
    EXPECT_EQ(s->replyAddress, "");
    EXPECT_EQ(s->currentCredits, 0);
    EXPECT_EQ(s->providerSet, 1);
    EXPECT_EQ(s->userSet, 1);
    EXPECT_EQ(s->userName, "alice");
    EXPECT_EQ(kessvoLogout(nullptr), 0);
    EXPECT_EQ(lastError(), 64);
}

TEST_F(SessionTest, ApiUrlCarriesTheWebSessionOnlyWhenSet) {
    SdkSession* s = userSession();
    ASSERT_NE(s, nullptr);
    // The session was created with a trailing slash; it is removed on storing, so the joined
    // address has just one.
    EXPECT_EQ(getApiUrl(s), "https://127.0.0.1:9/kessvo2.php");
    s->webSession = "sid=AB";
    // The web session already has the form name=value and is appended unchanged after the question
    // mark.
    EXPECT_EQ(getApiUrl(s), "https://127.0.0.1:9/kessvo2.php?sid=AB");
    EXPECT_EQ(getApiUrl(nullptr), "");
}

TEST_F(SessionTest, OperationObjectsBelongToTheirSessionUntilCleanedUp) {
    SdkSession* s = emptySession();
    OpObj* a = newOpObj(s);
    OpObj* b = newOpObj(s);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->session, s);
    EXPECT_EQ(a->magic, kOpObjMagic);
    EXPECT_EQ(s->opObjects.size(), 2u);
    a->data.assign(64, 0xAB);
    a->dataSize = 64;
    a->messageKey = "00112233";
    const int64_t ah = opObjHandle(a);
    // Old result text and an old error are planted, since cleanup must clear both for the thread.
    currentThreadState().resultText = "old";
    setLastError(59);
    EXPECT_EQ(kessvoCleanup(a), 1);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(currentThreadState().resultText, "");
    EXPECT_EQ(s->opObjects, std::vector<OpObj*>{b});
    // `a` is dangling by now, so only its address may be used. The call is refused with 77, the
    // code for an unknown object.
    EXPECT_EQ(kessvoCleanup(a), 0) << "a released object is not released again";
    EXPECT_EQ(lastError(), 77);
    EXPECT_EQ(opObjFromHandle(ah), nullptr);

    // Taken before the session is freed, because `b` is released along with it and cannot be asked
    // for its handle afterwards.
    const int64_t bh = opObjHandle(b);
    forget(s);
    EXPECT_EQ(kessvoFreeSession(s), 0);
    EXPECT_EQ(lastError(), 0) << "releasing the session's objects clears the last error";
    EXPECT_EQ(opObjFromHandle(bh), nullptr);
    EXPECT_EQ(lastError(), 77);
    EXPECT_EQ(newOpObj(nullptr), nullptr);
    EXPECT_EQ(lastError(), 64);
}

TEST_F(SessionTest, ProgressStatusArrivesAsUtf16AndEmptySlotsAreSkipped) {
    static const ProgressCallbacks onlyStatus{nullptr, nullptr, &keepStatus, nullptr};
    SdkSession* s = emptySession();
    // With the default callbacks these four calls have nothing to assert; they only have to return
    // without a crash.
    progressBegin(s);
    progressPercent(s, 5);
    progressStatus(s, "nothing");
    progressEnd(s);
    setSessionProgressCallbacks(s, &onlyStatus);
    statusTexts.clear();
    // The begin and end slots are null in this set, so both calls must pass over them and leave
    // just the one status text.
    progressBegin(s);
    // Eleven UTF-8 bytes become seven UTF-16 units: C3 BC gives U+00FC, C3 9F gives U+00DF, and
    // the four bytes from F0 give U+1F600, which takes a surrogate pair. A conversion byte by byte
    // would fail here.
    progressStatus(s, "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
    progressEnd(s);
    ASSERT_EQ(statusTexts.size(), 1u);
    EXPECT_EQ(statusTexts[0], u"gr\u00FC\u00DF \U0001F600");
    // Null selects the default set; the session's callbacks pointer itself does not become null.
    setSessionProgressCallbacks(s, nullptr);
    EXPECT_EQ(s->callbacks, defaultProgressCallbacks());
}

TEST_F(SessionTest, ProviderDataNeedsAnAllowedIndexAndAValidSignature) {
    const std::vector<std::string> f = fields(devProviderData());
    ASSERT_EQ(f.size(), 3u);
    const std::string sig = f[1];
    const std::string key = f[2];
    std::string badSig = sig;
    // Changes one character and keeps the length, so the refusal comes from checking the signature
    // and not from its size.
    badSig[10] = badSig[10] == 'A' ? 'B' : 'A';
    struct Case {
        std::string data;
        int minIndex;
        bool accepted;
        // Tells the two kinds of refusal apart: true expects 99, for a malformed text or an index
        // that is not allowed; false expects some other nonzero code, for a signature that does
        // not verify.
        bool code99;
    };
    // A fourth part is ignored. With a smallest index of 2, data with index 1 is refused with 99,
    // while the same signature relabelled as index 2 passes the index check and then fails
    // verification.
    const Case cases[] = {
        {"1|" + sig + "|" + key, 1, true, false},
        {"1|" + sig + "|" + key + "|extra", 1, true, false},
        {"1|" + sig + "|" + key, 2, false, true},  // production range: the dev key is not enough
        {"0|" + sig + "|" + key, 1, false, true},
        {"5|" + sig + "|" + key, 1, false, true},
        {"x|" + sig + "|" + key, 1, false, true},
        {"1||" + key, 1, false, true},
        {"1|" + sig, 1, false, true},
        {"2|" + sig + "|" + key, 2, false, false},  // a production key did not sign it
        {"1|" + badSig + "|" + key, 1, false, false},
    };
    for (const Case& c : cases) {
        // The allowed range has to be in place before setSessionProvider is called, as it decides
        // which index is accepted.
        setLibraryGlobalsForTesting("6", c.minIndex, 0);
        SdkSession* s = emptySession();
        setLastError(0);
        const int ok = setSessionProvider(s, "https://h/", c.data);
        EXPECT_EQ(ok, c.accepted ? 1 : 0) << c.data.substr(0, 12) << " min " << c.minIndex;
        if (c.accepted) {
            EXPECT_EQ(s->providerKey, key);
            EXPECT_EQ(s->providerURL, "https://h");
            EXPECT_EQ(lastError(), 0);
        } else {
            EXPECT_EQ(s->providerSet, 0);
            // The address is not kept when the data is refused, so no session ends up with an
            // address but no accepted key.
            EXPECT_EQ(s->providerURL, "");
            EXPECT_NE(lastError(), 0);
            if (c.code99)
                EXPECT_EQ(lastError(), 99);
            else
                EXPECT_NE(lastError(), 99);
        }
    }
}

TEST_F(SessionTest, ProviderUrlLosesOneTrailingSlashAndAFailureDropsProviderAndUser) {
    SdkSession* s = userSession();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(setSessionProvider(s, "https://h//", devProviderData()), 1);
    EXPECT_EQ(s->providerURL, "https://h/");
    ASSERT_EQ(setSessionProvider(s, "https://h", devProviderData()), 1);
    EXPECT_EQ(s->providerURL, "https://h");
    ASSERT_EQ(kvSetUser(s, "alice", "pw", ""), 1);
    // Index 1 is allowed, but the signature is not valid. The provider and user that worked before
    // are not restored, so a caller must set both again after a failure.
    EXPECT_EQ(setSessionProvider(s, "https://other", "1|AB|CD"), 0);
    EXPECT_EQ(s->providerSet, 0);
    EXPECT_EQ(s->userSet, 0);
    EXPECT_EQ(s->userName, "");
    EXPECT_EQ(s->providerKey, "");
}

TEST(LibraryGlobals, DefaultIdentityHasTwelveLinesAndNoVatNumber) {
    const std::string text = getDefaultIdentityText();
    // Twelve lines have only eleven line breaks, because the last line must end without one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
    EXPECT_NE(text.back(), '\n');
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(text.rfind("UserID=1\n", 0), 0u);
    EXPECT_EQ(text.find("VATNumber"), std::string::npos);
    EXPECT_EQ(getDefaultIdentityText(), text);
}

}  // namespace
}  // namespace kv
