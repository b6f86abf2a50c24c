// The identity file request against the stand-in provider: the identity file arrives encrypted
// under the unlock code with a MAC under the session key, and is stored plain or encrypted with
// the machine code; wrong codes and forged answers leave every file as it was.
#include "session/identity_request.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/hashes.h"
#include "crypto/identity.h"
#include "crypto/machine_code.h"
#include "standin_fixture.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

using kv::lastError;

// Fixture for the identity file tests. It adds a temporary folder and its own machine
// identification sources to the logged-in sessions of the base fixture, so that a file stored
// under the machine code can be written and read back with a known machine id.
class IdentityRequestTest : public StandinSessionTest {
  protected:
    void SetUp() override {
        // The base runs first, then the three machine sources are pointed into dir_. Just the
        // machine-id file is written; the other two paths name files that do not exist, so the id
        // above is the one source with content.
        StandinSessionTest::SetUp();
        writeFile(dir_.file("machine-id"), "00112233445566778899aabbccddeeff\n");
        kv::setMachineSourcesForTesting(dir_.file("machine-id"), dir_.file("no-uuid"),
                                        dir_.file("no-secret"));
    }
    void TearDown() override {
        StandinSessionTest::TearDown();
        // The sources are set through a free function and outlive the fixture object. Without this
        // call later tests would go on using paths in this test's folder.
        kv::setMachineSourcesForTesting("", "", "");
    }

    // Gives the first identity of the account by reference and checks nothing: the user must exist
    // at the provider and have at least one identity.
    const StandinIdentity& identityOf(const std::string& user) {
        return standin().account(user)->identities[0];
    }

    TempDir dir_;
};

TEST_F(IdentityRequestTest, UnlockedIdentityIsSavedPlainOrEncrypted) {
    kv::SdkSession* s = loggedIn("alice");
    ASSERT_NE(s, nullptr);
    kv::setSessionProgressCallbacks(s, ProgressLog::record());
    ProgressLog::reset();
    const StandinIdentity& alice = identityOf("alice");
    // Set to a value that success must replace; the check for 0 below would otherwise also pass if
    // the call never touched the last error.
    kv::setLastError(4711);
    ASSERT_EQ(kv::kessvoRequestIdentityFile(s, dir_.file("plain.id"), 0, alice.unlockCode), 1)
        << lastError();
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(readFile(dir_.file("plain.id")), alice.identityText);
    // The plain file holds the private key in readable form, so its mode must be owner read and
    // write with nothing for group or others.
    EXPECT_EQ(modeOf(dir_.file("plain.id")), 0600);
    EXPECT_EQ(ProgressLog::texts, (std::vector<std::u16string>{u"requesting identity file..."}));
    EXPECT_TRUE(ProgressLog::percents.empty());

    // Typed in groups, with line breaks and tabs: the same code.
    ASSERT_EQ(
        kv::kessvoRequestIdentityFile(s, dir_.file("sealed.id"), 1, " AB12 CD34/\tEF\\56\r\n"), 1)
        << lastError();
    // Two checks for readable content: a field name of the plain format and the first 40
    // characters of the identity text.
    const std::string sealed = readFile(dir_.file("sealed.id"));
    EXPECT_EQ(sealed.find("UserID="), std::string::npos) << "stored encrypted";
    EXPECT_EQ(sealed.find(alice.identityText.substr(0, 40)), std::string::npos);
    // One reader takes both forms without being told which it gets, and both must give the same
    // user and hash.
    for (const char* name : {"plain.id", "sealed.id"}) {
        kv::SdkIdentity identity;
        ASSERT_EQ(kv::ReadIdentityFile(identity, dir_.file(name)), 0) << name;
        EXPECT_EQ(identity.UserID, "1001") << name;
        EXPECT_EQ(identity.IdentityHash, alice.identityHash) << name;
    }
    EXPECT_NE(s->identity.UserID, "1001") << "the session's identity stays as it was";
}

TEST_F(IdentityRequestTest, WrongCodesAndForgedAnswersWriteNothing) {
    kv::SdkSession* s = loggedIn("bob");
    ASSERT_NE(s, nullptr);
    const std::string target = dir_.file("bob.id");
    // The target already has content, so a failure that truncates or replaces the file shows up as
    // a changed text.
    writeFile(target, "previous identity file");
    struct Case {
        const char* what;
        const char* fault;
        const char* code;
        int64_t error;
    };
    // The second case changes nothing but letter case and still gives 82, so the MAC is compared
    // exactly. In the third case nothing is left of the code after normalising; the request is
    // still sent, and the call ends with 98.
    const Case cases[] = {
        {"MAC with one digit changed", R"({"op":"requestIdentity","kind":"bad_mac"})", "bob 4711",
         82},
        {"MAC in other letter case", R"({"op":"requestIdentity","kind":"bad_mac","mode":"case"})",
         "bob 4711", 82},
        {"only blanks and dashes", "", " - -\t", 98},
        {"provider refuses", R"({"op":"requestIdentity","kind":"error","code":30})", "bob 4711",
         30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults are cleared in each round so that one left over from the case before cannot
        // decide this one.
        ASSERT_TRUE(standin().clearFaults());
        if (*c.fault) ASSERT_TRUE(standin().addFault(c.fault));
        // The provider's count runs on through the cases, so each round compares with the value
        // before its own call.
        const int asked = standin().requestCount("requestIdentity");
        kv::setLastError(0);
        EXPECT_EQ(kv::kessvoRequestIdentityFile(s, target, 0, c.code), 0);
        EXPECT_EQ(lastError(), c.error);
        EXPECT_EQ(standin().requestCount("requestIdentity"), asked + 1) << "the provider was asked";
        EXPECT_EQ(readFile(target), "previous identity file");
    }
    // Letter case counts; a wrong code fails the decryption (or, when its padding happens to
    // fit, gives a text without a private key).
    for (const char* wrong : {"BOB 4711", "bob 4712", "bob:4711", "bob.4711"}) {
        // The colon and the dot are no separators: "bob:4711" keeps its colon and does not become
        // the right code, while the blank in "bob 4711" is dropped.
        kv::setLastError(0);
        EXPECT_EQ(kv::kessvoRequestIdentityFile(s, target, 1, wrong), 0) << wrong;
        EXPECT_TRUE(lastError() == 59 || lastError() == 42) << wrong << " " << lastError();
        EXPECT_EQ(readFile(target), "previous identity file");
    }
}

TEST_F(IdentityRequestTest, RefusalsOfSessionAccountAndTarget) {
    kv::SdkSession* carol = loggedIn("carol");
    ASSERT_NE(carol, nullptr);
    EXPECT_EQ(kv::kessvoRequestIdentityFile(carol, dir_.file("c.id"), 0, "x"), 0);
    EXPECT_EQ(lastError(), 30) << "no identity file to deliver";

    // This session has a user but never logged in. The unlock code is the right one, so 66 can
    // come from nothing but the missing login.
    kv::SdkSession* idle = account("alice");
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(kv::kessvoRequestIdentityFile(idle, dir_.file("a.id"), 0, "AB12-CD34-EF56"), 0);
    EXPECT_EQ(lastError(), 66);
    EXPECT_EQ(kv::kessvoRequestIdentityFile(nullptr, dir_.file("a.id"), 0, "x"), 0);
    EXPECT_EQ(lastError(), 64);

    kv::SdkSession* alice = loggedIn("alice");
    ASSERT_NE(alice, nullptr);
    // A regular file stands where the path needs a folder. That makes the write fail whatever
    // rights the test runs with, which a read-only folder would not do for root.
    writeFile(dir_.file("a-file"), "not a folder");
    EXPECT_EQ(
        kv::kessvoRequestIdentityFile(alice, dir_.file("a-file/alice.id"), 0, "AB12-CD34-EF56"), 0);
    EXPECT_EQ(lastError(), 70);
    EXPECT_EQ(readFile(dir_.file("a-file")), "not a folder");
}

TEST_F(IdentityRequestTest, NeitherUnlockCodeNorPrivateKeyReachTheLog) {
    kv::SdkSession* s = loggedIn("alice");
    ASSERT_NE(s, nullptr);
    const StandinIdentity& alice = identityOf("alice");
    kv::SdkIdentity fields;
    ASSERT_EQ(kv::identityFileStringToStruct(fields, alice.identityText), 0);
    // The log is searched for the code as typed, as normalised, and for the SHA-256 of the
    // normalised form in hex, since any of these would give the code or its key away.
    const std::string normalised = kv::normalizeUnlockCode(alice.unlockCode);
    int64_t error = 0;
    const std::string unlockKey = kv::HashOfString(normalised, "sha-256", &error, kv::kFormatHex);

    // Log path and level are global. No assertion stands between switching the log on and off,
    // because a failing ASSERT would leave the test with logging still on; the results are kept
    // and checked afterwards.
    kv::SetLogFilePath(dir_.file("log.txt"));
    kv::SetLogLevel(5);
    const int plain = kv::kessvoRequestIdentityFile(s, dir_.file("p.id"), 0, alice.unlockCode);
    const int sealed = kv::kessvoRequestIdentityFile(s, dir_.file("s.id"), 1, alice.unlockCode);
    // The last digit differs from the right code, so the failure path is traced as well.
    const int wrong = kv::kessvoRequestIdentityFile(s, dir_.file("w.id"), 0, "AB12-CD34-EF57");
    kv::SetLogLevel(0);
    kv::SetLogFilePath("");
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(sealed, 1);
    EXPECT_EQ(wrong, 0);

    const std::string log = readFile(dir_.file("log.txt"));
    // An empty log would pass every search below, so the trace must be shown to exist first.
    ASSERT_NE(log.find("kessvoRequestIdentityFile"), std::string::npos) << "the trace was written";
    // Pieces of 40 characters from the start and the middle of the key are searched, so that a
    // partly logged key is found too.
    for (const std::string& secret :
         {alice.unlockCode, normalised, std::string("AB12-CD34-EF57"), unlockKey,
          fields.PrivateKey.str().substr(0, 40),
          fields.PrivateKey.str().substr(fields.PrivateKey.size() / 2, 40),
          kv::computeMachineCode()})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(UnlockCode, SeparatorsGoAndEverythingElseStays) {
    // Blank, tab, CR, LF, dash, slash and backslash are dropped. Letter case, other punctuation
    // and multi-byte characters stay: "Grüße-1" loses just its dash.
    const std::pair<const char*, const char*> cases[] = {
        {"AB12-CD34-EF56", "AB12CD34EF56"},
        {" AB12 CD34 EF56 ", "AB12CD34EF56"},
        {"AB12/CD34\\EF56", "AB12CD34EF56"},
        {"AB12\r\nCD34\tEF56", "AB12CD34EF56"},
        {"ab12-cd34", "ab12cd34"},
        {"a:b.c_d", "a:b.c_d"},
        {" - /\\\r\n\t", ""},
        {"Grüße-1", "Grüße1"},
    };
    for (const auto& [typed, code] : cases)
        EXPECT_EQ(kv::normalizeUnlockCode(typed), code) << typed;
}

}  // namespace
}  // namespace kvtest
