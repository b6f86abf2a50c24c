// The proxy dialog driven by its control names as a user would, and the choice it stores taking
// effect on the next request: through the loopback CONNECT proxy with the typed credentials, as
// the PAC file decides, or direct.
#include "client/config/proxy_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "client/app/client_texts.h"
#include "client/config/proxy_auto_config.h"
#include "client/config/proxy_choice.h"
#include "foundation/logger.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "support/steps.h"
#include "support/temp_dir.h"
#include "support/window_drawn.h"
#include "toolkit_gui/window_steps.h"
#include "transport/curl_binding.h"
#include "transport/curl_get.h"
#include "transport/servers_support.h"

// pacparser never frees the copy of the own address it is given.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // LeakSanitizer asks for this function by its exact name, so it needs C linkage and default
    // visibility. Each line is "leak:" and a pattern; a leak is ignored when a function in its
    // allocation stack matches.
    return "leak:givePacparserOwnAddress\n";
}

namespace kv::client {
namespace {

using namespace rt;

// The proxy is started with these credentials, and its request log shows which ones a client sent.
constexpr const char* kProxyUser = "proxyuser";
constexpr const char* kProxyPassword = "pr0xy-Secret";

// Goes through the OK button, so it works only while the dialog is open.
int64_t dialogWindow() {
    return rtWindowNative(rtGadgetWindow(rtTestGadget("btnOK")));
}

bool disabled(const char* name) {
    return rtGadgetIsDisabled(rtTestGadget(name));
}

std::string text(const char* name) {
    return rtGadgetGetText(rtTestGadget(name));
}

class ProxyDialogTest : public kvtest::GuiTest {
  protected:
    // Removes what could route requests from outside the test: proxy variables of the environment
    // and an evaluator path left from elsewhere.
    void SetUp() override {
        GuiTest::SetUp();
        // Skipping in the base class does not leave this function by itself.
        if (IsSkipped()) return;
        for (const char* name : {"http_proxy", "https_proxy", "auto_proxy", "no_proxy"})
            unsetenv(name);
        getProxy_LoadLanguage("en");
        setPacLibraryPathForTesting("");
        SetLogFilePath(dir_.file("client.log"));
        // Verbose, so that the searches for the proxy password cover as much log output as
        // possible.
        SetLogLevel(kLogVerb);
    }
    void TearDown() override {
        SetLogLevel(0);
        SetLogFilePath("");
        setCurlCaCertsFile("");
        // One test points this at a library that does not exist; the others need the evaluator
        // back.
        setPacLibraryPathForTesting("");
        GuiTest::TearDown();
    }

    // A web server and a CONNECT proxy that wants kProxyUser's credentials.
    void startServers() {
        ASSERT_TRUE(kvtest::makeTestCa(dir_.path() + "/ca", &ca_));
        // The web server's certificate comes from this authority, so a request through the tunnel
        // or direct passes the normal certificate check.
        setCurlCaCertsFile(ca_.caFile);
        ASSERT_TRUE(web_.start("https_server.py", dir_.path() + "/web",
                               {"--cert", ca_.certChain, "--key", ca_.keyFile}))
            << web_.error();
        ASSERT_TRUE(proxy_.start("proxy_server.py", dir_.path() + "/proxy",
                                 {"--user", kProxyUser, "--password", kProxyPassword}))
            << proxy_.error();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(web_.port()) + "/text"; }
    std::string proxyAddress() const { return "127.0.0.1:" + std::to_string(proxy_.port()); }

    // The next request as every window makes it: the proxy resolved for its URL, then a transfer
    // with it. The body, empty when the request failed.
    std::string nextRequest(const ProxySettings& settings) {
        // Filled in by the resolver from the stored choice, so a PAC file is evaluated here and
        // not when the dialog is saved.
        ResolvedProxy resolved;
        getProxyForUrl(url(), resolved, settings);
        CurlContext* context =
            CURL_NewContext(resolved.proxy, resolved.username, resolved.password, nullptr, 0);
        // No context counts as a failed request and gives the same empty body.
        if (!context) return "";
        // The body is held in its own string before the context is freed.
        const std::string body = CURL_Get(url(), context);
        freeCurlContext(context);
        return body;
    }
    // What the proxy saw: one entry per request, its credentials ("" when none).
    std::vector<std::string> proxyCredentials() const {
        // Read anew on each call, so the list grows with every request the proxy logs and callers
        // compare its size before and after.
        std::vector<std::string> out;
        for (const std::string& line : kvtest::readLines(proxy_.folder() + "/requests.jsonl")) {
            const auto entry = nlohmann::json::parse(line);
            // The log has null for a request without credentials; it becomes an empty entry so
            // that the request is still counted.
            out.push_back(entry["credentials"].is_null() ? "" : entry["credentials"]);
        }
        return out;
    }

    // Starts the steps before the dialog, because getProxyDialog returns only when the window has
    // closed. The steps run inside its event loop and have to end it.
    int run(ProxySettings& settings, kvtest::Steps& steps, int64_t parent = -1,
            const std::string& language = "") {
        steps.start();
        return getProxyDialog(settings, parent, language);
    }

    kvtest::TempDir dir_;
    kvtest::TestCa ca_;
    kvtest::ServerProcess web_, proxy_;
};

// Goes the whole way from the dialog to the wire: choose the server option, type address and
// credentials, save, then look in the proxy's own log for what arrived.
TEST_F(ProxyDialogTest, ManualProxyWithCredentialsCarriesThemOnTheNextRequest) {
    startServers();
    ProxySettings settings;  // no proxy yet
    kvtest::Steps steps;
    // Waits until the dialog has been drawn, since this step takes a screenshot.
    steps.when(kvtest::drawn(dialogWindow), [&] {
        EXPECT_EQ(rtWindowGetTitle(dialogWindow()), "Proxy Settings (optional)");
        // A new record has selection 0, shown as the first option. The fields belong to the other
        // options and are disabled.
        EXPECT_EQ(rtGadgetGetState(rtTestGadget("cboProxy1")), 1);
        for (const char* field :
             {"strProxyURL", "strProxyPACURL", "strProxyUsername", "strProxyPassword"})
            EXPECT_TRUE(disabled(field)) << field;
        kvtest::screenshot(dialogWindow(), "proxy_dialog_none");
        EXPECT_TRUE(rtTestClick("cboProxy2"));
    });
    // A step of its own, so the click on the option has taken effect before the fields are
    // checked. Only the PAC field stays disabled for a proxy server.
    steps.then([&] {
        EXPECT_FALSE(disabled("strProxyURL"));
        EXPECT_TRUE(disabled("strProxyPACURL"));
        EXPECT_FALSE(disabled("strProxyUsername"));
        EXPECT_TRUE(rtTestType("strProxyURL", proxyAddress()));
        EXPECT_TRUE(rtTestType("strProxyUsername", kProxyUser));
        EXPECT_TRUE(rtTestType("strProxyPassword", kProxyPassword));
    });
    steps.then([&] {
        kvtest::screenshot(dialogWindow(), "proxy_dialog_server");
        EXPECT_TRUE(rtTestClick("btnOK"));
    });
    EXPECT_EQ(run(settings, steps), 1);
    EXPECT_EQ(steps.ran(), 3u);
    // The stored numbers are 0 for no proxy, 1 for a server and 2 for a PAC file, one less than
    // the number in the option's name.
    EXPECT_EQ(settings.selection, 1);
    EXPECT_EQ(settings.server, proxyAddress());
    EXPECT_EQ(settings.username, kProxyUser);
    EXPECT_EQ(settings.password, kProxyPassword);

    // A body came back, and the log checked next shows that it came through the proxy.
    EXPECT_FALSE(nextRequest(settings).empty());
    const auto seen = proxyCredentials();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::string(kProxyUser) + ":" + kProxyPassword);
    EXPECT_EQ(kvtest::readFile(dir_.file("client.log")).find(kProxyPassword), std::string::npos);
}

// Each case saves a choice in the dialog, makes one request and compares the length of the proxy's
// log before and after. A body alone proves little, because the web server can also be reached
// directly.
TEST_F(ProxyDialogTest, EachChoiceTakesEffectOnTheNextRequest) {
    startServers();
    const std::string viaProxy = dir_.file("via_proxy.pac");
    const std::string direct = dir_.file("direct.pac");
    // With DIRECT as a fallback the request could succeed even if the proxy were not used, so the
    // log has to decide.
    kvtest::writeFile(viaProxy, "function FindProxyForURL(url, host) { return \"PROXY " +
                                    proxyAddress() + "; DIRECT\"; }\n");
    kvtest::writeFile(direct, "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n");
    ASSERT_TRUE(isPacAvailable()) << "the PAC evaluator is needed here";

    struct Case {
        const char* name;
        const char* option;  // clicked in the dialog
        std::string field;   // typed into the option's field
        std::string value;
        // Whether the proxy's log must grow by the request or stay exactly as it was.
        bool throughProxy;
    };
    const Case cases[] = {
        {"PAC file naming the proxy", "cboProxy3", "strProxyPACURL", viaProxy, true},
        {"PAC file saying DIRECT", "cboProxy3", "strProxyPACURL", direct, false},
        {"no proxy", "cboProxy1", "", "", false},
        // Named differently from the PAC's proxy: pooled connections are kept per proxy, and the
        // tunnel of the first case must not carry this request unseen.
        {"proxy server", "cboProxy2", "strProxyURL", "localhost:" + std::to_string(proxy_.port()),
         true},
    };
    // Starts from a stored server choice with credentials, so "no proxy" must really drop it.
    ProxySettings settings{1, proxyAddress(), "", kProxyUser, kProxyPassword};
    // The record is carried from case to case, so each dialog opens with the choice saved by the
    // one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::Steps steps;
        steps.then([&] { EXPECT_TRUE(rtTestClick(c.option)); });
        steps.then([&] {
            // The option without a proxy has no field to fill in.
            if (!c.field.empty()) EXPECT_TRUE(rtTestType(c.field.c_str(), c.value));
            if (std::string(c.option) == "cboProxy3")
                kvtest::screenshot(dialogWindow(), "proxy_dialog_pac");
            EXPECT_TRUE(rtTestClick("btnOK"));
        });
        EXPECT_EQ(run(settings, steps), 1);
        // Taken after the dialog has closed, so only the request below can make the difference.
        const size_t before = proxyCredentials().size();
        EXPECT_FALSE(nextRequest(settings).empty());
        const size_t after = proxyCredentials().size();
        if (c.throughProxy) {
            EXPECT_GT(after, before);
            // No case types credentials. They come from the initial record and have to survive the
            // other choices, including "no proxy" just before the last case.
            EXPECT_EQ(proxyCredentials().back(), std::string(kProxyUser) + ":" + kProxyPassword);
        } else {
            EXPECT_EQ(after, before);
        }
    }

    // The environment's proxy, taken into a record without a choice (as at the first start).
    ProxySettings fresh;
    setenv(
        "https_proxy",
        ("http://" + std::string(kProxyUser) + ":" + kProxyPassword + "@" + proxyAddress()).c_str(),
        1);
    EXPECT_TRUE(takeEnvironmentProxy(fresh));
    // Removed before the request, so that only the values copied into the record can lead it to
    // the proxy.
    unsetenv("https_proxy");
    EXPECT_EQ(fresh.selection, 1);
    const size_t before = proxyCredentials().size();
    EXPECT_FALSE(nextRequest(fresh).empty());
    // ASSERT, because the next line reads the last entry and has to mean this request.
    ASSERT_GT(proxyCredentials().size(), before);
    EXPECT_EQ(proxyCredentials().back(), std::string(kProxyUser) + ":" + kProxyPassword);
    EXPECT_EQ(kvtest::readFile(dir_.file("client.log")).find(kProxyPassword), std::string::npos);
}

TEST_F(ProxyDialogTest, EmptyRequiredFieldTurnsRedAndTheDialogStaysOpen) {
    // Server option with an address of three blanks, which counts as empty.
    ProxySettings settings{1, "   ", "", "", ""};
    kvtest::Steps steps;
    // This save must be refused: the following steps can only work if the window is still there.
    steps.then([&] { EXPECT_TRUE(rtTestClick("btnOK")); });
    steps.then([&] {
        EXPECT_NE(rtTestGadget("btnOK"), 0) << "the dialog must stay open";
        EXPECT_EQ(rtGadgetGetColor(rtTestGadget("strProxyURL"), kColorBack),
                  int64_t(kProxyFieldMissingColour));
        kvtest::screenshot(dialogWindow(), "proxy_dialog_missing_server");
        // Without a proxy the server field is no longer required, so the next save goes through.
        EXPECT_TRUE(rtTestClick("cboProxy1"));
    });
    steps.then([&] { EXPECT_TRUE(rtTestClick("btnOK")); });
    EXPECT_EQ(run(settings, steps), 1);
    EXPECT_EQ(steps.ran(), 3u);
    EXPECT_EQ(settings.selection, 0);
    // The blanks stay as they were; choosing no proxy changes the selection and not the stored
    // texts.
    EXPECT_EQ(settings.server, "   ");
}

// Runs the three ways out after the same edit. Each returns 1 just as a save does, so only the
// record shows that nothing was stored.
TEST_F(ProxyDialogTest, CancelEscapeAndCloseBoxLeaveTheRecord) {
    const ProxySettings stored{1, "proxy.example.test:3128", "", "u", "p"};
    for (int way = 0; way < 3; ++way) {
        // A copy for each round, so a record changed in one way out can't hide a fault in the
        // next.
        ProxySettings settings = stored;
        kvtest::Steps steps;
        steps.then([&] { EXPECT_TRUE(rtTestType("strProxyURL", "changed:1")); });
        steps.then([&] {
            if (way == 0) EXPECT_TRUE(rtTestClick("btnCancel"));
            if (way == 1) EXPECT_TRUE(rtTestKey(dialogWindow(), 27));
            if (way == 2) EXPECT_TRUE(rtTestCloseBox(dialogWindow()));
        });
        EXPECT_EQ(run(settings, steps), 1) << way;
        // Both steps ran, so the field had really been edited before the dialog was left.
        EXPECT_EQ(steps.ran(), 2u) << way;
        EXPECT_EQ(settings.server, stored.server) << way;
        EXPECT_EQ(settings.selection, 1) << way;
    }
}

// A PAC choice that cannot work is no proxy from the moment the dialog shows it so, Cancel or not;
// the location and the other texts stay for a later start that has the evaluator.
TEST_F(ProxyDialogTest, WithoutPacEvaluatorThePacChoiceBecomesNoProxyEvenAfterCancel) {
    // No evaluator can be loaded from this path, which makes PAC unavailable for this test;
    // TearDown clears it.
    setPacLibraryPathForTesting(dir_.file("no-such-library.so"));
    ProxySettings settings{2, "kept.example:3128", "http://127.0.0.1:9/proxy.pac", "u", "p"};
    kvtest::Steps steps;
    // The dialog opens with the PAC option disabled and the first one already chosen, although the
    // record came in with selection 2.
    steps.then([&] {
        EXPECT_TRUE(disabled("cboProxy3"));
        EXPECT_EQ(rtGadgetGetState(rtTestGadget("cboProxy1")), 1);
        EXPECT_EQ(rtGadgetGetState(rtTestGadget("cboProxy3")), 0);
        EXPECT_TRUE(rtTestClick("btnCancel"));
    });
    EXPECT_EQ(run(settings, steps), 1);
    // Changed in spite of Cancel, whereas the address, location and credentials checked below are
    // untouched.
    EXPECT_EQ(settings.selection, 0);
    EXPECT_EQ(settings.server, "kept.example:3128");
    EXPECT_EQ(settings.pacFile, "http://127.0.0.1:9/proxy.pac");
    EXPECT_EQ(settings.username, "u");
    EXPECT_EQ(settings.password, "p");
}

// A selection outside 0 to 2 matches no option. The dialog then leaves all four fields enabled,
// and saving without a click must not turn the 7 into one of the known values.
TEST_F(ProxyDialogTest, UnknownSelectionOpensWithNoOptionAndSaveKeepsIt) {
    ProxySettings settings{7, "a:1", "b.pac", "u", "p"};
    kvtest::Steps steps;
    steps.then([&] {
        for (const char* option : {"cboProxy1", "cboProxy2", "cboProxy3"})
            EXPECT_EQ(rtGadgetGetState(rtTestGadget(option)), 0) << option;
        for (const char* field :
             {"strProxyURL", "strProxyPACURL", "strProxyUsername", "strProxyPassword"})
            EXPECT_FALSE(disabled(field)) << field;
        EXPECT_TRUE(rtTestClick("btnOK"));
    });
    EXPECT_EQ(run(settings, steps), 1);
    EXPECT_EQ(settings.selection, 7);
    EXPECT_EQ(settings.server, "a:1");
}

TEST_F(ProxyDialogTest, GermanTextsOverAParentWhoseInputWaits) {
    const int64_t parent = rtWindowOpen(-1, 100, 100, 400, 300, "Parent", 0x08 | 0x04);
    ASSERT_NE(parent, 0);
    ProxySettings settings;
    kvtest::Steps steps;
    steps.then([&] {
        // The parent takes no input for as long as the dialog is open, and gets it back once the
        // dialog has returned.
        EXPECT_TRUE(rtWindowInputDisabled(parent));
        EXPECT_EQ(rtWindowGetTitle(dialogWindow()), "Proxy-Einstellungen (Optional)");
        EXPECT_EQ(text("cboProxy1"), "Keinen Proxy-Server verwenden");
        EXPECT_EQ(text("btnOK"), "Speichern");
        EXPECT_EQ(text("btnCancel"), "Abbruch");
        EXPECT_EQ(text("txtProxyPassword"), "Proxy-Passwort:");
        EXPECT_EQ(rtGadgetBoxWidth(rtTestGadget("imgProxy")) >= 48, true);
        kvtest::screenshot(dialogWindow(), "proxy_dialog_de");
        EXPECT_TRUE(rtTestClick("btnCancel"));
    });
    // The language given here decides the texts of the dialog, although SetUp loaded the English
    // ones.
    EXPECT_EQ(run(settings, steps, parent, "de"), 1);
    EXPECT_FALSE(rtWindowInputDisabled(parent));
    rtWindowClose(parent);
    // Leaves the English texts in place for whatever runs next in this process.
    getProxy_LoadLanguage("en");
}

}  // namespace
}  // namespace kv::client
