// Account requests of a logged-in session against the stand-in provider: user data, metrics,
// mail hand-over with its MIME part (whose mimeSig the stand-in checks) and signed
// authentication with its files.
#include "session/account_requests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/base64_hex.h"
#include "foundation/json_access.h"
#include "standin_fixture.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

using kv::lastError;

class AccountRequestsTest : public StandinSessionTest {
  protected:
    // Gives null when the admin request fails, so callers test the pointer before they use root().
    rt::JsonDocumentPtr adminList(const std::string& path) {
        std::string answer;
        if (!standin().admin("GET", path, "", &answer)) return nullptr;
        return rt::jsonParse(answer);
    }

    // GoogleTest builds a new fixture object for each test, so the files written here are not
    // shared between tests.
    TempDir dir_;
};

TEST_F(AccountRequestsTest, UserDataAndMetricsComeBackAsTheProviderSentThem) {
    kv::SdkSession* s = loggedIn("alice");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(standin().admin("POST", "accounts/alice",
                                R"({"metrics":{"containersSent":7,"credits":93,"plan":"Grün"}})"));
    // A stale code is planted first, so that the 0 expected below proves that a successful call
    // clears it.
    kv::setLastError(4711);
    rt::JsonDocumentPtr user = rt::jsonParse(kv::requestUserdata(s));
    ASSERT_TRUE(user) << lastError();
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(kv::jsonGetString(&user->root(), "userName", ""), "alice");
    EXPECT_EQ(kv::jsonGetString(&user->root(), "realName", ""), "Alice Example");
    EXPECT_EQ(kv::jsonGetString(&user->root(), "mainEmail", ""), "alice@example.com");

    const std::string metrics = kv::kessvoGetMetrics(s);
    rt::JsonDocumentPtr parsed = rt::jsonParse(metrics);
    ASSERT_TRUE(parsed) << lastError();
    EXPECT_EQ(kv::jsonGetInteger(&parsed->root(), "containersSent", 0), 7);
    EXPECT_EQ(kv::jsonGetInteger(&parsed->root(), "credits", 0), 93);
    EXPECT_EQ(kv::jsonGetString(&parsed->root(), "plan", ""), "Grün");
    // None of the posted names and values has a space, so one found here would come from the
    // formatting.
    EXPECT_EQ(metrics.find(' '), std::string::npos) << "compact JSON";

    // The fault is registered only after the good answer was checked; the same call then has to
    // give an empty text and 82.
    ASSERT_TRUE(standin().addFault(R"({"op":"getMetrics","kind":"bad_mac"})"));
    EXPECT_EQ(kv::kessvoGetMetrics(s), "");
    EXPECT_EQ(lastError(), 82);
}

TEST_F(AccountRequestsTest, SessionThatIsNotLoggedInSendsNothing) {
    // This session is never logged in, which gives 66 in each call below, whereas a null session
    // or the handle 0 gives 64.
    kv::SdkSession* s = account("alice");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kv::requestUserdata(s), "");
    EXPECT_EQ(lastError(), 66);
    EXPECT_EQ(kv::kessvoGetMetrics(s), "");
    EXPECT_EQ(lastError(), 66);
    EXPECT_EQ(kv::kvSendEmail(kv::sessionHandle(s), "alice@example.com", "bob@example.com",
                              "Subject: x\r\n\r\n"),
              0);
    EXPECT_EQ(lastError(), 66);
    // The signature file really exists, so the refusal cannot stem from a missing file, which has
    // its own code, 60.
    writeFile(dir_.file("sig.p7s"), "sig");
    EXPECT_EQ(kv::kessvoSignedAuthRequest(s, dir_.file("sig.p7s"), ""), 0);
    EXPECT_EQ(lastError(), 66);
    EXPECT_EQ(kv::requestUserdata(nullptr), "");
    EXPECT_EQ(lastError(), 64);
    // The addresses must be acceptable here, as a bad one would give 72 before the handle is
    // looked at. An empty sender counts as acceptable.
    EXPECT_EQ(kv::kvSendEmail(0, "", "bob@example.com", "x"), 0);
    EXPECT_EQ(lastError(), 64);
    std::string requests;
    ASSERT_TRUE(standin().admin("GET", "requests", "", &requests));
    EXPECT_EQ(requests, "[]");
}

TEST_F(AccountRequestsTest, MailGoesOutWithItsMimePartAndItsSignature) {
    kv::SdkSession* s = loggedIn("alice");
    ASSERT_NE(s, nullptr);
    // The text mixes characters of two, three and four UTF-8 bytes, and the outbox must return it
    // unchanged.
    const std::string mime =
        "From: alice@example.com\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n\r\n"
        "Grüße aus 日本 😀\r\n";
    kv::setLastError(4711);
    ASSERT_EQ(kv::kvSendEmail(kv::sessionHandle(s), "alice@example.com",
                              "bob@example.com; carol@example.com", mime),
              1)
        << lastError() << " " << kv::currentThreadState().lastErrorText;
    EXPECT_EQ(lastError(), 0);
    ASSERT_EQ(kv::kvSendEmail(kv::sessionHandle(s), "", "bob@example.com", mime), 1)
        << "an empty sender passes";

    rt::JsonDocumentPtr outbox = adminList("outbox");
    // Both mails are expected in the order they were sent: the one with a sender first, the one
    // without second.
    ASSERT_TRUE(outbox && outbox->root().size() == 2);
    const rt::JsonValue* first = outbox->root().element(0);
    EXPECT_EQ(kv::jsonGetString(first, "from", ""), "alice@example.com");
    EXPECT_EQ(kv::jsonGetString(first, "mime", ""), mime);
    const rt::JsonValue* to = kv::jsonGetMember(first, "to", rt::kJsonArray);
    ASSERT_TRUE(to && to->size() == 2);
    EXPECT_EQ(to->element(0)->stringValue(), "bob@example.com");
    EXPECT_EQ(to->element(1)->stringValue(), "carol@example.com");
    // The fallback "x" tells a sender that was sent empty from one that is absent.
    EXPECT_EQ(kv::jsonGetString(outbox->root().element(1), "from", "x"), "");
}

// The addresses are checked before the handle: a bad one gives 72 with a live session, with 0,
// with a released handle and with a value never handed out.
TEST_F(AccountRequestsTest, InvalidAddressesAreRefusedBeforeAnythingIsSent) {
    kv::SdkSession* s = loggedIn("alice");
    ASSERT_NE(s, nullptr);
    kv::SdkSession* gone = account("bob");
    ASSERT_NE(gone, nullptr);
    // The handle is read while the session still lives, because the pointer must not be used after
    // release().
    const int64_t released = kv::sessionHandle(gone);
    ASSERT_NE(released, 0);
    release(gone);
    struct Case {
        const char* from;
        const char* to;
    };
    // The first five cases have a bad sender, the last four a bad recipient. In three of those
    // four a good address stands beside the bad one, so one bad entry refuses the whole mail.
    const Case cases[] = {
        {"alice", "bob@example.com"},
        {"alice@", "bob@example.com"},
        {"Grüße €", "bob@example.com"},
        {"алиса@", "bob@example.com"},
        {"\xFF\xFE@example.com", "bob@example.com"},
        {"alice@example.com", "bob@example.com, not-an-address"},
        {"alice@example.com", "bob@exa mple@com"},
        {"alice@example.com", "李@; bob@example.com"},
        {"alice@example.com", "bob@example.com;\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 😀"},
    };
    for (const int64_t handle : {kv::sessionHandle(s), int64_t(0), released, int64_t(0x1234567)}) {
        for (const Case& c : cases) {
            // Reset before each of the 36 calls (4 handles, 9 cases), so that a 72 left by the
            // call before cannot pass for this one's.
            kv::setLastError(0);
            EXPECT_EQ(kv::kvSendEmail(handle, c.from, c.to, "Subject: x\r\n\r\nx\r\n"), 0)
                << handle << " " << c.from << " / " << c.to;
            EXPECT_EQ(lastError(), 72) << handle << " " << c.from << " / " << c.to;
        }
    }
    // Good addresses reach the handle check.
    kv::setLastError(0);
    // The released handle gave 72 with bad addresses and gives 77 with good ones, which shows the
    // order of the two checks.
    EXPECT_EQ(kv::kvSendEmail(released, "alice@example.com", "bob@example.com", "x"), 0);
    EXPECT_EQ(lastError(), 77);
    // Counted by operation, since the login of alice has sent requests of its own.
    EXPECT_EQ(standin().requestCount("sendEmail"), 0);
    // Both separators split, blanks around an address are dropped, and the empty pieces from ",,"
    // and the final ";" yield no entry.
    EXPECT_EQ(kv::recipientAddressList(" a@x.de ;b@y.de,,c@z.de;"),
              (std::vector<std::string>{"a@x.de", "b@y.de", "c@z.de"}));
}

TEST_F(AccountRequestsTest, SignedAuthenticationCarriesBothFilesAndTheExtension) {
    kv::SdkSession* s = account("bob");
    ASSERT_NE(s, nullptr);
    kv::setSessionProgressCallbacks(s, ProgressLog::record());
    ASSERT_EQ(kv::kessvoLogin(s), 1);  // the login's begin gives the display's context
    std::string signature;
    // As 7 and 256 share no factor, the first 256 bytes take every byte value once, zero included;
    // a signature cut at a zero byte or treated as text would show up.
    for (int i = 0; i < 300; ++i) signature += static_cast<char>(i * 7);
    const std::string data = "invoice 4711\n\x01\x02\xFF";
    writeFile(dir_.file("digest.sig.p7s"), signature);
    writeFile(dir_.file("invoice.pdf"), data);
    writeFile(dir_.file("empty.sig"), "");

    // Drops what the login reported, leaving only the progress of the request.
    ProgressLog::reset();
    ASSERT_EQ(kv::kessvoSignedAuthRequest(s, dir_.file("digest.sig.p7s"), dir_.file("invoice.pdf")),
              1)
        << lastError();
    EXPECT_EQ(ProgressLog::texts, (std::vector<std::u16string>{u"start signed authentication..."}));
    EXPECT_EQ(ProgressLog::percents, (std::vector<int64_t>{50}));
    EXPECT_EQ(ProgressLog::ends, 0);
    // Runs after the progress checks because it may report progress too. An empty data path means
    // no signed file, while an empty signature path is refused with 60.
    ASSERT_EQ(kv::kessvoSignedAuthRequest(s, dir_.file("empty.sig"), ""), 1) << lastError();

    rt::JsonDocumentPtr sent = adminList("signedauth");
    ASSERT_TRUE(sent && sent->root().size() == 2);
    const rt::JsonValue* full = sent->root().element(0);
    EXPECT_EQ(kv::jsonGetString(full, "signature", ""), kv::base64Encode(signature));
    EXPECT_EQ(kv::jsonGetString(full, "signedFile", ""), kv::base64Encode(data));
    // "digest.sig.p7s" has two dots; only the part after the last one is sent.
    EXPECT_EQ(kv::jsonGetString(full, "signatureExt", ""), "p7s");
    EXPECT_EQ(kv::jsonGetString(full, "account", ""), "bob");
    const rt::JsonValue* bare = sent->root().element(1);
    EXPECT_EQ(kv::jsonGetString(bare, "signature", "x"), "") << "an empty file is no error";
    EXPECT_EQ(kv::jsonGetString(bare, "signedFile", "x"), "");
    EXPECT_EQ(kv::jsonGetString(bare, "signatureExt", ""), "sig");
}

TEST_F(AccountRequestsTest, MissingFilesGive60BeforeAnyProgressOrRequest) {
    kv::SdkSession* s = loggedIn("bob");
    ASSERT_NE(s, nullptr);
    kv::setSessionProgressCallbacks(s, ProgressLog::record());
    writeFile(dir_.file("sig.p7s"), "signature");
    // A folder with a fitting name exists but is no readable file, so a mere check for existence
    // would not be enough.
    ASSERT_EQ(::mkdir(dir_.file("folder.p7s").c_str(), 0700), 0);
    ProgressLog::reset();
    // The first three cases fail on the signature; the last two have a good signature and fail on
    // the data file.
    const std::pair<std::string, std::string> cases[] = {
        {dir_.file("missing.p7s"), ""},
        {dir_.file("folder.p7s"), ""},
        {"", ""},
        {dir_.file("sig.p7s"), dir_.file("missing.pdf")},
        {dir_.file("sig.p7s"), dir_.file("folder.p7s")},
    };
    for (const auto& [signature, data] : cases) {
        kv::setLastError(0);
        EXPECT_EQ(kv::kessvoSignedAuthRequest(s, signature, data), 0) << signature << data;
        EXPECT_EQ(lastError(), 60) << signature << " " << data;
    }
    // An empty log shows that the files are checked before the first progress text, not merely
    // before sending.
    EXPECT_TRUE(ProgressLog::texts.empty());
    EXPECT_EQ(standin().requestCount("signedauthentication"), 0);
}

TEST(SignatureExtension, IsTheTextAfterTheLastDotOfTheName) {
    // The exceptions matter most: a name that only begins with a dot, an extension containing a
    // blank and a dot in a folder name all give an empty text. Upper case is kept, and a path
    // without a folder works.
    const std::pair<const char*, const char*> cases[] = {
        {"/x/digest.p7s", "p7s"}, {"/x/a.b.sig", "sig"}, {"/x/noext", ""},
        {"/x/.hidden", ""},       {"/x/name. p7s", ""},  {"/x.d/noext", ""},
        {"name.P7S", "P7S"},      {"/x/trailing.", ""},  {"/x/a.p 7", ""},
    };
    for (const auto& [path, extension] : cases)
        EXPECT_EQ(kv::signatureExtension(path), extension) << path;
}

}  // namespace
}  // namespace kvtest
