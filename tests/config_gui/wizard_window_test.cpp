// The configuration wizard as a new user meets it: the client started with no arguments and an
// empty home folder opens the wizard, which is walked by its control names through the stand-in's
// lookup service and provider; failures show their boxes and leave the wizard usable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/main_frame.h"
#include "client/app/settings.h"
#include "client/app/windows_module.h"
#include "client/client_test_support.h"
#include "client/compose/compose_window.h"
#include "client/config/config_wizard.h"
#include "client/config/config_wizard_request.h"
#include "client/config/provider_configuration.h"
#include "client/config/provider_list.h"
#include "client/config/proxy_choice.h"
#include "client/config/reset_password_dialog.h"
#include "client/toolkit/canvas_buttons.h"
#include "client/toolkit/message_box.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/toolkit_services.h"
#include "foundation/base64_hex.h"
#include "foundation/folders.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/gui/artwork.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/gui/requesters.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/windows.h"
#include "platform/json.h"
#include "support/steps.h"
#include "support/window_drawn.h"
#include "toolkit_gui/screenshots.h"

namespace kv::client {
namespace {

using namespace rt;

bool shown(int64_t window) {
    return window != 0 && rtWindowIsValid(window) && rtWindowIsVisible(window) &&
           !rtWindowInputDisabled(window);
}

int64_t windowOf(const std::string& gadget) {
    const int64_t g = rtTestGadget(gadget);
    return g ? rtWindowNative(rtGadgetWindow(g)) : 0;
}

void screenshotOf(int64_t window, const std::string& name) {
    EXPECT_EQ(rtTestScreenshot(window, kvtest::screenshotPath(name)), 0) << name;
}

// The window of `gadget`, drawn and still: ready to be photographed.
std::function<bool()> drawnWindowOf(const std::string& gadget) {
    return kvtest::drawn([gadget] { return windowOf(gadget); });
}

std::function<bool()> wizardDrawn() {
    return kvtest::drawn([] { return configWizardWindow(); });
}

// The code box (the client's own message box window) shows `code`; its OK is clicked.
void answerCodeBox(kvtest::Steps& steps, int64_t code, const std::string& screenshot,
                   std::vector<std::string>* texts,
                   std::source_location where = std::source_location::current()) {
    const auto ready = drawnWindowOf(kMessageBoxOk);
    steps.when(
        [=] { return shown(windowOf(kMessageBoxOk)) && (screenshot.empty() || ready()); },
        [=] {
            const std::string text = rtGadgetGetText(rtTestGadget(kMessageBoxText));
            texts->push_back(text);
            EXPECT_NE(text.find("Status-Code " + std::to_string(code) + "."), std::string::npos)
                << text;
            if (!screenshot.empty()) screenshotOf(windowOf(kMessageBoxOk), screenshot);
            EXPECT_TRUE(rtTestClick(kMessageBoxOk));
        },
        where);
}

// The wizard shows its `field` again, usable.
std::function<bool()> wizardReady(const char* field) {
    return [=] {
        const int64_t w = configWizardWindow();
        return shown(w) && rtTestGadget(field) != 0 && !rtTestGadget(kMessageBoxOk);
    };
}

bool type(const char* field, const std::string& text) {
    return rtTestType(field, text);
}

int scaled(int units) {
    return int(float(units) * GetDisplayScale() + 0.5f);
}

// How far the window's top `rows` pixel rows (above the first label) stray from the same rows of
// the page picture at the window's scale: the mean difference per colour channel, 0 to 255.
double differenceFromPagePicture(int64_t window, int rows) {
    const int64_t shot = rtTestScreenshotImage(window);
    const int64_t page = rtArtworkImage(-1, "wizard_background", GetDisplayScale() > 1.5f ? 2 : 1);
    EXPECT_NE(shot, 0);
    EXPECT_NE(page, 0);
    if (!shot || !page) return 255;
    EXPECT_TRUE(rtImageResize(page, scaled(310), scaled(600)));
    const int width = std::min(rtImagePixelWidth(shot), rtImagePixelWidth(page));
    double sum = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t a = rtImagePixel(shot, x, y), b = rtImagePixel(page, x, y);
            for (int shift : {0, 8, 16})
                sum += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
        }
    rtImageFree(shot);
    rtImageFree(page);
    return sum / (3.0 * rows * width);
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class WizardWindow : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        if (!rtGuiInit()) GTEST_SKIP() << "no display available for window tests";
        // The program's end closes the library; each case works with it bound.
        ASSERT_TRUE(kvtest::bindLibrary());
        // The wizard's own texts, as the client's start loads them: cases that open the wizard
        // without the start would otherwise show "?" for every label.
        getConfig_LoadLanguage("en");
        LoadMainLanguage("en");
        rtTestClearAnswers();
        rtTestClearShown();
        installProxyResolution();
        installConfigurationServices();
        installToolkitServices();
    }
    void TearDown() override {
        // Frees what the program keeps for the next window (the buttons' panels, the fonts).
        if (rtGuiAvailable()) rtGuiReleaseAll();
    }
    std::vector<std::string> texts_;
    std::string resets() {
        std::string answer;
        EXPECT_TRUE(standin_->admin("GET", "resets", "", &answer));
        return answer;
    }
};

TEST_F(WizardWindow, FirstStartConfiguresTheClientThroughTheWizard) {
    const kvtest::StandinAccount* alice = standin_->account("alice");
    ASSERT_NE(alice, nullptr);
    ASSERT_TRUE(standin_->admin("POST", "providerlist", R"({"default": true})"));
    // The provider's logo, sent with its configuration.
    const std::string logo(rtArtworkPng("logo_placeholder"));
    ASSERT_FALSE(logo.empty());
    auto provider = rt::jsonNewDocument();
    provider->root().putString("providerLogo", base64Encode(logo));
    ASSERT_TRUE(standin_->admin("POST", "provider", rt::jsonWrite(provider->root())));
    const std::string home = dir_->file("home");
    ASSERT_EQ(rt::fileSize(settingsFilePath()), -1) << "the client must start unconfigured";

    std::vector<std::string> codeTexts;
    kvtest::Steps steps;
    const auto wizardShown = wizardDrawn();
    steps.when([&] { return wizardReady(kWizardAccount)() && wizardShown(); },
               [&] {
                   EXPECT_EQ(rtWindowGetTitle(configWizardWindow()), "kessvo Configuration");
                   EXPECT_EQ(rtTestGadget(kWizardUrl), 0);
                   EXPECT_EQ(rtWindowInnerHeight(configWizardWindow()), scaled(347));
                   screenshotOf(configWizardWindow(), "wizard_mail_page");
                   // The page is the program's own picture: its band and logo above the first
                   // label.
                   EXPECT_LT(differenceFromPagePicture(configWizardWindow(), scaled(80)), 2.0);
                   // The mouse over Login: the wizard's loop shows it in its hover state.
                   const int64_t login = rtTestGadget(kWizardLogin);
                   EXPECT_TRUE(rtTestMovePointer(configWizardWindow(), rtGadgetPosX(login) + 20,
                                                 rtGadgetPosY(login) + 10));
               });
    const auto hoverShown = wizardDrawn();
    steps.when([&] { return hoveredCanvasButton == rtTestGadget(kWizardLogin) && hoverShown(); },
               [&] {
                   screenshotOf(configWizardWindow(), "wizard_login_hover");
                   EXPECT_TRUE(rtTestMovePointer(configWizardWindow(), 2, 2));
               });
    // Too short a password: the check's box, no request.
    steps.when(wizardReady(kWizardAccount), [&] {
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        EXPECT_TRUE(type(kWizardAccount, "  " + alice->email + " "));
        EXPECT_TRUE(type(kWizardPassword, "12345"));
        EXPECT_TRUE(rtTestClick(kWizardLogin));
    });
    steps.when([&] { return !rtTestShownRequesters().empty() && wizardReady(kWizardAccount)(); },
               [&] {
                   EXPECT_EQ(rtTestShownRequesters().back().text, getConfig_Text(20));
                   // A wrong password.
                   EXPECT_TRUE(type(kWizardPassword, "wrong-password"));
                   EXPECT_TRUE(rtTestClick(kWizardLogin));
               });
    answerCodeBox(steps, 10, "wizard_wrong_password", &codeTexts);
    // Forgot password: the address is offered, the reset goes through the lookup service.
    steps.when(wizardReady(kWizardAccount), [&] { EXPECT_TRUE(rtTestClick(kWizardForgot)); });
    const auto forgotShown = drawnWindowOf("strMail");
    steps.when([&] { return shown(windowOf("strMail")) && forgotShown(); },
               [&] {
                   const int64_t dialog = windowOf("strMail");
                   EXPECT_EQ(rtGadgetGetText(rtTestGadget("strMail")), alice->email);
                   EXPECT_EQ(rtWindowGetTitle(dialog), getConfig_Text(4));
                   EXPECT_TRUE(rtWindowInputDisabled(configWizardWindow()));
                   screenshotOf(dialog, "wizard_forgot_password");
                   rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
                   EXPECT_TRUE(rtTestClick("btnOK"));
               });
    // The reset reported as sent; then an address the lookup service does not know: its box,
    // then the provider page.
    steps.when([&] { return windowOf("strMail") == 0 && wizardReady(kWizardAccount)(); },
               [&] {
                   bool told = false;
                   for (const ShownRequester& box : rtTestShownRequesters())
                       told = told || box.text == getConfig_Text(23);
                   EXPECT_TRUE(told);
                   EXPECT_NE(resets().find("\"alice\""), std::string::npos);
                   EXPECT_TRUE(type(kWizardAccount, "nobody@example.com"));
                   EXPECT_TRUE(type(kWizardPassword, "whatever1"));
                   EXPECT_TRUE(rtTestClick(kWizardLogin));
               });
    answerCodeBox(steps, 55, "wizard_unknown_address", &codeTexts);
    const auto providerShown = wizardDrawn();
    steps.when([&] { return wizardReady(kWizardUrl)() && providerShown(); },
               [&] {
                   EXPECT_EQ(rtGadgetGetText(rtTestGadget(kWizardAccount)), "nobody@example.com");
                   EXPECT_EQ(rtGadgetGetText(rtTestGadget(kWizardPassword)), "whatever1");
                   const int64_t combo = rtTestGadget(kWizardProvider);
                   EXPECT_EQ(rtGadgetItemCount(combo), 4);
                   EXPECT_EQ(rtGadgetGetItemText(combo, 0), "Custom Provider");
                   EXPECT_EQ(rtWindowInnerHeight(configWizardWindow()), scaled(461));
                   screenshotOf(configWizardWindow(), "wizard_provider_page");
                   // A provider that does not answer.
                   EXPECT_TRUE(type(kWizardUrl, "https://127.0.0.1:9"));
                   EXPECT_TRUE(type(kWizardAccount, "alice"));
                   EXPECT_TRUE(type(kWizardPassword, alice->password));
                   EXPECT_TRUE(rtTestClick(kWizardLogin));
               });
    const auto unreachableShown = drawnWindowOf(kMessageBoxOk);
    steps.when([&] { return shown(windowOf(kMessageBoxOk)) && unreachableShown(); },
               [&] {
                   codeTexts.push_back(rtGadgetGetText(rtTestGadget(kMessageBoxText)));
                   screenshotOf(windowOf(kMessageBoxOk), "wizard_provider_unreachable");
                   EXPECT_TRUE(rtTestClick(kMessageBoxOk));
               });
    // The provider from the list: its address in the field, not editable.
    steps.when(wizardReady(kWizardUrl), [&] {
        const int64_t combo = rtTestGadget(kWizardProvider);
        int index = -1;
        for (int i = 0; i < rtGadgetItemCount(combo); ++i)
            if (rtGadgetGetItemText(combo, i) == "Stand-in Provider") index = i;
        EXPECT_GT(index, 0);
        EXPECT_TRUE(rtTestChoose(kWizardProvider, index));
    });
    const auto chosenShown = wizardDrawn();
    steps.when(
        [&] {
            return rtGadgetGetText(rtTestGadget(kWizardUrl)) == standin_->url() && chosenShown();
        },
        [&] {
            EXPECT_TRUE(rtGadgetIsDisabled(rtTestGadget(kWizardUrl)));
            screenshotOf(configWizardWindow(), "wizard_provider_chosen");
            EXPECT_TRUE(type(kWizardAccount, " alice "));
            EXPECT_TRUE(rtTestClick(kWizardLogin));
        });
    // Configured, the program goes on to its window for a client started without arguments.
    const auto composeShown = drawnWindowOf(kComposeTo);
    steps.when([&] { return shown(windowOf(kComposeTo)) && composeShown(); },
               [&] {
                   const int64_t compose = windowOf(kComposeTo);
                   EXPECT_EQ(configWizardWindow(), 0);
                   screenshotOf(compose, "wizard_then_compose");
                   EXPECT_TRUE(rtTestCloseBox(compose));
               });
    steps.start();

    std::string executable = kvtest::clientFolder() + "kessvo_client";
    char* argv[] = {executable.data(), nullptr};
    ProgramEntry(1, argv);
    EXPECT_TRUE(steps.finished());
    EXPECT_EQ(configWizardWindow(), 0);
    ASSERT_EQ(codeTexts.size(), 3u);

    // Configured: the account and provider as the provider sent them, the password as typed.
    ASSERT_TRUE(kvtest::bindLibrary());
    LoadSettings();
    const ClientSettings& s = program().settings;
    EXPECT_EQ(s.kessvoUsername, "alice");
    EXPECT_EQ(s.kessvoServer, standin_->url());
    EXPECT_EQ(s.kessvoProviderData, standin_->providerData());
    EXPECT_EQ(s.kessvoPassword, alice->password);
    EXPECT_FALSE(s.secKey.empty());
    const std::string folder = home + "/.kessvo";
    EXPECT_EQ(modeOf(folder), 0700u);
    std::string ini;
    ASSERT_EQ(rt::readWholeFile(settingsFilePath(), &ini), 0);
    EXPECT_EQ(ini.find(alice->password), std::string::npos) << "the password is stored in clear";
    EXPECT_NE(ini.find("kessvoPassword"), std::string::npos);
    for (const char* name :
         {"kessvo_default_message.htm", "kessvo_default_message.txt", "Logo.png"}) {
        const std::string path = folder + "/" + name;
        EXPECT_GT(rt::fileSize(path), 0) << name;
        EXPECT_EQ(modeOf(path), 0600u) << name;
    }
    std::string written;
    EXPECT_EQ(rt::readWholeFile(folder + "/Logo.png", &written), 0);
    EXPECT_TRUE(written == logo) << "the logo is not the provider's";
    EXPECT_EQ(modeOf(settingsFilePath()), 0600u);
}

// A provider list that is not JSON: its box, only "Custom Provider" on offer, and the user can
// still log in with a typed address.
TEST_F(WizardWindow, ProviderListThatIsNotJson) {
    const kvtest::StandinAccount* bob = standin_->account("bob");
    ASSERT_NE(bob, nullptr);
    ASSERT_TRUE(standin_->admin("POST", "providerlist",
                                R"({"text": "<html><body>Service unavailable</body></html>"})"));
    providerListLoaded = false;
    ASSERT_TRUE(windowsModule() && windowsModule()->start());
    kvtest::Steps steps;
    // The list's box.
    steps.when(
        [] {
            for (const ShownRequester& box : rtTestShownRequesters())
                if (box.text == getConfig_Text(1)) return true;
            return false;
        },
        [] {});
    // The provider page with the typed address. Focus on the user name when an address was
    // given (waited for: a loaded window manager hands it over late).
    const auto pageShown = wizardDrawn();
    steps.when(
        [&] {
            return wizardReady(kWizardUrl)() &&
                   rtGadgetFocused(configWizardWindow()) == rtTestGadget(kWizardAccount) &&
                   pageShown();
        },
        [&] {
            EXPECT_EQ(rtGadgetItemCount(rtTestGadget(kWizardProvider)), 1);
            EXPECT_EQ(rtGadgetGetText(rtTestGadget(kWizardUrl)), standin_->url());
            EXPECT_TRUE(rtGadgetIsHidden(rtTestGadget(kWizardSignUp)));
            screenshotOf(configWizardWindow(), "wizard_list_not_json");
            EXPECT_TRUE(type(kWizardAccount, "bob"));
            EXPECT_TRUE(type(kWizardPassword, bob->password));
            EXPECT_TRUE(rtTestClick(kWizardLogin));
        });
    rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
    steps.start();
    ConfigWizardResult result;
    ProxySettings proxy;
    getConfig_main(result, proxy, 1, standin_->url(), "");
    EXPECT_TRUE(steps.finished());
    EXPECT_EQ(configWizardWindow(), 0);
    EXPECT_EQ(result.password, bob->password);
    const rt::JsonDocumentPtr doc = rt::jsonParse(result.configurationJson);
    ASSERT_TRUE(doc && doc->root().isObject());
    EXPECT_EQ(doc->root().member("user")->member("userName")->stringValue(), "bob");
}

// A provider list of 20,000 entries (some 10 MB, logos and all): the choice holds every name with
// an address, sorted, after "Custom Provider", one far down is chosen as any other, and the page
// answers its close box. The toolkit's pop-up menu took over a minute to fill with 10,000 rows,
// and the close waited for it; the work grew faster than the square of the rows, so twice as
// many keep it well past the wait limit.
TEST_F(WizardWindow, LongProviderListFillsTheChoiceAndTheCloseIsAnswered) {
    constexpr int kEntries = 20000;
    const char* const scripts[] = {"Ünïcödé €", "Провайдер", "提供者", "ספק שירות",
                                   "Πάροχος 🙂"};
    const std::string logo(440, 'L');
    rt::JsonDocumentPtr list = rt::jsonNewDocument();
    for (int i = kEntries - 1; i >= 0; --i) {
        char number[16];
        std::snprintf(number, sizeof number, "%05d", i);
        rt::JsonValue* entry = list->root().setMember(std::string("Provider ") + number + " " +
                                                      scripts[i % std::size(scripts)]);
        entry->setObject();
        entry->putString("url", std::string("https://p") + number + ".example/");
        entry->putString("logo", logo);
        entry->putString("country", "DE");
    }
    // One without an address is not offered.
    list->root().setMember("Without Address")->setObject();
    rt::JsonDocumentPtr payload = rt::jsonNewDocument();
    payload->root().putString("text", rt::jsonWrite(list->root()));
    ASSERT_GT(payload->root().member("text")->stringValue().size(), 10'000'000u);
    ASSERT_TRUE(standin_->admin("POST", "providerlist", rt::jsonWrite(payload->root())));
    providerListLoaded = false;
    ASSERT_TRUE(windowsModule() && windowsModule()->start());

    kvtest::Steps steps;
    const auto pageShown = wizardDrawn();
    // The provider page, filled.
    steps.when([&] { return wizardReady(kWizardUrl)() && pageShown(); },
               [&] {
                   const int64_t combo = rtTestGadget(kWizardProvider);
                   ASSERT_EQ(rtGadgetItemCount(combo), kEntries + 1);
                   EXPECT_EQ(rtGadgetGetItemText(combo, 0), getConfig_Text(2));
                   EXPECT_EQ(rtGadgetGetItemText(combo, 1), "Provider 00000 Ünïcödé €");
                   EXPECT_EQ(rtGadgetGetItemText(combo, kEntries),
                             "Provider 19999 Πάροχος 🙂");
                   // A provider far down the list.
                   EXPECT_TRUE(rtTestChoose(kWizardProvider, 12346));
               });
    // Its address shown, the page closed with its close box.
    const auto chosenShown = wizardDrawn();
    steps.when(
        [&] {
            return rtGadgetGetText(rtTestGadget(kWizardUrl)) == "https://p12345.example/" &&
                   chosenShown();
        },
        [] {
            screenshotOf(configWizardWindow(), "wizard_long_provider_list");
            EXPECT_TRUE(rtTestCloseBox(configWizardWindow()));
        });
    steps.start();
    ConfigWizardResult result;
    ProxySettings proxy;
    getConfig_main(result, proxy, 1, "", "");
    EXPECT_TRUE(steps.finished());
    EXPECT_EQ(configWizardWindow(), 0);
    EXPECT_EQ(result.configurationJson, "");
}

// While a login runs the wizard takes no second login, no change of page and no close (the worker
// still writes into the request); afterwards Control+M carries what was read over to the provider
// page, and Escape ends the wizard with no configuration and the proxy the environment named.
TEST_F(WizardWindow, BusyLoginThenProviderPageThenEscape) {
    const kvtest::StandinAccount* alice = standin_->account("alice");
    ASSERT_NE(alice, nullptr);
    ASSERT_TRUE(windowsModule() && windowsModule()->start());
    std::vector<std::unique_ptr<kvtest::ScopedEnv>> noProxy;
    for (const char* name : {"auto_proxy", "https_proxy", "http_proxy"})
        noProxy.push_back(std::make_unique<kvtest::ScopedEnv>(name, ""));
    ASSERT_TRUE(standin_->addFault(R"({"op": "lookupProvider", "kind": "slow", "seconds": 3})"));
    const int lookups = standin_->requestCount("lookupProvider");
    int64_t mailPage = 0;
    kvtest::Steps steps;
    // A login that takes a while.
    steps.when(wizardReady(kWizardAccount), [&] {
        mailPage = configWizardWindow();
        EXPECT_TRUE(type(kWizardAccount, alice->email));
        EXPECT_TRUE(type(kWizardPassword, "wrong-password"));
        EXPECT_TRUE(rtTestClick(kWizardLogin));
    });
    // Return, Control+M, Escape and the close box while it runs.
    steps.when([&] { return rtWindowInputDisabled(mailPage); },
               [&] {
                   rtTestKey(mailPage, 13);
                   rtTestKey(mailPage, 'm' | kShortcutControl);
                   rtTestKey(mailPage, 27);
                   rtTestCloseBox(mailPage);
               });
    // The login's own answer.
    answerCodeBox(steps, 10, "", &texts_);
    // Still the same page, with one lookup asked.
    steps.when(wizardReady(kWizardAccount), [&] {
        EXPECT_EQ(configWizardWindow(), mailPage);
        EXPECT_EQ(standin_->requestCount("lookupProvider"), lookups + 1);
        EXPECT_TRUE(rtTestKey(mailPage, 'm' | kShortcutControl));
    });
    // The provider page with the address as user name; the combo box has the focus when no
    // address was given.
    steps.when(
        [&] {
            return wizardReady(kWizardUrl)() &&
                   rtGadgetFocused(configWizardWindow()) == rtTestGadget(kWizardProvider);
        },
        [&] {
            EXPECT_EQ(rtGadgetGetText(rtTestGadget(kWizardAccount)), alice->email);
            EXPECT_EQ(rtGadgetGetText(rtTestGadget(kWizardPassword)), "wrong-password");
            EXPECT_TRUE(rtGadgetIsHidden(rtTestGadget(kWizardSignUp)));
            EXPECT_TRUE(rtTestKey(configWizardWindow(), 27));
        });
    steps.start();
    ConfigWizardResult result;
    ProxySettings proxy;
    getConfig_main(result, proxy, 0, "", "");
    standin_->clearFaults();
    EXPECT_TRUE(steps.finished());
    EXPECT_EQ(configWizardWindow(), 0);
    EXPECT_EQ(result.configurationJson, "");
    EXPECT_EQ(result.password, "");
    EXPECT_EQ(proxy.selection, 0);
    EXPECT_EQ(texts_.size(), 1u);

    // A proxy the environment names is taken into a record that holds no choice yet; the proxy
    // dialog edits it, and the result follows.
    kvtest::ScopedEnv https("https_proxy", "127.0.0.1:1");
    kvtest::Steps closing;
    closing.when(wizardReady(kWizardAccount), [] { EXPECT_TRUE(rtTestClick(kWizardProxy)); });
    // Another server chosen in the proxy dialog.
    const auto proxyShown = drawnWindowOf("strProxyURL");
    closing.when([&] { return shown(windowOf("strProxyURL")) && proxyShown(); },
                 [&] {
                     EXPECT_EQ(rtGadgetGetText(rtTestGadget("strProxyURL")), "127.0.0.1:1");
                     screenshotOf(windowOf("strProxyURL"), "wizard_proxy_dialog");
                     EXPECT_TRUE(type("strProxyURL", "127.0.0.1:3128"));
                     EXPECT_TRUE(rtTestClick("btnOK"));
                 });
    // The e-mail page, left with Escape.
    closing.when(
        [&] {
            return windowOf("strProxyURL") == 0 && wizardReady(kWizardAccount)() &&
                   rtGadgetFocused(configWizardWindow()) == rtTestGadget(kWizardAccount);
        },
        [&] { EXPECT_TRUE(rtTestKey(configWizardWindow(), 27)); });
    closing.start();
    getConfig_main(result, proxy, 0, "", kSignUpUrl);
    EXPECT_TRUE(closing.finished());
    EXPECT_EQ(result.configurationJson, "");
    EXPECT_EQ(proxy.selection, 1);
    EXPECT_EQ(proxy.server, "127.0.0.1:3128");
    EXPECT_EQ(result.proxy.server, "127.0.0.1:3128");
}

// A user who closes the wizard leaves the client unconfigured: the program says so and ends.
TEST_F(WizardWindow, ClosingTheWizardAtFirstStartEndsTheProgram) {
    ASSERT_EQ(rt::fileSize(settingsFilePath()), -1) << "the client must start unconfigured";
    kvtest::Steps steps;
    // The e-mail page, closed.
    steps.when(wizardReady(kWizardAccount), [] {
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        EXPECT_TRUE(rtTestCloseBox(configWizardWindow()));
    });
    steps.start();
    std::string executable = kvtest::clientFolder() + "kessvo_client";
    char* argv[] = {executable.data(), nullptr};
    EXPECT_EQ(ProgramEntry(1, argv), 1);
    EXPECT_TRUE(steps.finished());
    bool told = false;
    for (const ShownRequester& box : rtTestShownRequesters())
        told = told || box.text == GetMainText(520);
    EXPECT_TRUE(told);
    EXPECT_EQ(rt::fileSize(settingsFilePath()), -1);
}

// The forgot-password dialog on its own: only a valid address is offered, an invalid one is
// refused with its box and the dialog stays, a valid one with blanks and capitals reaches the
// account, and an address the service does not know is not reported as sent.
TEST_F(WizardWindow, ForgotPasswordDialog) {
    const kvtest::StandinAccount* carol = standin_->account("carol");
    ASSERT_NE(carol, nullptr);
    ASSERT_TRUE(windowsModule() && windowsModule()->start());
    std::string typed = "  ";
    for (char c : carol->email) typed += char(c >= 'a' && c <= 'z' ? c - 32 : c);
    typed += " ";
    kvtest::Steps steps;
    // The dialog without the invalid address.
    steps.when([] { return shown(windowOf("strMail")); },
               [] {
                   EXPECT_EQ(rtGadgetGetText(rtTestGadget("strMail")), "");
                   rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
                   EXPECT_TRUE(type("strMail", "carol@"));
                   EXPECT_TRUE(rtTestClick("btnOK"));
               });
    // The box for an invalid address, the dialog still open.
    steps.when([] { return !rtTestShownRequesters().empty() && shown(windowOf("strMail")); },
               [&] {
                   EXPECT_EQ(rtTestShownRequesters().back().text, getConfig_Text(22));
                   EXPECT_EQ(rtGadgetGetText(rtTestGadget("strMail")), "carol@");
                   rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
                   EXPECT_TRUE(type("strMail", typed));
                   EXPECT_TRUE(rtTestClick("btnOK"));
               });
    steps.start();
    EXPECT_EQ(ResetPasswordDialog(ProxySettings{}, -1, "not an address"), 1);
    EXPECT_TRUE(steps.finished());
    EXPECT_EQ(rtTestShownRequesters().back().text, getConfig_Text(23));
    EXPECT_NE(resets().find("\"carol\""), std::string::npos);

    // Unknown to the service: the code's box, not "sent".
    kvtest::Steps unknown;
    // Sending for an unknown address.
    unknown.when([] { return shown(windowOf("strMail")); },
                 [] {
                     EXPECT_EQ(rtGadgetGetText(rtTestGadget("strMail")), "nobody@example.com");
                     EXPECT_TRUE(rtTestClick("btnOK"));
                 });
    answerCodeBox(unknown, 55, "", &texts_);
    unknown.start();
    rtTestClearShown();
    EXPECT_EQ(ResetPasswordDialog(ProxySettings{}, -1, "nobody@example.com"), 1);
    EXPECT_TRUE(unknown.finished());
    for (const ShownRequester& box : rtTestShownRequesters())
        EXPECT_NE(box.text, getConfig_Text(23));
}

}  // namespace
}  // namespace kv::client
