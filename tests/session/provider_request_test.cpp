// Provider requests and the encrypted envelope: error mapping, lookup hosts, log redaction, and
// every operation shape against the stand-in provider over TLS on loopback.
#include "session/provider_request.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <map>
#include <set>
#include <string>

#include "crypto/hashes.h"
#include "crypto/public_key.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/json_access.h"
#include "standin_fixture.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces because inside
// them it would name another variable than the C library's; writeZip passes it on to its child
// process.
extern char** environ;

namespace kvtest {
namespace {

using kv::lastError;

TEST(ProviderRequest, CurlResultsMapToConnectionTlsAndProtocolCodes) {
    // Keys are libcurl result codes. Failed name lookup, refused connection and timeout (6, 7, 28)
    // give 58, and handshake and certificate failures such as 35 and 60 give 52. Everything else
    // becomes 59, even 0, where curl itself saw no error, and 77, although that one concerns the
    // CA file.
    const std::map<int64_t, int64_t> table = {
        {5, 58},  {6, 58},  {7, 58}, {28, 58}, {35, 52}, {51, 52}, {58, 52}, {59, 52},
        {60, 52}, {83, 52}, {0, 59}, {1, 59},  {52, 59}, {56, 59}, {77, 59}, {-1, 59}};
    for (const auto& [curl, code] : table) EXPECT_EQ(kv::curlErrorToSdkError(curl), code) << curl;
}

TEST(ProviderRequest, LogCopiesOfRequestsHideSecretMembers) {
    // The secrets sit at the top level, in a nested object and in an object inside an array, so
    // the redaction must go through the whole tree.
    const std::string redacted = kv::redactJsonForLog(
        R"({"username":"alice","password":"pw1","nested":{"sessionKey":"K","list":[{"PrivateKey":"P"}]},"messageKey":"M","unlockCode":"U"})");
    // The one-letter values are searched with their quotes, since a bare K would also match inside
    // the name sessionKey, which may stay.
    for (const char* secret : {"pw1", "\"K\"", "\"P\"", "\"M\"", "\"U\""})
        EXPECT_EQ(redacted.find(secret), std::string::npos) << secret << " in " << redacted;
    EXPECT_NE(redacted.find("\"username\":\"alice\""), std::string::npos);
    EXPECT_NE(redacted.find("\"password\":\"***\""), std::string::npos);
    const std::string plain = R"({"op":"getuserdata"})";
    EXPECT_EQ(kv::redactJsonForLog(plain), plain) << "texts without secrets stay as they are";
    // A text that is not JSON cannot be redacted member by member, so the mention of a secret name
    // replaces all of it.
    EXPECT_EQ(kv::redactJsonForLog("password=abc"), "***") << "unreadable text naming a secret";
}

// Member names count as the reader decodes them: escapes and letter case hide no secret.
TEST(ProviderRequest, LogCopiesJudgeDecodedMemberNames) {
    const struct {
        const char* json;
        const char* secret;  // must not appear in the copy
    } cases[] = {
        {R"({"pass\u0077ord":"hunter2"})", "hunter2"},
        {R"({"\u0070\u0061\u0073\u0073\u0077\u006f\u0072\u0064":"hunter2"})", "hunter2"},
        {R"({"session\u004Bey":"K-123"})", "K-123"},
        {R"({"a":[{"PRIVATE\u004BEY":"P-456"}]})", "P-456"},
        {R"({"unlock\/code":"x","unlock\u0043ode":"U-789"})", "U-789"},
        {R"({"pass\u0077ord":"hunter2")", "hunter2"},  // not JSON, with an escape
    };
    for (const auto& c : cases) {
        const std::string redacted = kv::redactJsonForLog(c.json);
        EXPECT_EQ(redacted.find(c.secret), std::string::npos) << c.json << " -> " << redacted;
    }
    // Here the escape is in a value and no name is secret. The text comes back as it was, with the
    // escape not decoded.
    const std::string escapedPlain = R"({"op":"get\u0075serdata"})";
    EXPECT_EQ(kv::redactJsonForLog(escapedPlain), escapedPlain);
}

TEST(ProviderRequest, LookupHostsAreChosenEvenlyAndOnlyLoopbackOverridesInDevelopment) {
    ::setenv("KV_PLSHOSTS", "127.0.0.2:4431,evil.example.com:1,[::1]:4432", 1);
    // The override is already in the environment here, so seeing just the three built-in hosts
    // shows that it is ignored with these settings.
    kv::setLibraryGlobalsForTesting("7", 2, 0);
    std::map<std::string, int> seen;
    // Each of three hosts is expected 1000 times in 3000 draws. The standard deviation is about
    // 26, so the limits of 850 and 1150 lie more than five deviations away and chance hardly ever
    // fails the test.
    for (int i = 0; i < 3000; ++i) ++seen[kv::getProviderLookupUrl()];
    // The size is checked before the loop, because reading seen[...] for a missing host would
    // insert it.
    ASSERT_EQ(seen.size(), 3u);
    for (const char* host : {"pls1", "pls2", "pls3"}) {
        const int n = seen[std::string("https://") + host + ".kessvo.net/"];
        EXPECT_GT(n, 850) << host;
        EXPECT_LT(n, 1150) << host;
    }
    // With these settings the override counts, but the entry that is not a loopback address must
    // be left out.
    kv::setLibraryGlobalsForTesting("6", 1, 0);
    std::set<std::string> development;
    // With two hosts drawn evenly, the chance that 200 draws miss one of them is negligible.
    for (int i = 0; i < 200; ++i) development.insert(kv::getProviderLookupUrl());
    EXPECT_EQ(development,
              (std::set<std::string>{"https://127.0.0.2:4431/", "https://[::1]:4432/"}));
    ::unsetenv("KV_PLSHOSTS");
}

TEST_F(StandinSessionTest, LookupAddressesOfTheStandInServeAsDevelopmentHosts) {
    ::setenv("KV_PLSHOSTS", standin().lookupHosts().c_str(), 1);
    std::set<std::string> urls;
    for (int i = 0; i < 200; ++i) urls.insert(kv::getProviderLookupUrl());
    ::unsetenv("KV_PLSHOSTS");
    // Compared as sets, since neither order nor repeats matter. The range takes its two ends from
    // two calls, so lookupUrls() must return a reference to the same container.
    EXPECT_EQ(urls,
              std::set<std::string>(standin().lookupUrls().begin(), standin().lookupUrls().end()));
}

// Fixture for getEncodedResponse, which can encrypt the request, the answer, both or neither. The
// two flags behind the operation name choose this, first for the request and then for the answer;
// the last two arguments are the path of an upload and a MIME text.
class EnvelopeTest : public StandinSessionTest {
  protected:
    rt::JsonDocumentPtr plainRequest(kv::SdkSession* s, const std::string& op, int decrypt) {
        // An unencrypted request carries its operation inside the JSON text, so the separate
        // operation argument stays empty. Encrypted requests below do it the other way round.
        return kv::getEncodedResponse(s, R"({"op":")" + op + R"("})", "", 0, decrypt, "", "");
    }
};

TEST_F(EnvelopeTest, PlainRequestWithEncryptedAnswer) {
    kv::SdkSession* s = loggedIn("alice");
    ASSERT_NE(s, nullptr) << lastError();
    // Any value but 0, to show that a successful request resets the last error.
    kv::setLastError(5);
    rt::JsonDocumentPtr data = plainRequest(s, "getuserdata", 1);
    ASSERT_TRUE(data) << lastError();
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(kv::jsonGetString(&data->root(), "userName", ""), "alice");
    EXPECT_EQ(kv::jsonGetString(&data->root(), "mainEmail", ""), "alice@example.com");
}

TEST_F(EnvelopeTest, EncryptedRequestWithMimeFieldAndPlainAnswer) {
    kv::SdkSession* s = loggedIn("alice");
    ASSERT_NE(s, nullptr);
    // The text has CRLF line ends and UTF-8 bytes, which a careless transfer would change. The
    // literal is split because a hex escape takes as many digits as follow: "\x9Fe" would be read
    // as one number.
    const std::string mime =
        "Subject: hi\r\n\r\nGr\xC3\xBC\xC3\x9F"
        "e\r\n";
    int64_t error = 0;
    // The hash of the MIME text travels inside the encrypted data, while the text itself goes as a
    // field of its own; this ties the two together.
    const std::string mimeSig = kv::HashOfString(mime, "sha-256", &error, kv::kFormatHex);
    const std::string data =
        R"({"from":"alice@example.com","to":["bob@example.com"],"mimeSig":")" + mimeSig + "\"}";
    rt::JsonDocumentPtr answer = kv::getEncodedResponse(s, data, "sendEmail", 1, 0, "", mime);
    ASSERT_TRUE(answer) << lastError() << " " << kv::currentThreadState().lastErrorText;
    std::string requests;
    ASSERT_TRUE(standin().admin("GET", "requests?op=sendEmail", "", &requests));
    // The request must carry the MIME part and no file part, as no upload path was given.
    EXPECT_NE(requests.find("\"mime\""), std::string::npos);
    EXPECT_EQ(requests.find("\"file\""), std::string::npos);
    std::string outbox;
    ASSERT_TRUE(standin().admin("GET", "outbox", "", &outbox));
    rt::JsonDocumentPtr sent = rt::jsonParse(outbox);
    ASSERT_TRUE(sent && sent->root().size() == 1) << outbox;
    EXPECT_EQ(kv::jsonGetString(sent->root().element(0), "mime", ""), mime) << "sent unchanged";

    // The same shape with neither MIME text nor file.
    const std::string auth = R"({"signature":"AAEC","signedFile":"","signatureExt":"p7s"})";
    EXPECT_TRUE(kv::getEncodedResponse(s, auth, "signedauthentication", 1, 0, "", ""))
        << lastError();
}

TEST_F(EnvelopeTest, PlainAnswerWithTheMacOverItsOwnMember) {
    kv::SdkSession* s = loggedIn("alice");
    ASSERT_NE(s, nullptr);
    // With a flag of 0 the answer is handed over unchecked, so the caller has to call verifyMac
    // and name the member that the MAC covers.
    rt::JsonDocumentPtr answer = plainRequest(s, "requestIdentity", 0);
    ASSERT_TRUE(answer) << lastError();
    EXPECT_EQ(kv::verifyMac(s, answer->root(), "identityFile"), 1);
    EXPECT_EQ(kv::verifyMac(s, answer->root(), "iv"), 0) << "the MAC covers the named member";
    EXPECT_EQ(lastError(), 82);

    // The forged answer still arrives as a document; nothing but verifyMac notices it.
    ASSERT_TRUE(standin().addFault(R"({"op":"requestIdentity","kind":"bad_mac"})"));
    answer = plainRequest(s, "requestIdentity", 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(kv::verifyMac(s, answer->root(), "identityFile"), 0);
    EXPECT_EQ(lastError(), 82);
}

// Writes a zip archive with one member through Debian's Python (no zip code of our own here).
bool writeZip(const std::string& path, const std::string& member, const std::string& text) {
    // Path, member name and text are passed as arguments and not pasted into the script, so they
    // need no quoting.
    const std::string script =
        "import sys,zipfile\n"
        "with zipfile.ZipFile(sys.argv[1],'w') as z: z.writestr(sys.argv[2], sys.argv[3])\n";
    std::vector<std::string> args = {"/usr/bin/python3", "-c", script, path, member, text};
    // posix_spawn wants changeable strings and a null pointer at the end. The pointers lead into
    // args, which must stay untouched until the call has returned.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The result is an error number and not -1, so any value but 0 means that no child was started
    // and there is nothing to wait for.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // True only if the child ended by itself with status 0; one killed by a signal counts as a
    // failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// newTransaction (encrypted request with a file part, plain answer) registers a message key;
// requestKey (encrypted both ways) brings it back sealed to a one-time key.
TEST_F(EnvelopeTest, EncryptedRequestWithFileAndEncryptedBothWays) {
    TempDir dir;
    kv::SdkSession* s = loggedIn("alice");
    ASSERT_NE(s, nullptr);
    int64_t error = 0;
    // 256 bits give 64 hex digits. The container hash is random too, as no real container is
    // needed here; it just has to be the same value again in the key request.
    const std::string messageKey = kv::GenerateRandomHEX(256, &error);
    const std::string containerHash = kv::GenerateRandomHEX(256, &error);
    const std::string ownKey = kv::Generate25519Key(&error, kv::kFormat25519);
    const std::string clearingKey = kv::globalClearingKey();
    // Both values are joined without a separator and sealed with the sender's key for the clearing
    // key.
    const std::string keyAndHash = kv::Curve25519Encrypt(messageKey + containerHash, ownKey,
                                                         clearingKey, &error, kv::kFormat25519);
    ASSERT_EQ(error, 0);

    ASSERT_TRUE(writeZip(dir.file("upload.zip"), "f1-hello.txt", "hello"));
    // The 128 bits match the block size of AES. The same value goes into the request data below,
    // since it is needed to decrypt the upload.
    const std::string iv = kv::GenerateRandomHEX(128, &error);
    kv::EncryptFile("cbc-aes-256", dir.file("upload.zip"), s->sessionKey, dir.file("upload.enc"),
                    &error, iv);
    ASSERT_EQ(error, 0);
    // The hash is taken over the zip before encryption, not over the file that is sent.
    const std::string zipHash =
        kv::HashOfFile(dir.file("upload.zip"), "sha-256", &error, kv::kFormatHex);
    // Adding the session key to the hash means that only a holder of that key can form the
    // signature.
    const std::string sig =
        kv::HashOfString(zipHash + ":" + s->sessionKey.str(), "sha-256", &error, kv::kFormatHex);
    // The zip member f1-hello.txt is the file key f1, a dash and the display name. Inside "files",
    // iv and sig stand beside f1 and not within it.
    const std::string data =
        R"({"recipientAddress":"alice@example.com","subject":"s","keyAndHash":")" + keyAndHash +
        R"(","days":0,"commAddress":"","clearingKeyId":"6","files":{"f1":{"displayName":"hello.txt","meta":[]},"iv":")" +
        iv + R"(","sig":")" + sig + "\"}}";
    rt::JsonDocumentPtr answer =
        kv::getEncodedResponse(s, data, "newTransaction", 1, 0, dir.file("upload.enc"), "");
    ASSERT_TRUE(answer) << lastError() << " " << kv::currentThreadState().lastErrorText;
    const rt::JsonValue* tids = answer->root().member("tids");
    // One recipient gives one transaction id.
    ASSERT_TRUE(tids && tids->isArray() && tids->size() == 1);
    std::string requests;
    ASSERT_TRUE(standin().admin("GET", "requests?op=newTransaction", "", &requests));
    EXPECT_NE(requests.find("\"file\""), std::string::npos);

    // A fresh key for this one request. The container hash sealed with it is the proof that goes
    // along as cKeyAndHash.
    const std::string opener = kv::Generate25519Key(&error, kv::kFormat25519);
    const std::string proof =
        kv::Curve25519Encrypt(containerHash, opener, clearingKey, &error, kv::kFormat25519);
    // The recipient is named by the first 4 hex digits of the address's SHA-256, not by the
    // address.
    const std::string recipientHash =
        kv::HashOfString("alice@example.com", "sha-256", &error, kv::kFormatHex).substr(0, 4);
    const std::string keyRequest = R"({"clearingKeyId":"6","recipientsHash":[")" + recipientHash +
                                   R"("],"cKeyAndHash":")" + proof + R"(","protocol":""})";
    rt::JsonDocumentPtr key = kv::getEncodedResponse(s, keyRequest, "requestKey", 1, 1, "", "");
    ASSERT_TRUE(key) << lastError() << " " << kv::currentThreadState().lastErrorText;
    EXPECT_EQ(kv::jsonGetString(&key->root(), "tid", ""), tids->element(0)->stringValue());
    const std::string sealed = kv::jsonGetString(&key->root(), "messageKey", "");
    // Opening the answer needs the one-time key and the proof that was sent. The result must be
    // the very key registered by newTransaction, which closes the circle between the two
    // operations.
    EXPECT_EQ(kv::Curve25519Decrypt(sealed, opener, &error, proof, kv::kFormat25519), messageKey);
}

TEST_F(EnvelopeTest, WrongAnswerMacGivesEightyTwoUnlessTheAnswerIsTakenPlain) {
    kv::SdkSession* s = loggedIn("alice");
    ASSERT_NE(s, nullptr);
    // A changed digit and a changed letter case must both be refused, so the comparison is exact.
    for (const char* mode : {"digit", "case"}) {
        ASSERT_TRUE(standin().addFault(
            std::string(R"({"op":"getuserdata","kind":"bad_mac","mode":")") + mode + "\"}"));
        EXPECT_FALSE(plainRequest(s, "getuserdata", 1)) << mode;
        EXPECT_EQ(lastError(), 82) << mode;
    }
    // The same fault again, but now the answer is taken as it comes: no MAC check, no error, and
    // the content still sealed in encData. The caller must not treat such an answer as verified.
    ASSERT_TRUE(standin().addFault(R"({"op":"getuserdata","kind":"bad_mac"})"));
    rt::JsonDocumentPtr unchecked = plainRequest(s, "getuserdata", 0);
    ASSERT_TRUE(unchecked);
    EXPECT_EQ(lastError(), 0);
    EXPECT_TRUE(unchecked->root().member("encData"));
}

TEST_F(EnvelopeTest, RateLimitIsWaitedOutTenTimesButNotEleven) {
    TempDir dir;
    kv::SdkSession* s = loggedIn("alice");
    ASSERT_NE(s, nullptr);
    kv::SetLogFilePath(dir.file("log.txt"));
    kv::SetLogLevel(5);
    // Ten refusals and then the answer make 11 requests.
    ASSERT_TRUE(standin().addFault(R"({"op":"getuserdata","kind":"rate_limit","count":10})"));
    EXPECT_TRUE(plainRequest(s, "getuserdata", 1)) << lastError();
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(standin().requestCount("getuserdata"), 11);
    // Resets the request log, so the second count starts from zero.
    ASSERT_TRUE(standin().admin("POST", "clear"));
    // The eleventh request is now refused as well, and the call gives up with 15. The count is 11
    // in both runs, so only the result tells them apart.
    ASSERT_TRUE(standin().addFault(R"({"op":"getuserdata","kind":"rate_limit","count":11})"));
    EXPECT_FALSE(plainRequest(s, "getuserdata", 1));
    EXPECT_EQ(lastError(), 15);
    EXPECT_EQ(standin().requestCount("getuserdata"), 11);
    kv::SetLogLevel(0);
    kv::SetLogFilePath("");
    const std::string log = readFile(dir.file("log.txt"));
    // The log counts one second for each of the ten refusals.
    EXPECT_NE(log.find("Posted transaction after waiting 10 seconds due to rate limit."),
              std::string::npos);
    EXPECT_NE(log.find("Hit the rate limit 10 times. Giving up."), std::string::npos);
}

TEST_F(EnvelopeTest, FailedAnswersAndTransfersSetTheirCodes) {
    kv::SdkSession* s = loggedIn("alice");
    ASSERT_NE(s, nullptr);
    struct Case {
        const char* fault;
        int64_t code;
        const char* text;
    };
    // Only a number other than 0 is passed on as the code. Null, 0 and the text "12" all become
    // 99, while the description is kept in every case that has one.
    const Case cases[] = {
        {R"({"op":"getMetrics","kind":"error","code":null})", 99, ""},
        {R"({"op":"getMetrics","kind":"error","code":0,"desc":"zero"})", 99, "zero"},
        {R"({"op":"getMetrics","kind":"error","code":"12","desc":"text code"})", 99, "text code"},
        {R"({"op":"getMetrics","kind":"error","code":77,"desc":"no"})", 77, "no"},
        {R"({"op":"getMetrics","kind":"garbage"})", 59, ""},
        {R"({"op":"getMetrics","kind":"empty"})", 59, ""},
        {R"({"op":"getMetrics","kind":"drop","count":-1})", 59, ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(standin().clearFaults());
        ASSERT_TRUE(standin().addFault(c.fault));
        // The text is not expected to be left over from an earlier case, so it is emptied before
        // each request.
        kv::currentThreadState().lastErrorText = "";
        EXPECT_FALSE(plainRequest(s, "getMetrics", 1)) << c.fault;
        EXPECT_EQ(lastError(), c.code) << c.fault;
        EXPECT_EQ(kv::currentThreadState().lastErrorText, c.text) << c.fault;
    }
    ASSERT_TRUE(standin().clearFaults());

    // The CA file is exchanged under a session that is already logged in. After it is put back the
    // same session works again, so a failed transfer does not end the login.
    kv::setCurlCaCertsFile(foreignCaFile());
    EXPECT_FALSE(plainRequest(s, "getMetrics", 1));
    EXPECT_EQ(lastError(), 52);
    kv::setCurlCaCertsFile(standin().caFile());
    EXPECT_TRUE(plainRequest(s, "getMetrics", 1)) << lastError();

    // Changes the address directly in the session, without setSessionProvider, so the login and
    // its key stay in place; the old address is put back afterwards.
    const std::string url = s->providerURL;
    s->providerURL = "https://127.0.0.1:" + std::to_string(closedPort());
    EXPECT_FALSE(plainRequest(s, "getMetrics", 1));
    EXPECT_EQ(lastError(), 58);
    s->providerURL = url;

    EXPECT_FALSE(kv::getEncodedResponse(nullptr, "{}", "", 0, 0, "", ""));
    EXPECT_EQ(lastError(), 64);
    EXPECT_FALSE(kv::getEncodedResponse(s, "{}", "x", 1, 0, "/no/such/upload", ""));
    EXPECT_EQ(lastError(), 69) << "an upload that cannot be read never leaves";
}

}  // namespace
}  // namespace kvtest
