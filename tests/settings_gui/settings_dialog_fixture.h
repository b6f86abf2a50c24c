// Window tests of the settings dialog: the stand-in provider with the account "alice" configured
// in a private HOME, the boxes of the frame recorded, and the dialog driven by gadget names from
// steps that run while its loop waits.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/customisation.h"
#include "client/app/frame_services.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "client/config/settings_dialog.h"
#include "client/toolkit/program_password.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/error_box.h"
#include "platform/file.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/requesters.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "support/steps.h"
#include "toolkit_gui/window_steps.h"

namespace kvtest {

// What the frame's boxes showed: "code N" for a library code, the text for the caller's own
// texts (code -1), "Info: text", "Error: text".
inline std::vector<std::string> frameBoxes;

class SettingsDialogTest : public GuiTest {
  protected:
    static void SetUpTestSuite() {
        setting_ = new StandinClientEnvironment;
        const std::string error = setting_->start();
        ASSERT_EQ(error, "");
    }
    static void TearDownTestSuite() {
        delete setting_;
        setting_ = nullptr;
    }

    void SetUp() override {
        GuiTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_NE(setting_, nullptr);
        using namespace kv::client;
        LoadMainLanguage("en");
        sharedLayout = GadgetLayout{};
        commandLineMap().clear();
        program().customisation = CustomisationPreferences{};
        frameBoxes.clear();
        previousServices_ = frameServices();
        FrameServices services = previousServices_;
        services.ShowMessageBox = [](int64_t code, const std::string& text, const std::string&,
                                     const std::string&) {
            frameBoxes.push_back(code < 0 ? text : "code " + std::to_string(code));
            return 0;
        };
        services.ShowInfoBox = [](const std::string& text) {
            frameBoxes.push_back("Info: " + text);
            return 0;
        };
        installFrameServices(services);
        previousErrorBox_ = kv::SetErrorBoxHandler([](const std::string&, const std::string& text) {
            frameBoxes.push_back("Error: " + text);
        });
        rt::removeFile(settingsFilePath());
        rt::removeFile(program().identityFile);
        configureStandinAccount(standin(), "alice");
        // The program's font, as its start loads it.
        program().settings.fontSize = 11;
        font_ = rt::rtFontLoad(-1, "Lucida Grande", 11);
        sharedLayout.font = font_;
    }
    void TearDown() override {
        using namespace kv::client;
        if (setting_ != nullptr && !IsSkipped()) {
            installFrameServices(previousServices_);
            kv::SetErrorBoxHandler(previousErrorBox_);
            setSettingsDialogPeers({});
            setProgramPasswordPrompt(nullptr);
            commandLineMap().clear();
            program().customisation = CustomisationPreferences{};
            sharedLayout.font = 0;
            if (font_ != 0) rt::rtFontFree(font_);
        }
        GuiTest::TearDown();
    }

    static StandinProvider& standin() { return setting_->standin; }
    static std::string home() { return setting_->dir.file("home"); }

    // The dialog is on screen, takes input (no box or dialog of its own open over it) and its
    // loop has taken every event of the steps before.
    static bool dialogIdle() {
        const int64_t window = dialogWindow();
        return window != 0 && rt::rtWindowIsVisible(window) && !rt::rtWindowInputDisabled(window) &&
               rt::rtEventPending() == 0;
    }
    // A step of `script`: its action runs once `ready` holds, by default once the dialog is idle.
    struct Step {
        template <class Action>
        Step(Action action) : ready(dialogIdle), action(std::move(action)) {}
        Step(std::function<bool()> ready, std::function<void()> action)
            : ready(std::move(ready)), action(std::move(action)) {}
        std::function<bool()> ready;
        std::function<void()> action;
    };
    // Runs `steps` one after the other from the toolkit's loop while the caller sits in the
    // dialog's loop (the steps live until the next script or the end of the test).
    void script(std::vector<Step> steps,
                std::source_location where = std::source_location::current()) {
        steps_ = std::make_unique<Steps>();
        for (Step& step : steps) steps_->when(std::move(step.ready), std::move(step.action), where);
        steps_->start();
    }
    // A condition: the window holding `gadget` is on screen.
    static std::function<bool()> shownWith(const std::string& gadget) {
        return [gadget] {
            return rt::rtWindowIsVisible(rt::rtGadgetWindow(rt::rtTestGadget(gadget)));
        };
    }

    // The settings as the next start reads them from the file; the ones in memory stay.
    static kv::client::ClientSettings reloaded() {
        using namespace kv::client;
        const ClientSettings kept = program().settings;
        program().settings = ClientSettings{};
        LoadSettings();
        ClientSettings read = program().settings;
        program().settings = kept;
        return read;
    }

    static int64_t gadget(const std::string& name) { return rt::rtTestGadget(name); }
    static std::string text(const std::string& name) { return rt::rtGadgetGetText(gadget(name)); }
    static int64_t state(const std::string& name) { return rt::rtGadgetGetState(gadget(name)); }
    static int64_t dialogWindow() { return rt::rtGadgetWindow(gadget(kv::client::kSettingsSave)); }

    static inline StandinClientEnvironment* setting_ = nullptr;
    kv::client::FrameServices previousServices_{};
    kv::ErrorBoxHandler previousErrorBox_ = nullptr;
    int64_t font_ = 0;
    std::unique_ptr<Steps> steps_;
};

}  // namespace kvtest
