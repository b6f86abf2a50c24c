// Every window and dialog of the client opened in each language of its tables, at scale 1 and
// 1.5: no text may be wider or taller than its gadget (the toolkit's text layout measures each in
// the gadget's own font, rtTestTextsThatDoNotFit), no row of tabs may need scrolling, and every
// canvas button is offered to assistive technology as a push button named by its caption.
// Screenshots of every window in every language under the build folder's screenshots/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "client/compose/compose_window.h"
#include "client/config/config_wizard.h"
#include "client/config/email_assistant.h"
#include "client/config/proxy_dialog.h"
#include "client/config/reset_password_dialog.h"
#include "client/config/settings_dialog.h"
#include "client/reader/identity_dialog.h"
#include "client/reader/identity_info.h"
#include "client/reader/payment_request.h"
#include "client/reader/printing.h"
#include "client/reader/reader_window.h"
#include "client/toolkit/canvas_buttons.h"
#include "client/toolkit/message_box.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/message_texts.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/web_view.h"
#include "platform/gui/windows.h"
#include "support/scoped_env.h"
#include "support/steps.h"
#include "support/window_drawn.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

using Case = std::tuple<const char*, float>;  // language, display scale

int64_t windowOf(const std::string& gadget) {
    return rt::rtGadgetWindow(rt::rtTestGadget(gadget));
}

// The window holding `gadget` is on screen, its loop has taken every event so far, and it has
// been drawn as it stays (the toolkit styles a gadget with its font when it draws it).
std::function<bool()> shownWith(const std::string& gadget) {
    auto drawn = kvtest::drawn([gadget] { return windowOf(gadget); });
    return [gadget, drawn] {
        const int64_t window = windowOf(gadget);
        return window != 0 && rt::rtWindowIsVisible(window) && !rt::rtWindowInputDisabled(window) &&
               rt::rtEventPending() == 0 && drawn();
    };
}

class LanguageFit : public kvtest::StandinClientTest, public ::testing::WithParamInterface<Case> {
  protected:
    static void SetUpTestSuite() {
        StandinClientTest::SetUpTestSuite();
        if (!rt::rtGuiInit()) return;
        // One message for the reading window and one payment request, from alice to bob.
        kvtest::configureStandinAccount(*standin_, "alice");
        const std::string work = dir_->file("work");
        kvtest::writeFile(work + "/body.html",
                          "<html><body><p>Quarterly figures</p></body></html>");
        kvtest::writeFile(work + "/figures.csv", "a;b\n1;2\n");
        const kvtest::RunResult r = kvtest::runClient(
            {"-M", "-o", work + "/msg.kvc", "-i", work + "/body.html", "-s", "Figures", "-r",
             "bob@example.com", "-d", "3", work + "/figures.csv"},
            work);
        ASSERT_EQ(r.status, 0) << r.errors;
        message_ = work + "/msg.kvc";
        payment_ = kvtest::composePaymentRequest(*standin_, *dir_, "pay.kvc",
                                                 {{"invoice.pdf", "%PDF-1.4\n%%EOF\n"}});
    }

    void SetUp() override {
        if (!rt::rtGuiInit()) GTEST_SKIP() << "no display available for window tests";
        ASSERT_FALSE(message_.empty());
        rt::rtTestClearAnswers();
        rt::rtTestClearShown();
        rt::rtEventClear();
        const auto [language, scale] = GetParam();
        language_ = language;
        scale_ = scale;
        // Bob reads; the settings carry the language as the settings dialog stores it, and the
        // start loads the program's font from them.
        kvtest::configureStandinAccount(*standin_, "bob");
        program().settings.language = language_;
        program().settings.kessvoProviderName = "Stand-in Provider";
        ASSERT_EQ(SaveSettings(), 0);
        LoadSettings();
        // A user whose system speaks the language sees every group in it.
        LoadMainLanguage(language_);
        sdkGui_LoadLanguage(language_);
        getProxy_LoadLanguage(language_);
        getConfig_LoadLanguage(language_);
        getSMTP_LoadLanguage(language_);
        AutoUpdate_LoadLanguage(language_);
        LoadErrorMessages(language_);
        SetDisplayScaleForTest(scale_);
        FrameServices services = frameServices();
        saved_ = services;
        services.CheckProgramPassword = [] { return 1; };
        services.ShowAdWindow = [](const std::string&) {};
        services.openWithSystem = [](const std::string&) {};
        installFrameServices(services);
        program().customisation.DisableUpdate = 1;
        const std::string bin = dir_->file("bin");
        mkdir(bin.c_str(), 0700);
        kvtest::writeFile(bin + "/lpstat",
                          "#!/bin/sh\n"
                          "case \"$1\" in\n"
                          "-d) echo 'system default destination: Office_Laser' ;;\n"
                          "-p) echo 'printer Office_Laser is idle.  enabled since Sat 12 Dec "
                          "2026 09:00:00' ;;\n"
                          "esac\n");
        chmod((bin + "/lpstat").c_str(), 0755);
        path_ = std::make_unique<kvtest::ScopedEnv>("PATH", bin + ":/usr/bin:/bin");
    }
    void TearDown() override {
        if (IsSkipped()) return;
        path_.reset();
        SetDisplayScaleForTest(0);
        installFrameServices(saved_);
        program().customisation.DisableUpdate = 0;
        commandLineMap().clear();
        rt::rtGuiReleaseAll();
    }

    // What does not fit in the window, noted with where it was seen, and its screenshot.
    void measure(const std::string& what, int64_t window) {
        const std::string where =
            language_ + " " + std::to_string(scale_).substr(0, 3) + " " + what + ": ";
        for (const std::string& misfit : rt::rtTestTextsThatDoNotFit(window))
            misfits_.push_back(where + misfit);
        kvtest::screenshot(window,
                           "fit_" + language_ + "_" + (scale_ > 1 ? "15" : "10") + "_" + what);
        ++measured_;
    }
    // Measures the window holding `gadget` once it is shown, then closes it with its close box.
    void measureAndClose(kvtest::Steps& steps, const std::string& what, const std::string& gadget) {
        steps.when(shownWith(gadget), [this, what, gadget] {
            measure(what, windowOf(gadget));
            EXPECT_TRUE(rt::rtTestCloseBox(windowOf(gadget))) << what;
        });
    }
    // The canvas buttons of a window as assistive technology is told of them.
    static std::vector<std::string> canvasButtonsOffered(int64_t window) {
        std::vector<std::string> offered;
        for (const CanvasButton& b : canvasButtonStyle.buttons)
            if (b.window == window && !b.hidden)
                offered.push_back(rt::rtTestGadgetAccessible(std::to_string(b.gadget)));
        return offered;
    }
    // Every canvas button of the window is a push button named on one line by its caption or its
    // tip, and no two share a name (the reading window's two Reply buttons share their caption,
    // and are told apart by their tips).
    static void expectNamedPushButtons(int64_t window, const std::string& what) {
        const std::vector<std::string> offered = canvasButtonsOffered(window);
        EXPECT_FALSE(offered.empty()) << what;
        std::set<std::string> names;
        for (const CanvasButton& b : canvasButtonStyle.buttons) {
            if (b.window != window || b.hidden) continue;
            const std::string offer = rt::rtTestGadgetAccessible(std::to_string(b.gadget));
            const std::string caption = "push button: " + rt::rtAccessibleName(b.text);
            const std::string tip =
                "push button: " + rt::rtAccessibleName(rt::rtGadgetGetToolTip(b.gadget));
            EXPECT_TRUE(offer == caption || offer == tip) << what << ": " << offer;
            EXPECT_NE(offer, "push button: ") << what;
            EXPECT_EQ(offer.find('\n'), std::string::npos) << what << ": " << offer;
            EXPECT_TRUE(names.insert(offer).second) << what << ": twice " << offer;
        }
    }

    std::string language_;
    float scale_ = 1;
    std::vector<std::string> misfits_;
    int measured_ = 0;
    FrameServices saved_{};
    std::unique_ptr<kvtest::ScopedEnv> path_;
    static inline std::string message_, payment_;
};

TEST_P(LanguageFit, EveryTextFitsItsGadget) {
    // The settings dialog, every tab shown once.
    {
        kvtest::Steps steps;
        steps.when(shownWith(kSettingsSave), [&] {
            for (int tab = 0; tab < 5; ++tab) {
                steps.when(shownWith(kSettingsSave),
                           [&, tab] { EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, tab)); });
                // Every tab's gadgets are measured with the first; the others are looked at.
                steps.when(shownWith(kSettingsSave), [&, tab] {
                    if (tab == 0)
                        measure("settings", windowOf(kSettingsSave));
                    else
                        kvtest::screenshot(windowOf(kSettingsSave),
                                           "fit_" + language_ + "_" + (scale_ > 1 ? "15" : "10") +
                                               "_settings" + std::to_string(tab));
                });
            }
            steps.when(shownWith(kSettingsSave),
                       [] { EXPECT_TRUE(rt::rtTestClick(kSettingsCancel)); });
        });
        steps.start();
        EXPECT_EQ(kessvoConfig(-1), 0);
    }
    // The dialogs built from the definitions of their own tables.
    {
        kvtest::Steps steps;
        measureAndClose(steps, "about", "btnOk");
        steps.start();
        ShowAboutWindow();
    }
    {
        kvtest::Steps steps;
        measureAndClose(steps, "proxy", "cboProxy1");
        steps.start();
        ProxySettings proxy{1, "proxy.example:3128", "", "", ""};
        getProxyDialog(proxy, -1, "");
    }
    {
        kvtest::Steps steps;
        measureAndClose(steps, "assistant", "txtMail");
        steps.start();
        MailAssistantResult result;
        result.username = "bob@example.com";
        DisplayMailAssistant(result, "", -1);
    }
    {
        kvtest::Steps steps;
        measureAndClose(steps, "resetPassword", "strMail");
        steps.start();
        ResetPasswordDialog(ProxySettings{}, -1, "bob@example.com");
    }
    {
        kvtest::Steps steps;
        measureAndClose(steps, "identity", "txtOwnerName");
        steps.start();
        IdentityInfo identity;
        identity.UserID = "bob@example.com";
        identity.OwnerType = "person";
        identity.OwnerName = "Bob Example";
        identity.ProviderName = "Stand-in Provider";
        identity.AuthLevel = "2";
        identity.KeyType = "RSA";
        identity.KeyLength = "4096";
        identity.KeyDate = "2026-12-12";
        showIdentityDialog(&identity, -1);
    }
    {
        kvtest::Steps steps;
        measureAndClose(steps, "printer", "cmbPrinter");
        steps.start();
        PrinterSelectionWindow(-1);
    }
    // Both wizard pages: the e-mail page (with Sign Up) and the provider page.
    for (int mode : {0, 1}) {
        kvtest::Steps steps;
        const std::string what = mode == 0 ? "wizardMail" : "wizardProvider";
        steps.when(shownWith(kWizardLogin), [&, what] {
            measure(what, configWizardWindow());
            expectNamedPushButtons(configWizardWindow(), what);
            EXPECT_TRUE(rt::rtTestCloseBox(configWizardWindow()));
        });
        steps.start();
        ConfigWizardResult result;
        ProxySettings proxy;
        getConfig_main(result, proxy, mode, mode == 0 ? "" : standin_->url(),
                       mode == 0 ? "https://signup.example/" : "");
    }
    // The compose window.
    {
        kvtest::Steps steps;
        steps.closes(composeWindowHandle);
        steps.when(shownWith("compose.send"), [&] {
            measure("compose", composeWindowHandle());
            expectNamedPushButtons(composeWindowHandle(), "compose");
            EXPECT_TRUE(rt::rtTestCloseBox(composeWindowHandle()));
        });
        steps.start();
        kessvoCompose();
    }
    // The reading window with bob's message, and the payment request.
    {
        kvtest::Steps steps;
        steps.when(
            [shown = shownWith("reader.body")] {
                const int64_t body = rt::rtGadgetByName("reader.body");
                return body != 0 && !rt::rtWebIsLoading(body) && shown();
            },
            [&] {
                const int64_t window = windowOf("reader.body");
                measure("reader", window);
                expectNamedPushButtons(window, "reader");
                EXPECT_TRUE(rt::rtTestCloseBox(window));
            });
        steps.start();
        commandLineMap().clear();
        commandLineMap().set("i", message_);
        kessvoOpen();
    }
    if (!payment_.empty()) {
        kvtest::Steps steps;
        steps.when(shownWith("btnDisplay"), [&] {
            measure("payment", windowOf("btnDisplay"));
            expectNamedPushButtons(windowOf("btnDisplay"), "payment");
            EXPECT_TRUE(rt::rtTestCloseBox(windowOf("btnDisplay")));
        });
        steps.start();
        DisplayDunrix(payment_);
    }
    EXPECT_EQ(measured_, 12);
    EXPECT_EQ(misfits_, std::vector<std::string>{});
    for (const std::string& misfit : misfits_) ADD_FAILURE() << misfit;
}

// The settings' SMTP port shows all five digits of the highest port (it showed two of four).
TEST_P(LanguageFit, SmtpPortShowsFiveDigits) {
    kvtest::Steps steps;
    steps.when(shownWith(kSettingsSave), [&] {
        EXPECT_TRUE(rt::rtTestChoose(kSettingsPanel, 3));
        // The server's fields take text once the system's mail program is not used.
        if (rt::rtGadgetGetState(rt::rtTestGadget("chkSystemMailer")) != 0)
            EXPECT_TRUE(rt::rtTestClick("chkSystemMailer"));
    });
    steps.when(
        [shown = shownWith("strSmtpPort")] {
            return !rt::rtGadgetIsDisabled(rt::rtTestGadget("strSmtpPort")) && shown();
        },
        [] { EXPECT_TRUE(rt::rtTestType("strSmtpPort", "65535")); });
    steps.when(shownWith("strSmtpPort"), [&] {
        EXPECT_EQ(rt::rtGadgetGetText(rt::rtTestGadget("strSmtpPort")), "65535");
        EXPECT_EQ(rt::rtTestFieldTextMisfit("strSmtpPort"), "");
        kvtest::screenshot(windowOf(kSettingsSave),
                           "fit_" + language_ + "_" + (scale_ > 1 ? "15" : "10") + "_smtp_port");
        EXPECT_TRUE(rt::rtTestClick(kSettingsCancel));
    });
    steps.start();
    EXPECT_EQ(kessvoConfig(-1), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageFit,
                         ::testing::Combine(::testing::Values("de", "en", "fr", "cn"),
                                            ::testing::Values(1.0f, 1.5f)),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) > 1 ? "_scale15" : "_scale1");
                         });

}  // namespace
}  // namespace kv::client
