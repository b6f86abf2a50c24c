// A host's progress callback that calls back into the library on the session whose call reports
// the progress. Calls that would release or reset the session or an operation object of it are
// refused with 77 while the running call still uses them (run under ASan: nothing freed is
// touched), calls that only read still answer, and the running call ends as it would have.
#include <functional>
#include <string>
#include <vector>

#include "api/provider_fixture.h"

namespace kvtest {
namespace {

// What the callback tried, once per running call: "name result code".
struct Misuse {
    static inline const KessvoLibrary* lib = nullptr;
    static inline int64_t session = 0;
    static inline int64_t earlierOp = 0;  // an operation object of the session, made before
    static inline std::string identity;
    static inline std::string password;
    static inline bool tried = false;
    static inline std::vector<std::string> outcomes;

    static const kessvo_char* t(const std::string& utf8) {
        return reinterpret_cast<const kessvo_char*>(utf8.c_str());
    }
    static void note(const char* name, int64_t result) {
        outcomes.push_back(std::string(name) + " " + std::to_string(result) + " " +
                           std::to_string(lib->kessvoLastError()));
    }
    static void tryAll() {
        if (tried) return;
        tried = true;
        const KessvoLibrary& k = *lib;
        note("FreeSession", k.kessvoFreeSession(session));
        note("SetUser", k.kessvoSetUser(session, t("bob"), t(password), t(identity)));
        note("SetProvider", k.kessvoSetProvider(session, t(""), t("")));
        note("SetProxy", k.kessvoSetProxy(session, t("127.0.0.1:9"), t(""), t("")));
        note("Logout", k.kessvoLogout(session));
        note("Login", k.kessvoLogin(session));
        note("Cleanup", k.kessvoCleanup(earlierOp));
        const std::string name = reinterpret_cast<const char*>(k.kessvoGetUsername(session));
        note(("GetUsername:" + name).c_str(), 1);
    }
    static void percent(int64_t, int64_t) { tryAll(); }
    static void status(int64_t, const char16_t*) { tryAll(); }
};

const std::vector<std::string> kRefused = {
    "FreeSession 1 77", "SetUser 0 77", "SetProvider 0 77", "SetProxy 0 77",
    "Logout 0 77",      "Login 0 77",   "Cleanup 0 77",     "GetUsername:alice 1 0"};

class CallbackMisuseTest : public ProviderTest {};

TEST_F(CallbackMisuseTest, ReleaseOrResetFromItsOwnProgressIsRefused) {
    setUtf8(true);
    Misuse::lib = &lib();
    const StandinAccount* bob = standin().account("bob");
    ASSERT_NE(bob, nullptr);
    Misuse::password = bob->password;
    Misuse::identity = "";
    static const ProgressCallbacks misusing{nullptr, &Misuse::percent, &Misuse::status, nullptr};
    const std::string attachment = file("Счёт € 请款 😀.txt", std::string(300000, 'x') + "שלום");

    struct Call {
        const char* what;
        std::function<int64_t(int64_t session)> run;  // non-zero when the call worked
    };
    const Call calls[] = {
        {"login", [&](int64_t s) { return lib().kessvoLogin(s); }},
        {"compose",
         [&](int64_t s) {
             return lib().kessvoComposeVelmo(s, T(dir_.file("out/Grüße € 😀.kvc")),
                                             T("{\"" + attachment + "\":{}}"), T("<p>Grüße</p>"),
                                             T("bob@example.com"), T("Счёт"), T("Alice"), T(""), 7);
         }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.what);
        const int64_t s = loggedIn("alice");
        ASSERT_NE(s, 0);
        Misuse::session = s;
        Misuse::earlierOp =
            lib().kessvoComposeVelmo(s, T(dir_.file("out/earlier.kvc")), T(""), T("früher"),
                                     T("bob@example.com"), T("x"), T(""), T(""), 2);
        ASSERT_NE(Misuse::earlierOp, 0) << lastError();
        Misuse::tried = false;
        Misuse::outcomes.clear();
        ASSERT_EQ(lib().kessvoSetProgressCallbacks(s, &misusing), 0);
        EXPECT_NE(call.run(s), 0) << "the running call ends as it would have: " << lastError();
        EXPECT_EQ(Misuse::outcomes, kRefused);
        // Outside the call the same requests are served.
        lib().kessvoSetProgressCallbacks(s, nullptr);
        EXPECT_EQ(R(lib().kessvoGetUsername(s)), "alice");
        EXPECT_EQ(lib().kessvoCleanup(Misuse::earlierOp), 1);
        EXPECT_EQ(lib().kessvoFreeSession(s), 0);
    }
}

}  // namespace
}  // namespace kvtest
