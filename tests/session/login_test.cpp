// Login and logout against the stand-in provider over TLS on loopback.
#include "session/login.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/identity.h"
#include "session/provider_data.h"
#include "standin_fixture.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

using kv::lastError;

// Adds nothing to the base fixture but a suite name. The tests drive login and logout on sessions
// from the fixture and judge them by three things: the fields of the session, the static
// ProgressLog, and the number of requests the provider counted.
class LoginTest : public StandinSessionTest {};

// True for exactly `length` hex digits without lower-case letters. Decimal digits pass because
// they are not lower case: "0A" with length 2 passes, "0a" does not.
bool isUpperHex(const std::string& text, size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(c) && !std::islower(c);
           });
}

TEST_F(LoginTest, RightPasswordConnectsAndLogoutSendsDisconnect) {
    kv::SdkSession* s = account("alice");
    ASSERT_NE(s, nullptr) << lastError();
    kv::setSessionProgressCallbacks(s, ProgressLog::record());
    // ProgressLog is static and shared by all sessions, so it is emptied right before the call
    // whose steps are counted.
    ProgressLog::reset();
    // A value left from earlier use; the check below shows that login clears it.
    s->replyAddress = "reply@example.com";
    // Login reports through its return value and does not reset the last error on success, unlike
    // getEncodedResponse, which sets it to 0. A preset value makes the difference visible.
    kv::setLastError(33);

    ASSERT_EQ(kv::kessvoLogin(s), 1) << lastError() << "\n" << standin().log();
    EXPECT_EQ(lastError(), 33) << "a successful login leaves the last error";
    EXPECT_EQ(s->connected, 1);
    // 64 hex digits are a key of 256 bits.
    EXPECT_TRUE(isUpperHex(s->sessionKey, 64));
    EXPECT_FALSE(s->webSession.empty());
    EXPECT_EQ(s->providerName, "kessvo test provider");
    EXPECT_EQ(s->providerID, 42);
    EXPECT_EQ(s->providerVersion, "4.2.0");
    EXPECT_EQ(s->userRealName, "Alice Example");
    EXPECT_EQ(s->userMailaddress, "alice@example.com");
    EXPECT_EQ(s->userState, "business member");
    EXPECT_EQ(s->confChkSum, "C0NF1");
    EXPECT_EQ(s->replyAddress, "");
    EXPECT_EQ(ProgressLog::begins, 1);
    EXPECT_EQ(ProgressLog::ends, 0) << "the end of the display is the logout's";
    // Four steps, each with a text and a percentage. Login stops at 20 and leaves the display open
    // for the operations that follow.
    EXPECT_EQ(ProgressLog::percents, (std::vector<int64_t>{8, 12, 16, 20}));
    ASSERT_EQ(ProgressLog::texts.size(), 4u);
    EXPECT_EQ(ProgressLog::texts[0], u"connecting...");
    EXPECT_EQ(ProgressLog::texts[3], u"successfully connected kessvo test provider");

    // The session key works for an encrypted operation of this session.
    kv::setLastError(0);
    // The 0 sends the request unencrypted and the 1 has the answer checked and decrypted, so a
    // document comes back only if both sides hold the same session key.
    rt::JsonDocumentPtr data =
        kv::getEncodedResponse(s, R"({"op":"getuserdata"})", "", 0, 1, "", "");
    ASSERT_TRUE(data) << lastError();

    // Counted relative to this value, so that the second logout can be shown to send nothing.
    const int before = standin().requestCount("disconnect");
    EXPECT_EQ(kv::kessvoLogout(s), 1);
    EXPECT_EQ(standin().requestCount("disconnect"), before + 1);
    EXPECT_EQ(ProgressLog::ends, 1);
    EXPECT_EQ(s->connected, 0);
    EXPECT_EQ(s->sessionKey, "");
    EXPECT_EQ(s->webSession, "");
    EXPECT_EQ(s->userName, "alice") << "logout keeps the user";
    // Logout may be repeated: on a session that is no longer connected it still returns 1 but
    // sends no request.
    EXPECT_EQ(kv::kessvoLogout(s), 1);
    EXPECT_EQ(standin().requestCount("disconnect"), before + 1) << "nothing more to disconnect";

    // Connect never carries a web session id, so a stale one does not stand in the way.
    s->webSession = "sid=stale";
    EXPECT_EQ(kv::kessvoLogin(s), 1) << "a logged-out session logs in again";
}

TEST_F(LoginTest, WrongPasswordIsRefusedWithTen) {
    kv::SdkSession* s = userSession("alice", "not-the-password");
    ASSERT_NE(s, nullptr);
    kv::setSessionProgressCallbacks(s, ProgressLog::record());
    ProgressLog::reset();
    EXPECT_EQ(kv::kessvoLogin(s), 0);
    EXPECT_EQ(lastError(), 10);
    EXPECT_EQ(s->connected, 0);
    EXPECT_EQ(s->sessionKey, "") << "a refused login drops the new key";
    // A refused login closes the progress display itself, as no logout will follow to do it.
    EXPECT_EQ(ProgressLog::ends, 1);
}

TEST_F(LoginTest, OwnIdentityFileSignsTheLoginAndAForeignOneIsRefused) {
    TempDir dir;
    const StandinAccount* alice = standin().account("alice");
    const StandinAccount* bob = standin().account("bob");
    // The pointers and the first identities are used unchecked below, so a missing account must
    // stop the test here.
    ASSERT_TRUE(alice && bob && !alice->identities.empty() && !bob->identities.empty());
    writeFile(dir.file("alice.id"), alice->identities[0].identityText);
    writeFile(dir.file("bob.id"), bob->identities[0].identityText);

    kv::SdkSession* s = userSession("alice", alice->password, dir.file("alice.id"));
    ASSERT_NE(s, nullptr) << lastError();
    // Shows that the identity came from the given file; a session made without one is signed with
    // the built-in identity.
    EXPECT_EQ(s->identity.IdentityHash, alice->identities[0].identityHash);
    EXPECT_EQ(kv::kessvoLogin(s), 1) << lastError();

    // User and password are right and just the identity belongs to someone else. The code is 10,
    // the same as for a wrong password, so a caller cannot tell the two apart by it.
    kv::SdkSession* wrong = userSession("alice", alice->password, dir.file("bob.id"));
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ(kv::kessvoLogin(wrong), 0);
    EXPECT_EQ(lastError(), 10);
}

TEST_F(LoginTest, OldProviderReceivesTheSha1OfThePassword) {
    ASSERT_TRUE(standin().admin("POST", "provider", R"({"version":"4.1.1"})"));
    kv::SdkSession* s = account("alice");
    ASSERT_NE(s, nullptr);
    // Result and code are taken at once and judged after the provider is back at 4.2.0. The
    // provider outlives this login, and a failed check must not leave the old version behind for
    // other tests.
    const int ok = kv::kessvoLogin(s);
    const int64_t code = lastError();
    ASSERT_TRUE(standin().admin("POST", "provider", R"({"version":"4.2.0"})"));
    EXPECT_EQ(ok, 1) << code;
    EXPECT_EQ(s->providerVersion, "4.1.1");
}

TEST_F(LoginTest, ProviderDataSignedByNoTrustedKeyIsRefused) {
    const std::string data = standin().providerData();
    // Only the first character is exchanged, and the rest, with its signature, stays as it was.
    // The data must therefore not begin with "2" already, or nothing would be changed.
    const std::string asProduction = "2" + data.substr(1);  // lookup key 2 did not sign it
    // Bad provider data makes the creation itself fail, so there is no session to release.
    EXPECT_EQ(kv::kvNewSession(standin().url(), asProduction, "alice", "alice-secret", ""),
              nullptr);
    EXPECT_NE(lastError(), 0);

    kv::SdkSession* s = account("alice");
    ASSERT_NE(s, nullptr);
    // On a session that was ready to log in, the failed change clears both flags. The login after
    // it is refused with 10 and does not fall back on the provider set before.
    EXPECT_EQ(kv::setSessionProvider(s, standin().url(), asProduction), 0);
    EXPECT_EQ(s->providerSet, 0);
    EXPECT_EQ(s->userSet, 0);
    EXPECT_EQ(kv::kessvoLogin(s), 0);
    EXPECT_EQ(lastError(), 10);
}

TEST_F(LoginTest, BadProviderSignatureGivesFiftyNineWithoutTheEndCallback) {
    ASSERT_TRUE(standin().addFault(R"({"op":"connect","kind":"bad_signature"})"));
    kv::SdkSession* s = account("alice");
    ASSERT_NE(s, nullptr);
    kv::setSessionProgressCallbacks(s, ProgressLog::record());
    ProgressLog::reset();
    EXPECT_EQ(kv::kessvoLogin(s), 0);
    EXPECT_EQ(lastError(), 59);
    // This failure leaves the display open, while a refused password or a failed connect ends it
    // with one end callback.
    EXPECT_EQ(ProgressLog::ends, 0);
    // The fields are filled although the answer is rejected, so they do not prove a verified
    // provider; the return value decides.
    EXPECT_EQ(s->providerVersion, "4.2.0") << "the rejected answer's values stay";
    EXPECT_FALSE(s->webSession.empty());
    EXPECT_EQ(standin().requestCount("login"), 0) << "nothing is sent after a bad signature";
}

TEST_F(LoginTest, ConnectRefusalsMapTheirCodes) {
    struct Case {
        const char* fault;
        int64_t code;
        const char* text;
    };
    // The provider's own 59 reaches the caller as 58, and a missing code as 99. An unreadable,
    // empty or dropped answer gives 59. The empty answer needs a count of 2, since a single one is
    // retried and the login would then succeed.
    const Case cases[] = {
        {R"({"op":"connect","kind":"error","code":59,"desc":"busy"})", 58, "busy"},
        {R"({"op":"connect","kind":"error","code":null})", 99, ""},
        {R"({"op":"connect","kind":"garbage"})", 59, ""},
        {R"({"op":"connect","kind":"empty","count":2})", 59, ""},
        {R"({"op":"connect","kind":"drop","count":-1})", 59, ""},
    };
    for (const Case& c : cases) {
        // A fault not used up by the case before would be applied to this connect, so each round
        // begins without any.
        ASSERT_TRUE(standin().clearFaults());
        ASSERT_TRUE(standin().addFault(c.fault));
        kv::SdkSession* s = account("alice");
        ASSERT_NE(s, nullptr);
        kv::setSessionProgressCallbacks(s, ProgressLog::record());
        ProgressLog::reset();
        // Cases without a description expect an empty text, so one kept from the case before would
        // spoil them.
        kv::currentThreadState().lastErrorText = "";
        EXPECT_EQ(kv::kessvoLogin(s), 0) << c.fault;
        EXPECT_EQ(lastError(), c.code) << c.fault;
        EXPECT_EQ(kv::currentThreadState().lastErrorText, c.text) << c.fault;
        EXPECT_EQ(ProgressLog::ends, 1) << c.fault;
        release(s);
    }
}

TEST_F(LoginTest, OneEmptyConnectAnswerIsRetriedOnce) {
    TempDir dir;
    kv::SetLogFilePath(dir.file("log.txt"));
    // Level 2 is enough for the warning about the second try.
    kv::SetLogLevel(2);
    ASSERT_TRUE(standin().addFault(R"({"op":"connect","kind":"empty"})"));
    kv::SdkSession* s = account("alice");
    ASSERT_NE(s, nullptr);
    // The result is kept so that logging is off again before anything is checked.
    const int ok = kv::kessvoLogin(s);
    kv::SetLogLevel(0);
    EXPECT_EQ(ok, 1) << lastError();
    const std::string log = readFile(dir.file("log.txt"));
    // The searched text ends at the colon before the line number, so edits to login.cpp do not
    // break the test.
    EXPECT_NE(log.find("WARN: kessvoLogin(login.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("No success. Second try in 250ms..."), std::string::npos);
    // One request got the empty answer and one was the retry.
    EXPECT_EQ(standin().requestCount("connect"), 2);
}

TEST_F(LoginTest, TransportFailuresMapToTlsAndConnectionCodes) {
    kv::SdkSession* s = account("alice");
    ASSERT_NE(s, nullptr);
    kv::setCurlCaCertsFile(foreignCaFile());
    EXPECT_EQ(kv::kessvoLogin(s), 0);
    EXPECT_EQ(lastError(), 52) << "a certificate the trusted CAs did not issue is refused";
    // The CA file is a global setting. It must be put back here, or later transfers to the
    // provider would fail with 52 as well.
    kv::setCurlCaCertsFile(standin().caFile());

    // The port has no listener, but the provider data is still the signed one. The change of
    // provider is accepted, and the failure comes from the connection alone.
    const std::string closed = "https://127.0.0.1:" + std::to_string(closedPort());
    ASSERT_EQ(kv::setSessionProvider(s, closed, standin().providerData()), 1);
    // The user is given again after the change of provider, as a login without a user ends with 10
    // before it connects.
    ASSERT_EQ(kv::kvSetUser(s, "alice", "alice-secret", ""), 1);
    kv::setSessionProgressCallbacks(s, ProgressLog::record());
    ProgressLog::reset();
    EXPECT_EQ(kv::kessvoLogin(s), 0);
    EXPECT_EQ(lastError(), 58);
    EXPECT_EQ(ProgressLog::ends, 1);
}

TEST_F(LoginTest, LoginWithoutProviderOrUserFailsBeforeAnyProgress) {
    // Empty arguments still give a session; it just has neither provider nor user.
    kv::SdkSession* bare = kv::kvNewSession("", "", "", "", "");
    ASSERT_NE(bare, nullptr);
    // This session was not made through the fixture's helpers, so it is handed to the fixture's
    // list by hand.
    sessions_.push_back(bare);
    kv::setSessionProgressCallbacks(bare, ProgressLog::record());
    ProgressLog::reset();
    EXPECT_EQ(kv::kessvoLogin(bare), 0);
    EXPECT_EQ(lastError(), 10);
    // Now the provider is set and the user is still missing, which must fail in the same way.
    ASSERT_EQ(kv::setSessionProvider(bare, standin().url(), standin().providerData()), 1);
    EXPECT_EQ(kv::kessvoLogin(bare), 0);
    EXPECT_EQ(lastError(), 10);
    EXPECT_EQ(ProgressLog::begins, 0);
    EXPECT_EQ(standin().requestCount("connect"), 0);
    EXPECT_EQ(kv::kessvoLogin(nullptr), 0);
    EXPECT_EQ(lastError(), 64);
}

// A full login and logout at the most verbose log level: no password, session key or private
// key reaches the log.
TEST_F(LoginTest, VerboseLogHoldsNoSecrets) {
    TempDir dir;
    const StandinAccount* alice = standin().account("alice");
    ASSERT_TRUE(alice && !alice->identities.empty());
    writeFile(dir.file("alice.id"), alice->identities[0].identityText);
    // Both identities are parsed because the two logins below are signed with different private
    // keys, and neither may appear in the log.
    kv::SdkIdentity identity;
    ASSERT_EQ(kv::identityFileStringToStruct(identity, alice->identities[0].identityText), 0);
    kv::SdkIdentity builtIn;
    ASSERT_EQ(kv::identityFileStringToStruct(builtIn, kv::getDefaultIdentityText()), 0);

    kv::SetLogFilePath(dir.file("log.txt"));
    kv::SetLogLevel(5);
    // The keys are copied while the sessions are connected, since logout empties sessionKey.
    std::vector<std::string> sessionKeys;
    kv::SdkSession* s = userSession("alice", alice->password, dir.file("alice.id"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kv::kessvoLogin(s), 1);
    sessionKeys.push_back(s->sessionKey);
    ASSERT_TRUE(kv::getEncodedResponse(s, R"({"op":"getuserdata"})", "", 0, 1, "", ""));
    ASSERT_EQ(kv::kessvoLogout(s), 1);
    kv::SdkSession* d = account("alice");  // the built-in identity signs this one
    ASSERT_EQ(kv::kessvoLogin(d), 1);
    sessionKeys.push_back(d->sessionKey);
    ASSERT_EQ(kv::kessvoLogout(d), 1);
    kv::SetLogLevel(0);
    kv::SetLogFilePath("");

    const std::string log = readFile(dir.file("log.txt"));
    // These checks prove that the log reached the places where secrets are at hand; a log that
    // stayed empty would pass the searches below without showing anything.
    ASSERT_NE(log.find("Established session key!"), std::string::npos) << "the trace was written";
    EXPECT_NE(log.find("Using session key:***"), std::string::npos);
    EXPECT_NE(log.find("Raw Login Data: "), std::string::npos);
    EXPECT_EQ(log.find(alice->password), std::string::npos) << "password in the log";
    for (const std::string& key : sessionKeys) {
        // A search for a short or empty key would say nothing, so the full length is required
        // first.
        ASSERT_EQ(key.size(), 64u);
        EXPECT_EQ(log.find(key), std::string::npos) << "session key in the log";
    }
    for (const kv::SdkIdentity* id : {&identity, &builtIn}) {
        // With more than 200 characters the middle lies beyond position 100, and at least 100
        // characters follow it, so the piece below has its full 48.
        ASSERT_GT(id->PrivateKey.size(), 200u);
        // Any long piece of the key text would do; the middle part differs from the public key.
        const std::string piece = id->PrivateKey.str().substr(id->PrivateKey.size() / 2, 48);
        EXPECT_EQ(log.find(piece), std::string::npos) << "private key in the log";
    }
}

}  // namespace
}  // namespace kvtest
