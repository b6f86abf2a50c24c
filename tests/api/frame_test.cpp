// The export frame through the real library: the 57 names, text encodings, the per-thread error
// code and result text, handle checks, and the exports that need no provider.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "api/library_fixture.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

// Compared whole, so a new release has to change it here, in the two UTF-16 literals of the tests
// below that read the version, and in the length of 18 if that moves.
constexpr const char* kVersion = "3.12.1-3471.x86_64";
// SHA-256 of the bytes C3 BC ("ü" in UTF-8), of "" and of "abc".
constexpr const char* kShaUUmlaut =
    "607474CA475A9724D7360ABA71A56D5DF77E61350E3F724CFA1F46E857E2D85F";
constexpr const char* kShaEmpty =
    "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
// The digests are compared as exact strings, so the upper-case hex digits are part of what the
// library has to return.
constexpr const char* kShaAbc = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

class FrameTest : public LibraryTest {};

TEST_F(FrameTest, EveryExportIsFoundByItsName) {
    int count = 0;
// KESSVO_EXPORTS applies the macro it is given to each name in its list, so this expands to one
// ++count per export. A name added to the list makes the 57 below wrong until it is raised.
#define KV_COUNT(name) ++count;
    KESSVO_EXPORTS(KV_COUNT)
#undef KV_COUNT
    EXPECT_EQ(count, 57);
    // The count comes from the header's list alone and would still be 57 with a library that lacks
    // a symbol. This loop reports the names that were not found, one failure each.
    for (const std::string& name : kessvo().missing) ADD_FAILURE() << "not exported: " << name;
}

// The first read takes the result as UTF-16 without choosing a mode, so the test relies on
// starting in UTF-16.
TEST_F(FrameTest, VersionIsEighteenCharactersInEitherEncoding) {
    const kessvo_char* version = lib().kessvoVersion();
    EXPECT_EQ(std::u16string(version), u"3.12.1-3471.x86_64");
    setUtf8(true);
    // The declared return type stays kessvo_char* in UTF-8 mode, although it then points at single
    // bytes. The cast is needed before any byte-wise function may read it.
    const char* bytes = reinterpret_cast<const char*>(lib().kessvoVersion());
    EXPECT_EQ(std::string(bytes), kVersion);
    EXPECT_EQ(std::strlen(bytes), 18u);
}

TEST_F(FrameTest, LastErrorIsReadAndCleared) {
    EXPECT_EQ(R(lib().kessvoGetUsername(0)), "");
    EXPECT_EQ(lastError(), 64);
    // The read just before took the 64 and reset the code, so a second read without a call in
    // between gives 0.
    EXPECT_EQ(lastError(), 0);
}

TEST_F(FrameTest, ErrorCodeSurvivesSuccessesThatDoNotClearIt) {
    const int64_t s = newSession();
    ASSERT_NE(s, 0);
    lib().kessvoGetUsername(0);                          // 64
    EXPECT_EQ(R(lib().kessvoGetConfigCheckSum(s)), "");  // success, code left alone
    // The 0 returned here comes with no code of its own: the 64 read next is still the one the
    // getter set for handle 0. The return value alone therefore cannot tell this outcome from a
    // refused handle.
    EXPECT_EQ(lib().kessvoSetAppData(s, T("app"), T("1.0")), 0);
    EXPECT_EQ(lastError(), 64);
    lib().kessvoGetUsername(0);
    // 64 bits come back as hex digits of 4 bits each, hence 16 characters.
    EXPECT_EQ(R(lib().cryptoRandom(64)).size(), 16u);  // crypto exports set 0 on success
    EXPECT_EQ(lastError(), 0);
}

// Every export that takes a session or an operation handle, called with that handle and
// harmless other arguments; the result as text ("0", "1" or the text result).
struct HandleCase {
    // Shown by SCOPED_TRACE when a case fails; the export's name without its kessvo prefix.
    const char* name;
    bool operation;       // takes an operation handle
    // "0" for number exports and "" for text exports, apart from FreeSession, where 0 means freed
    // and a refusal is "1".
    const char* failure;  // what a refused handle returns
    // Returning text for number exports too lets one comparison with `failure` serve the whole
    // table. The handle is the one argument that varies; the lambda supplies the rest.
    std::function<std::string(LibraryTest&, int64_t)> call;
};

// The lambdas in handleCases() are not members of the fixture, so they reach its T and R helpers
// through the public t and r.
class HandleCheckTest : public LibraryTest {
  public:
    // Passing *this is what makes the static_cast<L&> in the table valid: the object behind the
    // LibraryTest reference is a HandleCheckTest. Running a case from another fixture would break
    // that.
    std::string run(const HandleCase& c, int64_t handle) { return c.call(*this, handle); }
    const kessvo_char* t(const std::string& s) { return T(s); }
    std::string r(const kessvo_char* p) { return R(p); }
};

// Builds one row per export. The other arguments have to get past any check that comes before the
// handle's, or the row would report that check's code instead of 64 or 77. Paths under
// /nonexistent and port 1 on the loopback address keep a call that did get through from doing real
// work.
std::vector<HandleCase> handleCases() {
    using L = HandleCheckTest;
    // Static, so the lambdas below can use it without capturing it.
    static const auto num = [](int64_t v) { return std::to_string(v); };
// Shorthand for the table alone, undefined again right after it, since a macro named by a single
// letter would otherwise rewrite any later identifier k.
#define k kessvo()
    std::vector<HandleCase> cases = {
        {"SetProvider", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return num(k.kessvoSetProvider(h, x.t("https://p"), x.t("1|a|b")));
         }},
        {"SetUser", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return num(k.kessvoSetUser(h, x.t("u"), x.t("p"), x.t("")));
         }},
        {"SetAppData", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return num(k.kessvoSetAppData(h, x.t("a"), x.t("1")));
         }},
        {"SetProxy", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return num(k.kessvoSetProxy(h, x.t(""), x.t(""), x.t("")));
         }},
        {"SetReplyAddress", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return num(k.kessvoSetReplyAddress(h, x.t("a@b.de")));
         }},
        {"Login", false, "0", [](auto&, int64_t h) { return num(k.kessvoLogin(h)); }},
        {"Logout", false, "0", [](auto&, int64_t h) { return num(k.kessvoLogout(h)); }},
        {"AutoLogin", false, "",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return x.r(k.kessvoAutoLogin(h, x.t("phpMenu.php"), x.t("en")));
         }},
        {"GetSession", false, "",
         [](auto& t, int64_t h) { return static_cast<L&>(t).r(k.kessvoGetSession(h)); }},
        {"FreeSession", false, "1", [](auto&, int64_t h) { return num(k.kessvoFreeSession(h)); }},
        {"GetUsername", false, "",
         [](auto& t, int64_t h) { return static_cast<L&>(t).r(k.kessvoGetUsername(h)); }},
        {"GetRealUsername", false, "",
         [](auto& t, int64_t h) { return static_cast<L&>(t).r(k.kessvoGetRealUsername(h)); }},
        {"GetUserMailaddress", false, "",
         [](auto& t, int64_t h) { return static_cast<L&>(t).r(k.kessvoGetUserMailaddress(h)); }},
        {"GetCredits", false, "0", [](auto&, int64_t h) { return num(k.kessvoGetCredits(h)); }},
        {"GetConfigCheckSum", false, "",
         [](auto& t, int64_t h) { return static_cast<L&>(t).r(k.kessvoGetConfigCheckSum(h)); }},
        {"GetUserdata", false, "",
         [](auto& t, int64_t h) { return static_cast<L&>(t).r(k.kessvoGetUserdata(h)); }},
        {"GetMetrics", false, "",
         [](auto& t, int64_t h) { return static_cast<L&>(t).r(k.kessvoGetMetrics(h)); }},
        {"RequestIdentityFile", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return num(k.kessvoRequestIdentityFile(h, x.t("/nonexistent/id"), 1, x.t("AB12")));
         }},
        {"SignedAuthRequest", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return num(k.kessvoSignedAuthRequest(h, x.t("/nonexistent/sig"), x.t("")));
         }},
        {"ComposeVelmo", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             // The empty file list does not get in the way here: the handle codes are still
             // expected with it. ComposeTarvel further down needs a list that passes its checks
             // first.
             return num(k.kessvoComposeVelmo(h, x.t("/nonexistent/o.kvc"), x.t(""), x.t("b"),
                                             x.t("a@b.de"), x.t("s"), x.t(""), x.t(""), 3));
         }},
        {"ComposeDunrix", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return num(k.kessvoComposeDunrix(h, x.t("/nonexistent/o.kvc"), x.t(""), x.t("b"),
                                              x.t("a@b.de"), x.t("s"), x.t(""), x.t(""), 3));
         }},
        {"ComposeQuillo", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return num(k.kessvoComposeQuillo(h, x.t("/nonexistent/o.kvc"), x.t(""), x.t("b"),
                                              x.t("a@b.de"), x.t("s"), x.t(""), x.t(""), 3,
                                              x.t("tok")));
         }},
        {"ComposeTarvel", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             // A list of PDFs passes the list checks, which come before the handle's.
             return num(k.kessvoComposeTarvel(h, x.t("/nonexistent/o.kvc"),
                                              x.t(R"({"/nonexistent/i.pdf":{}})"), x.t("b"),
                                              x.t("a@b.de"), x.t("s"), x.t(""), x.t(""), 3));
         }},
        {"CreateTarvelPDF", false, "0",
         [](auto& t, int64_t h) {
             // "{}" gets past the list checks. An empty text would give 64 and "[1]" would give
             // 77, as SignedInvoiceExportsFailClearly shows, and those are the same codes the
             // handle test looks for, so a bad list here could hide a missing handle check.
             auto& x = static_cast<L&>(t);
             return num(k.kessvoCreateTarvelPDF(h, x.t("{}"), x.t("/nonexistent/o.pdf"),
                                                x.t("a@b.de"), x.t("s")));
         }},
        {"ValidateTarvelPDF", false, "",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return x.r(k.kessvoValidateTarvelPDF(h, x.t("/nonexistent/i.pdf"), x.t("")));
         }},
        {"DecryptContainer", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return num(k.kessvoDecryptContainer(h, x.t("/nonexistent/c.kvc")));
         }},
        {"SendEmail", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             // Both addresses have to be well formed, because a bad one is reported as 72 before
             // the handle is looked at.
             return num(
                 k.kessvoSendEmail(h, x.t("a@b.de"), x.t("c@d.de"), x.t("Subject: x\r\n\r\nbody")));
         }},
        {"GetURL", false, "",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return x.r(k.kessvoGetURL(h, x.t("https://127.0.0.1:1/")));
         }},
        {"GetURLFile", false, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return num(k.kessvoGetURLFile(h, x.t("https://127.0.0.1:1/"), x.t("/nonexistent/f")));
         }},
        {"GetAds", false, "",
         [](auto& t, int64_t h) { return static_cast<L&>(t).r(k.kessvoGetAds(h)); }},
        {"DisplayAds", false, "0", [](auto&, int64_t h) { return num(k.kessvoDisplayAds(h)); }},
        {"Cleanup", true, "0", [](auto&, int64_t h) { return num(k.kessvoCleanup(h)); }},
        {"GetTransactionIds", true, "",
         [](auto& t, int64_t h) { return static_cast<L&>(t).r(k.kessvoGetTransactionIds(h)); }},
        {"ParseHeader", true, "",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return x.r(k.kessvoParseHeader(h, x.t("Subject")));
         }},
        {"ParseBody", true, "",
         [](auto& t, int64_t h) { return static_cast<L&>(t).r(k.kessvoParseBody(h)); }},
        {"ParseFileList", true, "",
         [](auto& t, int64_t h) { return static_cast<L&>(t).r(k.kessvoParseFileList(h)); }},
        {"ParseExtractFile", true, "0",
         [](auto& t, int64_t h) {
             auto& x = static_cast<L&>(t);
             return num(k.kessvoParseExtractFile(h, 1, x.t("/nonexistent/x")));
         }},
        {"ParseSenderAuthenticated", true, "0",
         [](auto&, int64_t h) { return num(k.kessvoParseSenderAuthenticated(h)); }},
    };
#undef k
    return cases;
}

// 0 gives 64; a released handle, a value never handed out and a handle of the other kind give
// 77; the export returns its failure value and never reaches the work.
TEST_F(HandleCheckTest, ZeroReleasedForeignAndWrongKindHandlesAreRefused) {
    // A valid session, kept for the operation exports: it exists, so a refusal there can come from
    // its kind alone.
    const int64_t live = newSession();
    ASSERT_NE(live, 0);
    // Made with the raw export because the test frees it at once. What remains is a number that
    // was a valid handle a moment ago, which is a different case from one that was not handed out.
    const int64_t released = lib().kessvoNewSession(T(""), T(""), T(""), T(""), T(""));
    ASSERT_EQ(lib().kessvoFreeSession(released), 0);
    for (const HandleCase& c : handleCases()) {
        SCOPED_TRACE(c.name);
        for (bool utf8 : {false, true}) {
            setUtf8(utf8);
            EXPECT_EQ(run(c, 0), c.failure);
            // Reading the code also clears it, so each expected code belongs to the call directly
            // above it and cannot be left over from an earlier one.
            EXPECT_EQ(lastError(), 64);
            EXPECT_EQ(run(c, released), c.failure);
            EXPECT_EQ(lastError(), 77);
            EXPECT_EQ(run(c, 0x1234567), c.failure);
            EXPECT_EQ(lastError(), 77);
            if (c.operation) {
                EXPECT_EQ(run(c, live), c.failure);
                EXPECT_EQ(lastError(), 77);
            }
        }
    }
}

// Mail hand-over checks its addresses before its handle: a bad sender or recipient gives 72
// whatever the handle, in either encoding.
TEST_F(HandleCheckTest, SendEmailNamesABadAddressBeforeABadHandle) {
    const int64_t released = lib().kessvoNewSession(T(""), T(""), T(""), T(""), T(""));
    ASSERT_EQ(lib().kessvoFreeSession(released), 0);
    // Two bad senders with a good recipient, then two recipient lists whose second entry is bad,
    // one after a comma and one after a semicolon. A check that stopped at the first recipient
    // would let the last two through.
    const std::pair<const char*, const char*> addresses[] = {
        {"not an address", "c@d.de"},
        {"Grüße €", "c@d.de"},
        {"a@b.de", "c@d.de, bad@"},
        {"a@b.de", "c@d.de; почта 李 😀"},
    };
    for (bool utf8 : {false, true}) {
        setUtf8(utf8);
        // On their own these handles would give 64, 77 and 77, so 72 for all of them shows that
        // the addresses are judged first. With two encodings and four pairs that makes 24 calls.
        for (const int64_t handle : {int64_t(0), released, int64_t(0x1234567)}) {
            for (const auto& [from, to] : addresses) {
                SCOPED_TRACE(std::string(from) + " / " + to + " / " + std::to_string(handle));
                EXPECT_EQ(lib().kessvoSendEmail(handle, T(from), T(to), T("Subject: x\r\n\r\n")),
                          0);
                EXPECT_EQ(lastError(), 72);
            }
        }
    }
}

TEST_F(FrameTest, ThreadsKeepTheirOwnErrorCodesAndResultTexts) {
    // The pointer is kept and its text is not copied, so the comparison further down reads the
    // library's own buffer after the other thread has produced results.
    const char16_t* mine = lib().kessvoVersion();
    // The two promises fix the order: the other thread makes its calls and signals, this thread
    // checks its own state and makes calls that would disturb shared state, and then the other
    // thread reads what it kept. Without them the calls might not overlap and the test would prove
    // nothing.
    std::promise<void> firstDone;
    std::promise<void> mayEnd;
    std::string otherText;
    int64_t otherError = -1;
    int64_t otherErrorAfter = -1;
    std::thread other([&] {
        otherError = kessvo().kessvoLastError();  // a new thread starts at 0
        // Held as a pointer across the wait, so that a buffer shared between threads would show
        // the main thread's later digest here.
        const kessvo_char* digest = kessvo().cryptoHashOfString(u"sha-256", u"abc");
        kessvo().kessvoCleanup(0);  // 64 on this thread only
        firstDone.set_value();
        mayEnd.get_future().wait();
        otherText = rt::utf16ToUtf8(digest);  // untouched by the main thread's calls
        otherErrorAfter = kessvo().kessvoLastError();
    });
    firstDone.get_future().wait();
    EXPECT_EQ(std::u16string(mine), u"3.12.1-3471.x86_64");  // not overwritten by the other thread
    EXPECT_EQ(lastError(), 0);                               // the other thread's 64 is its own
    EXPECT_EQ(R(lib().kessvoGetUsername(0)), "");
    // A successful hash sets this thread's code to 0. If the code were shared, that would wipe out
    // the 64 the other thread expects to read after the wait.
    EXPECT_EQ(R(lib().cryptoHashOfString(u"sha-256", u"")), kShaEmpty);
    mayEnd.set_value();
    // The values written by the other thread are read after the join, which makes the plain
    // variables free of a data race.
    other.join();
    EXPECT_EQ(otherError, 0);
    EXPECT_EQ(otherText, kShaAbc);
    EXPECT_EQ(otherErrorAfter, 64);
}

TEST_F(FrameTest, ManyThreadsCallAtOnce) {
    std::vector<std::thread> threads;
    // One counter per thread, so the workers need no lock. The counters are read after all threads
    // have been joined.
    std::vector<int> mismatches(8, 0);
    for (size_t i = 0; i < mismatches.size(); ++i) {
        threads.emplace_back([&, i] {
            // Each thread hashes its own text, "thread 0" to "thread 7", so a digest that came
            // from another thread's call differs from `first`.
            const std::u16string input = u"thread " + rt::utf8ToUtf16(std::to_string(i));
            // Copied into a string at once, so later results on this thread cannot change the
            // reference value.
            const std::u16string first = kessvo().cryptoHashOfString(u"sha-256", input.c_str());
            for (int n = 0; n < 200; ++n) {
                // In the 100 odd rounds the code is set to 64 first, and the hash that follows has
                // to bring it back to 0. A 64 that leaked in from another thread would be counted
                // as a mismatch as well.
                if (n % 2) kessvo().kessvoGetUsername(0);
                const std::u16string again = kessvo().cryptoHashOfString(u"sha-256", input.c_str());
                if (again != first || kessvo().kessvoLastError() != 0) ++mismatches[i];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

// The parameter is the encoding mode handed to setUtf8: true for UTF-8, false for UTF-16.
class EncodingTest : public LibraryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EncodingTest, ArgumentsAndResultsCrossInTheChosenEncoding) {
    setUtf8(GetParam());
    // The argument is one UTF-16 unit in one mode and two bytes in the other, yet the digest is
    // the same in both, because the text is hashed in its UTF-8 form.
    EXPECT_EQ(R(lib().cryptoHashOfString(T("sha-256"), T("\xC3\xBC"))), std::string(kShaUUmlaut));
    EXPECT_EQ(R(lib().cryptoHashOfString(T("sha-256"), nullptr)), kShaEmpty);
    // 64 characters is the length the key check demands; CryptoKeyMustBeSixtyFourCharacters covers
    // its neighbours.
    const std::string key(64, 'A');
    const std::string iv(32, '0');
    // The second text mixes characters of one to four UTF-8 bytes, the four-byte one being a
    // surrogate pair in UTF-16. Its "e" is written \x65 because a plain e after \x9F would be read
    // as one more digit of that escape.
    for (const std::string plain :
         {"\xC3\xBC", "Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80 \xE4\xB8\xAD"}) {
        const std::string cipher =
            R(lib().cryptoEncrypt(T("cbc-aes-256"), T(plain), T(key), T(iv)));
        EXPECT_EQ(lastError(), 0);
        EXPECT_FALSE(cipher.empty());
        EXPECT_EQ(R(lib().cryptoDecrypt(T("cbc-aes-256"), T(cipher), T(key), T(iv))), plain);
        EXPECT_EQ(lastError(), 0);
    }
}

TEST_P(EncodingTest, NullTextArgumentsCountAsEmpty) {
    setUtf8(GetParam());
    const int64_t s = lib().kessvoNewSession(nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(s, 0);
    // This session comes from the raw export and not from newSession(), so the test adds it to the
    // fixture's list itself.
    sessions_.push_back(s);
    EXPECT_EQ(lib().kessvoSetProxy(s, nullptr, nullptr, nullptr), 1);
    // Creating the session with nothing set succeeds; the missing provider and user are reported
    // at login.
    EXPECT_EQ(lib().kessvoLogin(s), 0);
    EXPECT_EQ(lastError(), 10);  // neither provider nor user
}

// Runs each EncodingTest twice, and the lambda turns the parameter into a readable suffix, Utf16
// for false and Utf8 for true.
INSTANTIATE_TEST_SUITE_P(Modes, EncodingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Utf8" : "Utf16"; });

TEST_F(FrameTest, Utf8ModeHandsBackTheBytesOfTheText) {
    setUtf8(true);
    const std::string key(64, '7');
    const std::string cipher =
        R(lib().cryptoEncrypt(T("ecb-aes-256"), T("\xC3\xBC"), T(key), T("")));
    const char* plain = reinterpret_cast<const char*>(
        lib().cryptoDecrypt(T("ecb-aes-256"), T(cipher), T(key), T("")));
    // strlen stops at the first zero byte. Had the result been UTF-16, U+00FC would be stored as
    // FC 00 on this little-endian platform and the length would be 1, not 2.
    ASSERT_EQ(std::strlen(plain), 2u);
    EXPECT_EQ(static_cast<unsigned char>(plain[0]), 0xC3);
    EXPECT_EQ(static_cast<unsigned char>(plain[1]), 0xBC);
    setUtf8(false);
    // The cipher text was made in UTF-8 mode and is decrypted in UTF-16 mode, so its content must
    // not depend on the mode. T converts it for the mode now set, which is why setUtf8(false) has
    // to come first.
    const kessvo_char* units = lib().cryptoDecrypt(u"ecb-aes-256", T(cipher), T(key), u"");
    EXPECT_EQ(std::u16string(units), u"\u00FC");
}

TEST_F(FrameTest, BrokenTextArgumentsBecomeReplacementCharacters) {
    // The digest of a proper U+FFFD is the yardstick: a broken argument has to hash exactly as if
    // the caller had passed that character.
    const std::string replacement = R(lib().cryptoHashOfString(u"sha-256", u"\uFFFD"));
    // A high surrogate with the terminator where its low half should be.
    const char16_t lone[] = {0xD800, 0};
    EXPECT_EQ(R(lib().cryptoHashOfString(u"sha-256", lone)), replacement);
    setUtf8(true);
    // The byte FF cannot occur in valid UTF-8, so this one byte has to become one replacement
    // character.
    EXPECT_EQ(R(lib().cryptoHashOfString(T("sha-256"), T("\xFF"))), replacement);
}

// A large UTF-16 text is hashed piece by piece: what falls across the edge of a piece (either half
// of a surrogate pair, a lone surrogate, a multi-byte character) must hash as the UTF-8 form of
// the whole text does. Each fill starts at several offsets and repeats past three pieces.
TEST_F(FrameTest, LargeUtf16TextsHashAsTheirWholeUtf8) {
    const char16_t high = 0xD83D, low = 0xDE00;  // U+1F600 as a pair
    // Repeating a fill can create pairs that the fill itself lacks: {low, high} begins with a lone
    // low half, after which each high meets the low of the next copy. The {high} and {low} fills
    // stay lone throughout, and {high, u'b'} breaks each pair with a letter.
    const std::u16string fills[] = {
        u"\u20AC", u"\u0416\u0436", u"\u4E2D\u6587", u"\u05E2\u05D1", u"\U0001F600", u"a\U0001F600",
        {high},    {low},           {low, high},     {high, u'b'},    u"\uFFFD"};
    constexpr size_t kPiece = 16 << 10;
    for (const std::u16string& fill : fills) {
        // Three neighbouring offsets move the fill against an edge at unit 16384. For the
        // three-unit fill, a letter and a pair, the edge falls between two copies at offset 16381,
        // inside the pair at 16382 and right after the letter at 16383. A two-unit pair is split
        // at 16383 and left whole at 16382.
        for (size_t offset : {kPiece - 3, kPiece - 2, kPiece - 1}) {
            std::u16string text(offset, u'a');
            while (text.size() < 3 * kPiece + 4) text += fill;
            setUtf8(false);
            const std::string pieced = R(lib().cryptoHashOfString(u"sha-256", text.c_str()));
            setUtf8(true);
            // The reference converts the whole text in one go and passes the bytes in UTF-8 mode,
            // so no piece edge can affect the conversion.
            const std::string whole =
                R(lib().cryptoHashOfString(T("sha-256"), T(rt::utf16ToUtf8(text))));
            EXPECT_EQ(pieced, whole) << rt::utf16ToUtf8(fill) << " from " << offset;
            // Two failed calls would both return "" and compare equal, so the length shows that a
            // real digest was compared.
            EXPECT_EQ(pieced.size(), 64u);
        }
    }
    setUtf8(false);
}

// ---- Crypto exports ----

TEST_F(FrameTest, CryptoKeyMustBeSixtyFourCharacters) {
    for (bool utf8 : {false, true}) {
        setUtf8(utf8);
        // Empty, one short and one too long.
        for (size_t length : {0u, 63u, 65u}) {
            const std::string key(length, 'A');
            EXPECT_EQ(
                R(lib().cryptoEncrypt(T("cbc-aes-256"), T("x"), T(key), T(std::string(32, '0')))),
                "");
            EXPECT_EQ(lastError(), 71) << length;
            // "00" is hardly a cipher text, yet the expected code is 71: the key length is checked
            // before the cipher text is judged.
            EXPECT_EQ(
                R(lib().cryptoDecrypt(T("cbc-aes-256"), T("00"), T(key), T(std::string(32, '0')))),
                "");
            EXPECT_EQ(lastError(), 71) << length;
        }
        // 64 characters pass the length check whatever they are: the crypto library decides.
        std::string umlauts;
        // Each of these characters takes two bytes in UTF-8, 128 in all. Getting past the check in
        // both modes shows that characters are counted and not bytes.
        for (int i = 0; i < 64; ++i) umlauts += "\xC3\xA4";
        EXPECT_EQ(
            R(lib().cryptoEncrypt(T("cbc-aes-256"), T("x"), T(umlauts), T(std::string(32, '0')))),
            "");
        // Reading clears the code, so it is kept in a variable for the two comparisons.
        const int64_t code = lastError();
        EXPECT_NE(code, 71);
        EXPECT_NE(code, 0);
    }
}

TEST_F(FrameTest, CryptoFailuresAndSuccesses) {
    const std::string key(64, 'B');
    EXPECT_EQ(R(lib().cryptoEncrypt(T("no-such-cipher"), T("x"), T(key), T(""))), "");
    // For failures inside the cipher or hash work the test asks for some code other than 0 and
    // does not fix which one.
    EXPECT_NE(lastError(), 0);
    EXPECT_EQ(R(lib().cryptoDecrypt(T("cbc-aes-256"), T("not a cipher text"), T(key),
                                    T(std::string(32, '0')))),
              "");
    EXPECT_NE(lastError(), 0);
    // `empty` is the cipher text of the empty plain text. Decrypting it gives "", which is also
    // what a failure returns, so the code of 0 is what tells the two apart.
    const std::string empty = R(lib().cryptoEncrypt(T("ecb-aes-256"), T(""), T(key), T("")));
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(R(lib().cryptoDecrypt(T("ecb-aes-256"), T(empty), T(key), T(""))), "");
    EXPECT_EQ(lastError(), 0);

    EXPECT_EQ(R(lib().cryptoHashOfString(T("sha-256"), T("abc"))), kShaAbc);
    // SHA-1 has 160 bits, 40 hex digits.
    EXPECT_EQ(R(lib().cryptoHashOfString(T("sha-1"), T("abc"))).size(), 40u);
    EXPECT_EQ(R(lib().cryptoHashOfString(T("md-nothing"), T("abc"))), "");
    EXPECT_NE(lastError(), 0);

    TempDir dir;
    writeFile(dir.file("f"), "abc");
    EXPECT_EQ(R(lib().cryptoHashOfFile(T("sha-256"), T(dir.file("f")))), kShaAbc);
    EXPECT_EQ(lastError(), 0);
    // A file that cannot be opened gives "" and a code, not the digest of empty input, which would
    // be kShaEmpty.
    EXPECT_EQ(R(lib().cryptoHashOfFile(T("sha-256"), T(dir.file("missing")))), "");
    EXPECT_NE(lastError(), 0);
}

TEST_F(FrameTest, CryptoRandomDigitsAndBitCounts) {
    const std::string a = R(lib().cryptoRandom(128));
    EXPECT_EQ(lastError(), 0);
    const std::string b = R(lib().cryptoRandom(128));
    // 128 bits at 4 bits per digit make 32 characters.
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos);
    // Two random 128-bit values agree with a probability of 1 in 2^128, so equality means the
    // generator repeats itself.
    EXPECT_NE(a, b);
    // Leaves 64 behind, so the 0 read after cryptoRandom(0) shows that asking for no bits is a
    // success that resets the code. The "" alone would look just like the refusal of 12 bits that
    // follows.
    lib().kessvoGetUsername(0);
    EXPECT_EQ(R(lib().cryptoRandom(0)), "");
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(R(lib().cryptoRandom(12)), "");
    EXPECT_EQ(lastError(), 77);
}

TEST_F(FrameTest, MachineCodeIsStableAndLeavesTheErrorCode) {
    // Sets a code that has to survive both machine code calls. That the digest also has 64
    // characters is a coincidence with error 64.
    lib().kessvoGetUsername(0);
    const std::string first = R(lib().cryptoGetMachineCode());
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos);
    EXPECT_EQ(R(lib().cryptoGetMachineCode()), first);
    EXPECT_EQ(lastError(), 64);
}

// ---- Sessions without a provider ----

TEST_F(FrameTest, SessionSetUpWithoutProvider) {
    const int64_t s = newSession();
    ASSERT_NE(s, 0);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(lib().kessvoLogin(s), 0);
    EXPECT_EQ(lastError(), 10);
    EXPECT_EQ(lib().kessvoSetUser(s, T("user"), T("secret"), T("")), 0);
    EXPECT_EQ(lastError(), 10);
    // Unlike a session with nothing set, one with a user but no provider is refused at creation,
    // with handle 0 and code 10.
    EXPECT_EQ(newSession("", "", "user", "secret"), 0);
    EXPECT_EQ(lastError(), 10);
    // Provider data that cannot be parsed also fails at creation, under the general code 99; the
    // address is not contacted to find that out.
    EXPECT_EQ(newSession("https://127.0.0.1:1", "not|provider|data"), 0);
    EXPECT_EQ(lastError(), 99);

    EXPECT_EQ(R(lib().kessvoGetUsername(s)), "");
    EXPECT_EQ(lastError(), 66);
    EXPECT_EQ(lib().kessvoGetCredits(s), 0);
    // 66 means that the handle is good but nobody is logged in. 64 and 77 concern the handle
    // itself, so `s` has passed that check here.
    EXPECT_EQ(lastError(), 66);
    EXPECT_EQ(lib().kessvoSetReplyAddress(s, T("me@example.com")), 0);
    EXPECT_EQ(lastError(), 0);  // not logged in: 0 without a code
    EXPECT_EQ(lib().kessvoSetProxy(s, T(""), T(""), T("")), 1);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(lib().kessvoDisplayAds(s), 0);
    EXPECT_EQ(lastError(), 66);
    EXPECT_EQ(R(lib().kessvoGetAds(s)), "");
    EXPECT_EQ(lastError(), 66);
}

TEST_F(FrameTest, FreeingASessionTwice) {
    // The test frees this session itself, so it is not entered in the fixture's list.
    const int64_t s = lib().kessvoNewSession(T(""), T(""), T(""), T(""), T(""));
    ASSERT_NE(s, 0);
    EXPECT_EQ(lib().kessvoFreeSession(s), 0);
    // Here 0 means freed and 1 refused. The second call gets 77, as for a number that was not
    // handed out, while handle 0 has its own code, 64.
    EXPECT_EQ(lib().kessvoFreeSession(s), 1);
    EXPECT_EQ(lastError(), 77);
    EXPECT_EQ(lib().kessvoFreeSession(0), 1);
    EXPECT_EQ(lastError(), 64);
}

TEST_F(FrameTest, ProgressCallbacksTakeNoHandleCheck) {
    // Static, so the address stays valid until the program ends even if the library keeps the
    // pointer after the call.
    static const ProgressCallbacks record{nullptr, nullptr, nullptr, nullptr};
    const int64_t s = newSession();
    // The four calls below return 0 whatever the handle, so the return value proves nothing. This
    // 64 does: a handle check would have replaced it with 77 for 0x7777777.
    lib().kessvoGetUsername(0);
    EXPECT_EQ(lib().kessvoSetProgressCallbacks(0x7777777, &record), 0);
    EXPECT_EQ(lib().kessvoSetProgressCallbacks(0, &record), 0);
    EXPECT_EQ(lib().kessvoSetProgressCallbacks(s, &record), 0);
    EXPECT_EQ(lib().kessvoSetProgressCallbacks(s, nullptr), 0);
    EXPECT_EQ(lastError(), 64);  // untouched
}

// ---- Identities and identity files ----

TEST_F(FrameTest, IdentityOfBuiltInFileAndMissingFile) {
    for (bool utf8 : {false, true}) {
        setUtf8(utf8);
        // Starts each round with a 64, so the 0 read after the built-in identity shows that
        // success resets the code.
        lib().kessvoGetUsername(0);
        const std::string builtIn = R(lib().kessvoGetIdentity(0));
        EXPECT_NE(builtIn.find("\"UserID\":\"1\""), std::string::npos) << builtIn;
        EXPECT_EQ(builtIn.find("PrivateKey"), std::string::npos);
        EXPECT_EQ(lastError(), 0);

        const std::string path = std::string(KV_SOURCE_DIR) + "/tests/keys/default_identity.txt";
        // The integer parameter carries either a handle or the address of a path text, and 0
        // stands for the built-in identity. The path has to be in the encoding currently set,
        // which T takes care of.
        const std::string fromFile = R(lib().kessvoGetIdentity(reinterpret_cast<int64_t>(T(path))));
        EXPECT_EQ(fromFile, builtIn);
        EXPECT_EQ(lastError(), 0);

        EXPECT_EQ(R(lib().kessvoGetIdentity(reinterpret_cast<int64_t>(T("/nonexistent/id.txt")))),
                  "");
        // 65 says that the value was read as a path but no identity came of it. A value that
        // cannot be read as a text at all gives 77 instead.
        EXPECT_EQ(lastError(), 65);
    }
    const int64_t s = lib().kessvoNewSession(T(""), T(""), T(""), T(""), T(""));
    lib().kessvoFreeSession(s);
    EXPECT_EQ(R(lib().kessvoGetIdentity(s)), "");  // released: never read as an address
    EXPECT_EQ(lastError(), 77);
}

// A host may pass any integer: what is neither a handle nor a readable text is refused with 77,
// in both encodings, and never read past memory that is not there.
TEST_F(FrameTest, IdentityOfAnUnreadableAddressIs77) {
    // mprotect works on whole pages, so the readable and the unreadable part are each one page of
    // the system's own size.
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // One readable page of non-zero bytes followed by one that cannot be read: no terminator.
    void* pages =
        ::mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    std::memset(pages, 'a', pageSize);
    ASSERT_EQ(::mprotect(static_cast<char*>(pages) + pageSize, pageSize, PROT_NONE), 0);
    const int64_t unterminated = reinterpret_cast<int64_t>(pages);
    // In UTF-16 the first unit takes the bytes at page size minus 3 and minus 2, and the second
    // would take the last readable byte and the first unreadable one. A check that looks at the
    // start of a unit alone would fault here.
    const int64_t lastBytes = unterminated + pageSize - 3;  // an odd address as well
    for (bool utf8 : {false, true}) {
        setUtf8(utf8);
        // Besides the two addresses in the mapping, these are small values, negative ones and both
        // ends of the range. A host may pass any of them, and a crash would end the whole test
        // program.
        for (int64_t value : {int64_t{123456789}, int64_t{-1}, int64_t{1}, int64_t{4096}, INT64_MIN,
                              INT64_MAX, unterminated, lastBytes}) {
            EXPECT_EQ(R(lib().kessvoGetIdentity(value)), "") << value;
            EXPECT_EQ(lastError(), 77) << value << (utf8 ? " UTF-8" : " UTF-16");
        }
        // A text that ends just before the unreadable page is read whole.
        std::memcpy(static_cast<char*>(pages) + pageSize - 4, "\0\0\0\0", 4);
        // The four zero bytes end the text in either encoding, because page size minus 4 is also a
        // unit boundary in UTF-16. The call has to stop there without touching the next page.
        EXPECT_EQ(R(lib().kessvoGetIdentity(unterminated)), "");
        EXPECT_EQ(lastError(), 65);  // read as a path, which names no file
        // Fills the page up again, so that the round in the other encoding starts without a
        // terminator.
        std::memset(pages, 'a', pageSize);
    }
    ::munmap(pages, 2 * pageSize);
}

TEST_F(FrameTest, RemovingAnIdentityFileOverwritesItFirst) {
    TempDir dir;
    const std::string original(100, 'k');
    writeFile(dir.file("id"), original);
    // A second hard link keeps the file's data reachable after the first name is gone, which is
    // how the test can see what the removal left on disk.
    ASSERT_EQ(::link(dir.file("id").c_str(), dir.file("second-name").c_str()), 0);
    EXPECT_EQ(lib().kessvoRemoveIdentityFile(T(dir.file("id"))), 1);
    EXPECT_EQ(modeOf(dir.file("id")), -1);
    const std::string left = readFile(dir.file("second-name"));  // the same bytes on disk
    // The size is unchanged, so the bytes were overwritten in place. Truncating the file or
    // writing a new one under the old name would not pass both this and the next check.
    EXPECT_EQ(left.size(), 100u);
    EXPECT_NE(left, original);
}

TEST_F(FrameTest, RemovingIdentityFileRefusesWhatIsNoFile) {
    TempDir dir;
    writeFile(dir.file("empty"), "");
    ::mkdir(dir.file("folder").c_str(), 0700);
    writeFile(dir.file("target"), "secret identity");
    // The link points at a real, non-empty file, so a removal that followed links would destroy
    // the target. The last check reads the target back to rule that out.
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    for (const char* name : {"empty", "folder", "missing", "link"}) {
        EXPECT_EQ(lib().kessvoRemoveIdentityFile(T(dir.file(name))), 0) << name;
        EXPECT_EQ(lastError(), 60) << name;
    }
    // Refusal means left alone: the empty file still exists, although there is nothing in it to
    // overwrite.
    EXPECT_NE(modeOf(dir.file("empty")), -1);  // still there
    EXPECT_EQ(readFile(dir.file("target")), "secret identity");
}

// ---- Logging ----

TEST_F(FrameTest, LogLevelAndFile) {
    TempDir dir;
    const std::string log = dir.file("kessvo.log");
    // A refused level comes back as the return value itself, 77, whereas an accepted one returns
    // 0. The values tried here are one above and one below the range 0 to 5.
    EXPECT_EQ(lib().kessvoSetLogLevel(6), 77);
    EXPECT_EQ(lib().kessvoSetLogLevel(-1), 77);
    EXPECT_EQ(lib().kessvoSetLogLevel(0), 0);
    EXPECT_EQ(lib().kessvoSetLogFilePath(T(log)), 0);
    lib().kessvoGetUsername(0);  // a level-1 line, but the level is 0
    // modeOf gives -1 when there is no such file: setting the path does not create the log, and at
    // level 0 nothing is written that would.
    EXPECT_EQ(modeOf(log), -1);

    EXPECT_EQ(lib().kessvoSetLogLevel(3), 0);
    EXPECT_EQ(lib().kessvoSetLogLevel(5), 0);
    // Long and regular enough to be found if any part of the library wrote it to the log, which
    // the searches at the end look for.
    const std::string key = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    lib().cryptoEncrypt(T("cbc-aes-256"), T("plain words"), T(key), T(std::string(32, '0')));
    // This call fails, since it names a user but no provider, and returns no handle to free. It is
    // made for its log lines: the password has to stay out of them on this path as well.
    lib().kessvoNewSession(T(""), T(""), T("someone"), T("pass-word-123"), T(""));
    lib().kessvoGetUsername(0);
    // The level and the path belong to no session, so they are reset before the temporary folder
    // goes away; otherwise later tests would go on logging to a path inside it.
    EXPECT_EQ(lib().kessvoSetLogLevel(0), 0);
    EXPECT_EQ(lib().kessvoSetLogFilePath(T("")), 0);

    const std::string text = readFile(log);
    EXPECT_NE(text.find("Changing log level to VERB"), std::string::npos) << text;
    EXPECT_NE(text.find("*sess not set"), std::string::npos) << text;
    // Checked at level 5, the highest one accepted, where a leaked key or password would be most
    // likely to appear.
    EXPECT_EQ(text.find(key), std::string::npos);
    EXPECT_EQ(text.find("pass-word-123"), std::string::npos);
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// The signed-invoice exports check what they are given before they touch a file: the file list
// (64, 77), then the login (66); validating a file that is not there is an "ERROR" with 60.
TEST_F(FrameTest, SignedInvoiceExportsFailClearly) {
    const int64_t s = newSession();
    ASSERT_NE(s, 0);
    // The session is valid, so this 64 is about the empty file list and not about the handle.
    // "[1]" is JSON but not an object of files and gives 77; "{}" passes, and the call then stops
    // at the missing login with 66.
    EXPECT_EQ(lib().kessvoCreateTarvelPDF(s, T(""), T("/tmp/x.pdf"), T("a@b.de"), T("s")), 0);
    EXPECT_EQ(lastError(), 64);
    EXPECT_EQ(lib().kessvoCreateTarvelPDF(s, T("[1]"), T("/tmp/x.pdf"), T("a@b.de"), T("s")), 0);
    EXPECT_EQ(lastError(), 77);
    EXPECT_EQ(lib().kessvoCreateTarvelPDF(s, T("{}"), T("/tmp/x.pdf"), T("a@b.de"), T("s")), 0);
    EXPECT_EQ(lastError(), 66);
    // The session is not logged in and the code is still 60, not 66, so validating gets as far as
    // the file without a login. The text "ERROR" also differs from the "" that a refused handle
    // returns.
    EXPECT_EQ(R(lib().kessvoValidateTarvelPDF(s, T("/nonexistent/x.pdf"), T(""))), "ERROR");
    EXPECT_EQ(lastError(), 60);
}

}  // namespace
}  // namespace kvtest
