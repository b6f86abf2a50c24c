// The configuration wizard as a new user meets it: the client started with no arguments and an
// empty home folder opens the wizard, which is walked by its control names through the stand-in's
// lookup service and provider; failures show their boxes and leave the wizard usable.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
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
#include "toolkit_gui/screenshots.h"

namespace kv::client {
namespace {

using namespace rt;

// Steps run in order from the toolkit's loop while the program's own loops wait. A step returns
// false while what it waits for is not there yet and is tried again; a step that keeps failing
// for 30 s fails the test, and the script then closes what is open so that nothing hangs.
class Script {
  public:
    void then(const std::string& what, std::function<bool()> step) {
        steps_.push_back({what, std::move(step)});
    }
    void start() { source_ = g_timeout_add(100, &Script::tick, this); }
    ~Script() {
        if (source_) g_source_remove(source_);
    }
    bool finished() const { return next_ == steps_.size(); }
    std::string stuckAt() const { return next_ < steps_.size() ? steps_[next_].what : ""; }

  private:
    struct Step {
        std::string what;
        std::function<bool()> run;
    };
    static gboolean tick(gpointer data) {
        Script* s = static_cast<Script*>(data);
        if (s->next_ < s->steps_.size()) {
            if (s->steps_[s->next_].run()) {
                ++s->next_;
                s->tries_ = 0;
            } else if (++s->tries_ > 300) {
                ADD_FAILURE() << "step did not complete: " << s->steps_[s->next_].what;
                s->next_ = s->steps_.size() + 1;
            }
            return G_SOURCE_CONTINUE;
        }
        if (s->finished()) {
            s->source_ = 0;
            return G_SOURCE_REMOVE;
        }
        // Given up: close whatever is still open, boxes first.
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        if (rtTestGadget(kMessageBoxOk)) rtTestClick(kMessageBoxOk);
        if (int64_t w = configWizardWindow()) rtTestKey(w, 27);
        if (++s->extra_ < 100) return G_SOURCE_CONTINUE;
        s->source_ = 0;
        return G_SOURCE_REMOVE;
    }
    std::vector<Step> steps_;
    size_t next_ = 0;
    int tries_ = 0;
    int extra_ = 0;
    guint source_ = 0;
};

bool shown(int64_t window) {
    return window != 0 && rtWindowIsValid(window) && rtWindowIsVisible(window) &&
           !rtWindowInputDisabled(window);
}

int64_t windowOf(const std::string& gadget) {
    const int64_t g = rtTestGadget(gadget);
    return g ? rtWindowNative(rtGadgetWindow(g)) : 0;
}

bool screenshotOf(int64_t window, const std::string& name) {
    rtTestSettle(300);  // drawn as the user sees it
    EXPECT_EQ(rtTestScreenshot(window, kvtest::screenshotPath(name)), 0) << name;
    return true;
}

// The code box (the client's own message box window) shows `code`; clicks its OK.
std::function<bool()> answerCodeBox(int64_t code, const std::string& screenshot,
                                    std::vector<std::string>* texts) {
    return [=] {
        const int64_t box = windowOf(kMessageBoxOk);
        if (!shown(box)) return false;
        const std::string text = rtGadgetGetText(rtTestGadget(kMessageBoxText));
        texts->push_back(text);
        EXPECT_NE(text.find("Status-Code " + std::to_string(code) + "."), std::string::npos)
            << text;
        if (!screenshot.empty()) screenshotOf(box, screenshot);
        return rtTestClick(kMessageBoxOk);
    };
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
    Script script;
    script.then("the e-mail page", [&] {
        if (!wizardReady(kWizardAccount)()) return false;
        EXPECT_EQ(rtWindowGetTitle(configWizardWindow()), "kessvo Configuration");
        EXPECT_EQ(rtTestGadget(kWizardUrl), 0);
        EXPECT_EQ(rtWindowInnerHeight(configWizardWindow()), scaled(347));
        screenshotOf(configWizardWindow(), "wizard_mail_page");
        // The page is the program's own picture: its band and logo above the first label.
        EXPECT_LT(differenceFromPagePicture(configWizardWindow(), scaled(80)), 2.0);
        // The mouse over Login: the wizard's loop shows it in its hover state.
        const int64_t login = rtTestGadget(kWizardLogin);
        return rtTestMovePointer(configWizardWindow(), rtGadgetPosX(login) + 20,
                                 rtGadgetPosY(login) + 10);
    });
    script.then("Login under the mouse", [&] {
        if (hoveredCanvasButton != rtTestGadget(kWizardLogin)) return false;
        screenshotOf(configWizardWindow(), "wizard_login_hover");
        return rtTestMovePointer(configWizardWindow(), 2, 2);
    });
    // Too short a password: the check's box, no request.
    script.then("a password of five characters", [&] {
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        return type(kWizardAccount, "  " + alice->email + " ") && type(kWizardPassword, "12345") &&
               rtTestClick(kWizardLogin);
    });
    script.then("its box", [&] {
        const auto boxes = rtTestShownRequesters();
        if (boxes.empty()) return false;
        EXPECT_EQ(boxes.back().text, getConfig_Text(20));
        return wizardReady(kWizardAccount)();
    });
    script.then("a wrong password", [&] {
        return type(kWizardPassword, "wrong-password") && rtTestClick(kWizardLogin);
    });
    script.then("the box of code 10", answerCodeBox(10, "wizard_wrong_password", &codeTexts));
    // Forgot password: the address is offered, the reset goes through the lookup service.
    script.then("the forgot-password dialog",
                [&] { return wizardReady(kWizardAccount)() && rtTestClick(kWizardForgot); });
    script.then("sending the reset", [&] {
        const int64_t dialog = windowOf("strMail");
        if (!shown(dialog)) return false;
        EXPECT_EQ(rtGadgetGetText(rtTestGadget("strMail")), alice->email);
        EXPECT_EQ(rtWindowGetTitle(dialog), getConfig_Text(4));
        EXPECT_TRUE(rtWindowInputDisabled(configWizardWindow()));
        screenshotOf(dialog, "wizard_forgot_password");
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        return rtTestClick("btnOK");
    });
    script.then("the reset reported as sent", [&] {
        if (windowOf("strMail") != 0 || !wizardReady(kWizardAccount)()) return false;
        bool told = false;
        for (const ShownRequester& box : rtTestShownRequesters())
            told = told || box.text == getConfig_Text(23);
        EXPECT_TRUE(told);
        EXPECT_NE(resets().find("\"alice\""), std::string::npos);
        return true;
    });
    // An address the lookup service does not know: its box, then the provider page.
    script.then("an unknown address", [&] {
        return type(kWizardAccount, "nobody@example.com") && type(kWizardPassword, "whatever1") &&
               rtTestClick(kWizardLogin);
    });
    script.then("the box of code 55", answerCodeBox(55, "wizard_unknown_address", &codeTexts));
    script.then("the provider page", [&] {
        if (!wizardReady(kWizardUrl)()) return false;
        EXPECT_EQ(rtGadgetGetText(rtTestGadget(kWizardAccount)), "nobody@example.com");
        EXPECT_EQ(rtGadgetGetText(rtTestGadget(kWizardPassword)), "whatever1");
        const int64_t combo = rtTestGadget(kWizardProvider);
        EXPECT_EQ(rtGadgetItemCount(combo), 4);
        EXPECT_EQ(rtGadgetGetItemText(combo, 0), "Custom Provider");
        EXPECT_EQ(rtWindowInnerHeight(configWizardWindow()), scaled(461));
        return screenshotOf(configWizardWindow(), "wizard_provider_page");
    });
    // A provider that does not answer.
    script.then("an unreachable provider", [&] {
        return type(kWizardUrl, "https://127.0.0.1:9") && type(kWizardAccount, "alice") &&
               type(kWizardPassword, alice->password) && rtTestClick(kWizardLogin);
    });
    script.then("its box", [&] {
        const int64_t box = windowOf(kMessageBoxOk);
        if (!shown(box)) return false;
        codeTexts.push_back(rtGadgetGetText(rtTestGadget(kMessageBoxText)));
        screenshotOf(box, "wizard_provider_unreachable");
        return rtTestClick(kMessageBoxOk);
    });
    // The provider from the list: its address in the field, not editable.
    script.then("choosing the stand-in from the list", [&] {
        if (!wizardReady(kWizardUrl)()) return false;
        const int64_t combo = rtTestGadget(kWizardProvider);
        int index = -1;
        for (int i = 0; i < rtGadgetItemCount(combo); ++i)
            if (rtGadgetGetItemText(combo, i) == "Stand-in Provider") index = i;
        EXPECT_GT(index, 0);
        return rtTestChoose(kWizardProvider, index);
    });
    script.then("logging in", [&] {
        if (rtGadgetGetText(rtTestGadget(kWizardUrl)) != standin_->url()) return false;
        EXPECT_TRUE(rtGadgetIsDisabled(rtTestGadget(kWizardUrl)));
        screenshotOf(configWizardWindow(), "wizard_provider_chosen");
        return type(kWizardAccount, " alice ") && rtTestClick(kWizardLogin);
    });
    // Configured, the program goes on to its window for a client started without arguments.
    script.then("the compose window, the program's ready state", [&] {
        const int64_t compose = windowOf(kComposeTo);
        if (!shown(compose)) return false;
        EXPECT_EQ(configWizardWindow(), 0);
        screenshotOf(compose, "wizard_then_compose");
        return rtTestCloseBox(compose);
    });
    script.start();

    std::string program = kvtest::clientFolder() + "kessvo_client";
    char* argv[] = {program.data(), nullptr};
    ProgramEntry(1, argv);
    EXPECT_TRUE(script.finished()) << "stuck at: " << script.stuckAt();
    EXPECT_EQ(configWizardWindow(), 0);
    ASSERT_EQ(codeTexts.size(), 3u);

    // Configured: the account and provider as the provider sent them, the password as typed.
    ASSERT_TRUE(kvtest::bindLibrary());
    LoadSettings();
    const ClientSettings& s = clientSettings;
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
    Script script;
    script.then("the list's box", [&] {
        for (const ShownRequester& box : rtTestShownRequesters())
            if (box.text == getConfig_Text(1)) return true;
        return false;
    });
    script.then("the provider page with the typed address", [&] {
        // Focus on the user name when an address was given (waited for: a loaded window
        // manager hands it over late).
        if (!wizardReady(kWizardUrl)() ||
            rtGadgetFocused(configWizardWindow()) != rtTestGadget(kWizardAccount))
            return false;
        EXPECT_EQ(rtGadgetItemCount(rtTestGadget(kWizardProvider)), 1);
        EXPECT_EQ(rtGadgetGetText(rtTestGadget(kWizardUrl)), standin_->url());
        EXPECT_TRUE(rtGadgetIsHidden(rtTestGadget(kWizardSignUp)));
        screenshotOf(configWizardWindow(), "wizard_list_not_json");
        return type(kWizardAccount, "bob") && type(kWizardPassword, bob->password) &&
               rtTestClick(kWizardLogin);
    });
    rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
    script.start();
    providerChoice = ProviderChoice{};
    ConfigWizardResult result;
    ProxySettings proxy;
    getConfig_main(result, proxy, 1, standin_->url(), "");
    EXPECT_TRUE(script.finished()) << "stuck at: " << script.stuckAt();
    EXPECT_EQ(configWizardWindow(), 0);
    EXPECT_EQ(result.password, bob->password);
    const rt::JsonDocumentPtr doc = rt::jsonParse(result.configurationJson);
    ASSERT_TRUE(doc && doc->root().isObject());
    EXPECT_EQ(doc->root().member("user")->member("userName")->stringValue(), "bob");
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
    Script script;
    script.then("a login that takes a while", [&] {
        if (!wizardReady(kWizardAccount)()) return false;
        mailPage = configWizardWindow();
        return type(kWizardAccount, alice->email) && type(kWizardPassword, "wrong-password") &&
               rtTestClick(kWizardLogin);
    });
    script.then("Return, Control+M, Escape and the close box while it runs", [&] {
        if (!rtWindowInputDisabled(mailPage)) return false;
        rtTestKey(mailPage, 13);
        rtTestKey(mailPage, 'm' | kShortcutControl);
        rtTestKey(mailPage, 27);
        rtTestCloseBox(mailPage);
        return true;
    });
    script.then("the login's own answer", answerCodeBox(10, "", &texts_));
    script.then("still the same page, with one lookup asked", [&] {
        if (!wizardReady(kWizardAccount)()) return false;
        EXPECT_EQ(configWizardWindow(), mailPage);
        EXPECT_EQ(standin_->requestCount("lookupProvider"), lookups + 1);
        return rtTestKey(mailPage, 'm' | kShortcutControl);
    });
    script.then("the provider page with the address as user name", [&] {
        // The combo box has the focus when no address was given.
        if (!wizardReady(kWizardUrl)() ||
            rtGadgetFocused(configWizardWindow()) != rtTestGadget(kWizardProvider))
            return false;
        EXPECT_EQ(rtGadgetGetText(rtTestGadget(kWizardAccount)), alice->email);
        EXPECT_EQ(rtGadgetGetText(rtTestGadget(kWizardPassword)), "wrong-password");
        EXPECT_TRUE(rtGadgetIsHidden(rtTestGadget(kWizardSignUp)));
        return rtTestKey(configWizardWindow(), 27);
    });
    script.start();
    ConfigWizardResult result;
    ProxySettings proxy;
    getConfig_main(result, proxy, 0, "", "");
    standin_->clearFaults();
    EXPECT_TRUE(script.finished()) << "stuck at: " << script.stuckAt();
    EXPECT_EQ(configWizardWindow(), 0);
    EXPECT_EQ(result.configurationJson, "");
    EXPECT_EQ(result.password, "");
    EXPECT_EQ(proxy.selection, 0);
    EXPECT_EQ(texts_.size(), 1u);

    // A proxy the environment names is taken into a record that holds no choice yet; the proxy
    // dialog edits it, and the result follows.
    kvtest::ScopedEnv https("https_proxy", "127.0.0.1:1");
    Script closing;
    closing.then("the proxy dialog",
                 [&] { return wizardReady(kWizardAccount)() && rtTestClick(kWizardProxy); });
    closing.then("another server chosen in it", [&] {
        const int64_t dialog = windowOf("strProxyURL");
        if (!shown(dialog)) return false;
        EXPECT_EQ(rtGadgetGetText(rtTestGadget("strProxyURL")), "127.0.0.1:1");
        screenshotOf(dialog, "wizard_proxy_dialog");
        return type("strProxyURL", "127.0.0.1:3128") && rtTestClick("btnOK");
    });
    closing.then("the e-mail page, left with Escape", [&] {
        if (windowOf("strProxyURL") != 0 || !wizardReady(kWizardAccount)() ||
            rtGadgetFocused(configWizardWindow()) != rtTestGadget(kWizardAccount))
            return false;
        return rtTestKey(configWizardWindow(), 27);
    });
    closing.start();
    getConfig_main(result, proxy, 0, "", kSignUpUrl);
    EXPECT_TRUE(closing.finished()) << "stuck at: " << closing.stuckAt();
    EXPECT_EQ(result.configurationJson, "");
    EXPECT_EQ(proxy.selection, 1);
    EXPECT_EQ(proxy.server, "127.0.0.1:3128");
    EXPECT_EQ(result.proxy.server, "127.0.0.1:3128");
}

// A user who closes the wizard leaves the client unconfigured: the program says so and ends.
TEST_F(WizardWindow, ClosingTheWizardAtFirstStartEndsTheProgram) {
    ASSERT_EQ(rt::fileSize(settingsFilePath()), -1) << "the client must start unconfigured";
    Script script;
    script.then("the e-mail page, closed", [&] {
        if (!wizardReady(kWizardAccount)()) return false;
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        return rtTestCloseBox(configWizardWindow());
    });
    script.start();
    std::string program = kvtest::clientFolder() + "kessvo_client";
    char* argv[] = {program.data(), nullptr};
    EXPECT_EQ(ProgramEntry(1, argv), 1);
    EXPECT_TRUE(script.finished()) << "stuck at: " << script.stuckAt();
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
    Script script;
    script.then("the dialog without the invalid address", [&] {
        const int64_t dialog = windowOf("strMail");
        if (!shown(dialog)) return false;
        EXPECT_EQ(rtGadgetGetText(rtTestGadget("strMail")), "");
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        return type("strMail", "carol@") && rtTestClick("btnOK");
    });
    script.then("the box for an invalid address, the dialog still open", [&] {
        const auto boxes = rtTestShownRequesters();
        if (boxes.empty() || !shown(windowOf("strMail"))) return false;
        EXPECT_EQ(boxes.back().text, getConfig_Text(22));
        EXPECT_EQ(rtGadgetGetText(rtTestGadget("strMail")), "carol@");
        rtTestQueueMsgBoxAnswer(kMsgBoxAnswerOk);
        return type("strMail", typed) && rtTestClick("btnOK");
    });
    script.start();
    EXPECT_EQ(ResetPasswordDialog(ProxySettings{}, -1, "not an address"), 1);
    EXPECT_TRUE(script.finished()) << "stuck at: " << script.stuckAt();
    EXPECT_EQ(rtTestShownRequesters().back().text, getConfig_Text(23));
    EXPECT_NE(resets().find("\"carol\""), std::string::npos);

    // Unknown to the service: the code's box, not "sent".
    Script unknown;
    unknown.then("sending for an unknown address", [&] {
        if (!shown(windowOf("strMail"))) return false;
        EXPECT_EQ(rtGadgetGetText(rtTestGadget("strMail")), "nobody@example.com");
        return rtTestClick("btnOK");
    });
    unknown.then("the code's box", answerCodeBox(55, "", &texts_));
    unknown.start();
    rtTestClearShown();
    EXPECT_EQ(ResetPasswordDialog(ProxySettings{}, -1, "nobody@example.com"), 1);
    EXPECT_TRUE(unknown.finished()) << "stuck at: " << unknown.stuckAt();
    for (const ShownRequester& box : rtTestShownRequesters())
        EXPECT_NE(box.text, getConfig_Text(23));
}

}  // namespace
}  // namespace kv::client
