// Session export and restore against the stand-in provider: the text is the session's state
// encrypted with this computer's machine code, a restored session goes on with the same provider
// session, and damaged or foreign texts are refused without touching the provider session.
#include "session/session_export.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/machine_code.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/json_access.h"
#include "session/account_requests.h"
#include "standin_fixture.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

using kv::lastError;

// Fixture that ties the export key to files in a temporary directory, so the machine code does not
// depend on the host running the tests. Tests log in through the inherited helpers, take the text
// with exported(), and feed it or a changed copy to restore() or refused(). Restored sessions join
// the inherited sessions_ list, so a test that frees one itself must take it off that list first.
class SessionExportTest : public StandinSessionTest {
  protected:
    void SetUp() override {
        StandinSessionTest::SetUp();
        writeFile(dir_.file("machine-id"), "0123456789abcdef0123456789abcdef\n");
        kv::setMachineSourcesForTesting(dir_.file("machine-id"), dir_.file("no-uuid"),
                                        dir_.file("no-secret"));
    }
    void TearDown() override {
        // The machine sources are set through a free function and are not part of the fixture, so
        // they have to be replaced here; otherwise the next test would start with paths into this
        // test's directory.
        StandinSessionTest::TearDown();
        kv::setMachineSourcesForTesting("", "", "");
    }

    // The export text of a session logged in as `user`; the session comes back in `out`.
    std::string exported(const std::string& user, kv::SdkSession** out) {
        // EXPECT is used because gtest's ASSERT macros need a function returning void. On a failed
        // login `out` stays untouched and the text is empty, so callers must assert on the text
        // before they use the session.
        kv::SdkSession* s = loggedIn(user);
        EXPECT_NE(s, nullptr) << lastError();
        if (!s) return "";
        *out = s;
        const std::string text = kv::kessvoGetSession(s);
        EXPECT_FALSE(text.empty()) << lastError();
        return text;
    }

    // A restored session, freed by the fixture.
    kv::SdkSession* restore(const std::string& text) {
        kv::SdkSession* r = kv::kessvoSetSession(text);
        if (r) sessions_.push_back(r);
        return r;
    }

    // The code of a restore that must fail; no session is left behind and nothing is sent.
    int64_t refused(const std::string& text) {
        const size_t live = kv::liveSessionCount();
        const int before = standin().requestCount("disconnect");
        // Cleared first so that the returned code can only come from this restore. The session and
        // disconnect counts are compared with their values before the call, which lets one test
        // call this helper repeatedly.
        kv::setLastError(0);
        EXPECT_EQ(kv::kessvoSetSession(text), nullptr);
        EXPECT_EQ(kv::liveSessionCount(), live);
        EXPECT_EQ(standin().requestCount("disconnect"), before);
        return lastError();
    }

    // gtest builds a new fixture object for each test, so identity files and logs written here do
    // not carry over between tests.
    TempDir dir_;
};

TEST_F(SessionExportTest, RestoredSessionGoesOnWithTheSameProviderSession) {
    kv::SdkSession* s = nullptr;
    const std::string text = exported("alice", &s);
    ASSERT_FALSE(text.empty());
    // The exporter now reads 1 while the restored copy reads 0 below, and their endings differ
    // accordingly: the exporter's logout sends no disconnect, the release of the restored session
    // sends one.
    EXPECT_EQ(s->exported, 1);

    kv::SdkSession* r = restore(text);
    ASSERT_NE(r, nullptr) << lastError();
    // Pointers to members let one loop compare all these strings. The braced list needs a single
    // element type, so sessionKey, which is read through str(), and the numeric fields are
    // compared separately.
    for (auto field : {&kv::SdkSession::userName, &kv::SdkSession::userRealName,
                       &kv::SdkSession::userMailaddress, &kv::SdkSession::replyAddress,
                       &kv::SdkSession::providerName, &kv::SdkSession::providerURL,
                       &kv::SdkSession::webSession, &kv::SdkSession::userState})
        EXPECT_EQ(r->*field, s->*field);
    EXPECT_EQ(r->sessionKey.str(), s->sessionKey.str());
    EXPECT_EQ(r->currentCredits, s->currentCredits);
    EXPECT_EQ(r->providerID, 42);
    EXPECT_EQ(r->connected, 1);
    EXPECT_EQ(r->exported, 0);
    // The restored session is connected without having a provider or user set, which is why the
    // login attempt further down is refused with 10.
    EXPECT_EQ(r->providerSet, 0);
    EXPECT_EQ(r->userSet, 0);
    EXPECT_EQ(r->identity.UserID, "1") << "the built-in identity, as the exporter had";
    ASSERT_NE(r->curlContext, nullptr);

    // A live request shows that the provider accepts the restored credentials; equal fields alone
    // would not prove that.
    const std::string data = kv::requestUserdata(r);
    EXPECT_NE(data.find("\"userName\":\"alice\""), std::string::npos) << lastError();

    // The exporter's logout sends nothing, so the restored session keeps working.
    EXPECT_EQ(kv::kessvoLogout(s), 1);
    EXPECT_EQ(standin().requestCount("disconnect"), 0);
    // Logout wipes the exporter's own copy even though nothing is sent, so the field comparisons
    // with `s` have to come before it.
    EXPECT_EQ(s->webSession, "");
    EXPECT_EQ(s->sessionKey, "");
    EXPECT_FALSE(kv::requestUserdata(r).empty()) << lastError();

    EXPECT_EQ(kv::kessvoLogin(r), 0) << "no provider and user set";
    EXPECT_EQ(lastError(), 10);

    // Releasing the restored session ends the provider session; the text restores again, but
    // the provider no longer knows its session.
    std::erase(sessions_, r);
    // The session was taken off sessions_ first, so the fixture does not free it a second time.
    kv::kessvoFreeSession(r);
    EXPECT_EQ(standin().requestCount("disconnect"), 1);
    // Restoring works from the text alone and does not notice that the provider session has ended.
    // Only the first request shows it, with an empty answer and 66.
    kv::SdkSession* again = restore(text);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(kv::requestUserdata(again), "");
    EXPECT_EQ(lastError(), 66);
}

TEST_F(SessionExportTest, TextIsTheSessionStateEncryptedWithTheMachineCode) {
    const StandinAccount* alice = standin().account("alice");
    // Logging in with an identity file puts a path into the export, so the restore below has to
    // read that file instead of using the built-in identity.
    writeFile(dir_.file("alice.id"), alice->identities[0].identityText);
    kv::SdkSession* s = userSession("alice", alice->password, dir_.file("alice.id"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kv::kessvoLogin(s), 1) << lastError();
    // A proxy user and password without a proxy server travel along but route nothing.
    ASSERT_EQ(kv::setSessionProxy(s, "", "proxy-user", "proxy-pw-4711"), 1);
    const std::string text = kv::kessvoGetSession(s);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    int64_t error = 0;
    // Decrypting by hand with the same cipher and the current machine code checks the format
    // independently of kessvoSetSession.
    const std::string plain =
        kv::DecryptString("ecb-aes-256", text, kv::computeMachineCode(), &error, "");
    ASSERT_EQ(error, 0);
    rt::JsonDocumentPtr json = rt::jsonParse(plain);
    ASSERT_TRUE(json) << plain;
    const rt::JsonValue* root = &json->root();
    // The exact member count makes this test fail when a field is added to or dropped from the
    // export, even one not checked by name here.
    EXPECT_EQ(root->size(), 16u);
    EXPECT_EQ(kv::jsonGetString(root, "sessionKey", ""), s->sessionKey);
    EXPECT_EQ(kv::jsonGetString(root, "webSession", ""), s->webSession);
    EXPECT_EQ(kv::jsonGetString(root, "identityFile", ""), dir_.file("alice.id"));
    EXPECT_EQ(kv::jsonGetString(root, "proxyPassword", ""), "proxy-pw-4711");
    EXPECT_EQ(kv::jsonGetString(root, "providerURL", ""), standin().url());
    // These must be stored as JSON numbers; asking for the member with the number type is stricter
    // than reading its value.
    for (const char* number : {"connected", "currentCredits", "providerID"})
        EXPECT_TRUE(kv::jsonGetMember(root, number, rt::kJsonNumber)) << number;
    EXPECT_EQ(kv::jsonGetInteger(root, "connected", 0), 1);
    EXPECT_EQ(kv::jsonGetInteger(root, "providerID", 0), 42);

    kv::SdkSession* r = restore(text);
    ASSERT_NE(r, nullptr) << lastError();
    // The built-in identity has UserID 1, so 1001 can only come from alice's file.
    EXPECT_EQ(r->identity.UserID, "1001") << "read from the identity file";
    EXPECT_EQ(r->identityFile, dir_.file("alice.id"));
    EXPECT_EQ(r->proxyUsername, "proxy-user");
    EXPECT_EQ(r->proxyPassword, "proxy-pw-4711");
    EXPECT_FALSE(kv::requestUserdata(r).empty()) << lastError();
}

TEST_F(SessionExportTest, SessionThatIsNotConnectedIsNotExported) {
    kv::SdkSession* s = account("bob");
    ASSERT_NE(s, nullptr);
    // A refused export must leave the exported flag at 0, since the provider session has not been
    // handed on.
    EXPECT_EQ(kv::kessvoGetSession(s), "");
    EXPECT_EQ(lastError(), 66);
    EXPECT_EQ(s->exported, 0);
    EXPECT_EQ(kv::kessvoGetSession(nullptr), "");
    EXPECT_EQ(lastError(), 64);
}

TEST_F(SessionExportTest, DamagedOrForeignTextsAreRefusedWithoutTouchingTheProviderSession) {
    kv::SdkSession* s = nullptr;
    const std::string text = exported("alice", &s);
    ASSERT_FALSE(text.empty());

    std::string flipped = text;
    // Picks a digit that differs from the present one, so the text surely changes yet stays
    // hexadecimal and keeps its length. The damage therefore shows only after decryption, either
    // in the padding (77) or in the JSON (59).
    flipped[text.size() / 2] = flipped[text.size() / 2] == 'A' ? 'B' : 'A';
    const int64_t damaged = refused(flipped);
    EXPECT_TRUE(damaged == 59 || damaged == 77) << damaged;
    EXPECT_EQ(refused(text.substr(0, text.size() - 1)), 77) << "odd digit count";
    // 32 hex digits are 16 bytes, one AES block. What remains is still whole blocks, but the block
    // with the padding is gone.
    EXPECT_EQ(refused(text.substr(0, text.size() - 32)), 77) << "no padding at the end";
    EXPECT_EQ(refused("not an export"), 77);
    EXPECT_EQ(refused(""), 59);

    // Made on another computer: another machine code.
    writeFile(dir_.file("other-id"), "fedcba9876543210fedcba9876543210\n");
    kv::setMachineSourcesForTesting(dir_.file("other-id"), dir_.file("no-uuid"),
                                    dir_.file("no-secret"));
    const int64_t foreign = refused(text);
    // A wrong key normally breaks the padding, but random bytes can end in valid padding by
    // chance; the text then fails as JSON, so both codes are accepted.
    EXPECT_TRUE(foreign == 77 || foreign == 59) << foreign;
    // The first machine code must be back before the next text is encrypted, so that its refusal
    // is due to the content and not to the key.
    kv::setMachineSourcesForTesting(dir_.file("machine-id"), dir_.file("no-uuid"),
                                    dir_.file("no-secret"));

    // An export that is valid JSON but not an object.
    int64_t error = 0;
    EXPECT_EQ(
        refused(kv::EncryptString("ecb-aes-256", "[1,2]", kv::computeMachineCode(), &error, "")),
        59);

    EXPECT_FALSE(kv::requestUserdata(s).empty()) << "the exporter's session is still alive";
}

TEST_F(SessionExportTest, MissingIdentityFileGives65AndLeavesTheProviderSessionOpen) {
    const StandinAccount* bob = standin().account("bob");
    writeFile(dir_.file("bob.id"), bob->identities[0].identityText);
    kv::SdkSession* s = userSession("bob", bob->password, dir_.file("bob.id"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kv::kessvoLogin(s), 1);
    const std::string text = kv::kessvoGetSession(s);
    ASSERT_FALSE(text.empty());
    // The export carries the path of the identity file, so deleting the file after login and
    // export makes only the restore fail.
    ASSERT_EQ(::unlink(dir_.file("bob.id").c_str()), 0);
    EXPECT_EQ(refused(text), 65);
    EXPECT_FALSE(kv::requestUserdata(s).empty()) << lastError();
}

TEST_F(SessionExportTest, NeitherSessionKeyNorProxyPasswordReachTheLog) {
    kv::SdkSession* s = loggedIn("carol");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kv::setSessionProxy(s, "", "proxy-user", "proxy-pw-4711"), 1);
    const std::string key = s->sessionKey;
    // Logging starts after the login, so the log covers just the export and the two restores.
    kv::SetLogFilePath(dir_.file("log.txt"));
    kv::SetLogLevel(5);
    const std::string text = kv::kessvoGetSession(s);
    kv::SdkSession* r = restore(text);
    std::string damaged = text;
    // Overwrites the last block but one with the first. In a text of 640 digits, 576 to 607 change
    // and 608 to 639 stay. ECB decrypts each block by itself, so the padding still passes and the
    // failure comes in the JSON step, when the decrypted state is already in memory.
    damaged.replace(damaged.size() - 64, 32, text.substr(0, 32));  // plain text not JSON
    kv::setLastError(0);
    EXPECT_EQ(kv::kessvoSetSession(damaged), nullptr);
    // Logging is switched off before the next ASSERT, because a failing ASSERT leaves the test at
    // once and would leave logging on for later tests.
    kv::SetLogLevel(0);
    kv::SetLogFilePath("");
    ASSERT_NE(r, nullptr);
    const std::string log = readFile(dir_.file("log.txt"));
    ASSERT_FALSE(log.empty());
    // Searching in pieces of 16 characters also finds a key that was logged only in part: a key of
    // 64 characters is tried at 0, 16, 32 and 48.
    for (size_t at = 0; at + 16 <= key.size(); at += 16)
        EXPECT_EQ(log.find(key.substr(at, 16)), std::string::npos) << "session key in the log";
    EXPECT_EQ(log.find("proxy-pw-4711"), std::string::npos);
    // An expected message proves that session code did write to this log, so the missing secrets
    // mean something.
    EXPECT_NE(log.find("Using built in default identity"), std::string::npos);
}

}  // namespace
}  // namespace kvtest
