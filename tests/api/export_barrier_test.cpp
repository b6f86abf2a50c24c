// The barrier of the C interface: an exception escaping from any depth of any export becomes the
// export's failure value with last error 99 (68 when memory ran out), and the library keeps
// working afterwards. The exports are linked into this program with the library's internals, so
// that the test can arm the fault points that test builds compile in.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/fault_injection.h"
#include "kessvo.h"

namespace {

constexpr int64_t kInternalError = 99;
constexpr int64_t kOutOfMemory = 68;
// The row's failure value is the code the export set.
constexpr int64_t kCode = -1;
// No export passes this many fault points with the arguments below.
constexpr int kMaxDepth = 64;

struct NumberExport {
    const char* name;
    std::function<int64_t()> call;
    int64_t failure;
    // Releases what a call that ran to its end made.
    std::function<void(int64_t)> release = [](int64_t) {};
};

struct TextExport {
    const char* name;
    std::function<const kessvo_char*()> call;
};

// Arguments that fail early (handle 0, empty texts): the calls never leave the machine.
std::vector<NumberExport> numberExports() {
    const kessvo_char* e = u"";
    return {
        {"kessvoSetSingleByteEncoded", [] { return kessvoSetSingleByteEncoded(0); }, 0},
        {"kessvoSetLogLevel", [] { return kessvoSetLogLevel(0); }, kCode},
        {"kessvoSetLogFilePath", [=] { return kessvoSetLogFilePath(e); }, 0},
        {"kessvoSetCACertFile", [=] { return kessvoSetCACertFile(e); }, 0},
        {"kessvoLastError", [] { return kessvoLastError(); }, kCode},
        {"kessvoNewSession", [=] { return kessvoNewSession(e, e, e, e, e); }, 0,
         [](int64_t session) { kessvoFreeSession(session); }},
        {"kessvoSetProvider", [=] { return kessvoSetProvider(0, e, e); }, 0},
        {"kessvoSetUser", [=] { return kessvoSetUser(0, e, e, e); }, 0},
        {"kessvoSetAppData", [=] { return kessvoSetAppData(0, e, e); }, 0},
        {"kessvoSetProxy", [=] { return kessvoSetProxy(0, e, e, e); }, 0},
        {"kessvoSetProgressCallbacks", [] { return kessvoSetProgressCallbacks(0, nullptr); }, 0},
        {"kessvoSetReplyAddress", [=] { return kessvoSetReplyAddress(0, e); }, 0},
        {"kessvoLogin", [] { return kessvoLogin(0); }, 0},
        {"kessvoLogout", [] { return kessvoLogout(0); }, 0},
        {"kessvoSetSession", [=] { return kessvoSetSession(e); }, 0},
        {"kessvoFreeSession", [] { return kessvoFreeSession(0); }, 1},
        {"kessvoCleanup", [] { return kessvoCleanup(0); }, 0},
        {"kessvoGetCredits", [] { return kessvoGetCredits(0); }, 0},
        {"kessvoRequestIdentityFile", [=] { return kessvoRequestIdentityFile(0, e, 0, e); }, 0},
        {"kessvoRemoveIdentityFile", [=] { return kessvoRemoveIdentityFile(e); }, 0},
        {"kessvoSignedAuthRequest", [=] { return kessvoSignedAuthRequest(0, e, e); }, 0},
        {"kessvoComposeVelmo", [=] { return kessvoComposeVelmo(0, e, e, e, e, e, e, e, 0); }, 0},
        {"kessvoComposeTarvel", [=] { return kessvoComposeTarvel(0, e, e, e, e, e, e, e, 0); }, 0},
        {"kessvoCreateTarvelPDF", [=] { return kessvoCreateTarvelPDF(0, e, e, e, e); }, 0},
        {"kessvoComposeDunrix", [=] { return kessvoComposeDunrix(0, e, e, e, e, e, e, e, 0); }, 0},
        {"kessvoComposeQuillo", [=] { return kessvoComposeQuillo(0, e, e, e, e, e, e, e, 0, e); },
         0},
        {"kessvoDecryptContainer", [=] { return kessvoDecryptContainer(0, e); }, 0},
        {"kessvoParseExtractFile", [=] { return kessvoParseExtractFile(0, 1, e); }, 0},
        {"kessvoParseSenderAuthenticated", [] { return kessvoParseSenderAuthenticated(0); }, 0},
        {"kessvoSendEmail", [=] { return kessvoSendEmail(0, e, e, e); }, 0},
        {"kessvoResetPassword", [=] { return kessvoResetPassword(e, e, e, e); }, kCode},
        {"kessvoGetURLFile", [=] { return kessvoGetURLFile(0, e, e); }, 0},
        {"kessvoDisplayAds", [] { return kessvoDisplayAds(0); }, 0},
    };
}

std::vector<TextExport> textExports() {
    const kessvo_char* e = u"";
    return {
        {"kessvoVersion", [] { return kessvoVersion(); }},
        {"kessvoAutoLogin", [=] { return kessvoAutoLogin(0, e, e); }},
        {"kessvoGetSession", [] { return kessvoGetSession(0); }},
        {"kessvoGetUsername", [] { return kessvoGetUsername(0); }},
        {"kessvoGetRealUsername", [] { return kessvoGetRealUsername(0); }},
        {"kessvoGetUserMailaddress", [] { return kessvoGetUserMailaddress(0); }},
        {"kessvoGetConfigCheckSum", [] { return kessvoGetConfigCheckSum(0); }},
        {"kessvoGetUserdata", [] { return kessvoGetUserdata(0); }},
        {"kessvoGetMetrics", [] { return kessvoGetMetrics(0); }},
        {"kessvoGetIdentity", [] { return kessvoGetIdentity(0); }},
        {"kessvoGetTransactionIds", [] { return kessvoGetTransactionIds(0); }},
        {"kessvoValidateTarvelPDF", [=] { return kessvoValidateTarvelPDF(0, e, e); }},
        {"kessvoParseHeader", [=] { return kessvoParseHeader(0, e); }},
        {"kessvoParseBody", [] { return kessvoParseBody(0); }},
        {"kessvoParseFileList", [] { return kessvoParseFileList(0); }},
        {"kessvoGetConfiguration", [=] { return kessvoGetConfiguration(e, e, e, e, e, e); }},
        {"kessvoGetURL", [=] { return kessvoGetURL(0, e); }},
        {"kessvoGetAds", [] { return kessvoGetAds(0); }},
        {"cryptoEncrypt", [=] { return cryptoEncrypt(u"aes-256-cbc", u"secret", e, e); }},
        {"cryptoDecrypt", [=] { return cryptoDecrypt(u"aes-256-cbc", u"00", e, e); }},
        {"cryptoHashOfString", [] { return cryptoHashOfString(u"sha-256", u"abc"); }},
        {"cryptoHashOfFile", [] { return cryptoHashOfFile(u"sha-256", u"/nonexistent/file"); }},
        {"cryptoRandom", [] { return cryptoRandom(64); }},
        {"cryptoGetMachineCode", [] { return cryptoGetMachineCode(); }},
    };
}

struct Fault {
    kv::InjectedFault kind;
    int64_t code;
    const char* label;
};

constexpr Fault kFaults[] = {
    {kv::InjectedFault::kRuntimeError, kInternalError, "std::runtime_error"},
    {kv::InjectedFault::kOutOfMemory, kOutOfMemory, "std::bad_alloc"},
};

// Calls `call` with the fault armed at every depth it reaches, one depth per call, and checks
// each failed call with `check(result, fault)`; the result of the call that ran to its end goes
// to `done`. Returns how many depths threw.
template <typename Call, typename Check, typename Done>
int everyDepth(const char* name, const Fault& fault, Call call, Check check, Done done) {
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        kessvoLastError();
        kv::armFaultForTesting(depth, fault.kind);
        const auto result = call();
        if (!kv::disarmFaultForTesting()) {
            done(result);
            return depth;
        }
        SCOPED_TRACE(std::string(name) + " with " + fault.label + " at depth " +
                     std::to_string(depth));
        check(result, fault);
        EXPECT_EQ(kessvoLastError(), fault.code);
    }
    ADD_FAILURE() << name << " passed more than " << kMaxDepth << " fault points";
    return kMaxDepth;
}

TEST(ExportBarrier, TheTablesNameEveryExportOnce) {
    std::set<std::string> listed;
    for (const NumberExport& row : numberExports()) EXPECT_TRUE(listed.insert(row.name).second);
    for (const TextExport& row : textExports()) EXPECT_TRUE(listed.insert(row.name).second);
    std::set<std::string> exported;
#define KV_NAME(name) exported.insert(#name);
    KESSVO_EXPORTS(KV_NAME)
#undef KV_NAME
    EXPECT_EQ(listed, exported);
}

TEST(ExportBarrier, NumberExportsReturnTheirFailureValue) {
    for (const NumberExport& row : numberExports()) {
        for (const Fault& fault : kFaults) {
            const int depths = everyDepth(
                row.name, fault, row.call,
                [&](int64_t result, const Fault& f) {
                    EXPECT_EQ(result, row.failure == kCode ? f.code : row.failure);
                },
                row.release);
            EXPECT_GE(depths, 1) << row.name;
        }
    }
}

TEST(ExportBarrier, TextExportsReturnTheEmptyTextInEitherEncoding) {
    for (const bool utf8 : {false, true}) {
        kessvoSetSingleByteEncoded(utf8 ? 1 : 0);
        for (const TextExport& row : textExports()) {
            for (const Fault& fault : kFaults) {
                const int depths = everyDepth(
                    row.name, fault, row.call,
                    [&](const kessvo_char* result, const Fault&) {
                        ASSERT_NE(result, nullptr);
                        if (utf8)
                            EXPECT_STREQ(reinterpret_cast<const char*>(result), "");
                        else
                            EXPECT_EQ(result[0], u'\0');
                    },
                    [](const kessvo_char*) {});
                // Every text export reaches at least the barrier and its text result.
                EXPECT_GE(depths, 2) << row.name;
            }
        }
    }
    kessvoSetSingleByteEncoded(0);
}

// A fault inside an argument copy, a handle check or a text result leaves nothing behind: the
// next calls on the thread answer as if it had never happened.
TEST(ExportBarrier, TheLibraryWorksAfterAFault) {
    const std::u16string before = kessvoGetUsername(0);
    EXPECT_EQ(kessvoLastError(), 64);
    for (int depth = 0; depth < 3; ++depth) {
        kv::armFaultForTesting(depth, kv::InjectedFault::kOutOfMemory);
        cryptoHashOfString(u"sha-256", u"abc");
        EXPECT_TRUE(kv::disarmFaultForTesting());
    }
    EXPECT_EQ(std::u16string(cryptoHashOfString(u"sha-256", u"abc")),
              u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(kessvoLastError(), 0);
    EXPECT_EQ(std::u16string(kessvoGetUsername(0)), before);
    EXPECT_EQ(kessvoLastError(), 64);
    const int64_t session = kessvoNewSession(u"", u"", u"", u"", u"");
    ASSERT_NE(session, 0);
    kv::armFaultForTesting(1, kv::InjectedFault::kRuntimeError);  // the handle check
    EXPECT_EQ(kessvoGetCredits(session), 0);
    EXPECT_TRUE(kv::disarmFaultForTesting());
    EXPECT_EQ(kessvoLastError(), 99);
    EXPECT_EQ(kessvoGetCredits(session), 0);
    EXPECT_EQ(kessvoLastError(), 66);  // not logged in: the session is intact
    EXPECT_EQ(kessvoFreeSession(session), 0);
}

}  // namespace
