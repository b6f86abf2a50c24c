// The dialogs that wait in a loop of their own while a window stays open behind them (the
// reading window, the main window): the close box of that window must not close or cancel the
// dialog; the dialog's own close box still does.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/config/email_assistant.h"
#include "client/config/proxy_dialog.h"
#include "client/toolkit/password_dialog.h"
#include "settings_gui/settings_dialog_fixture.h"
#include "support/steps.h"

namespace kv::client {
namespace {

class ModalCloseBox : public kvtest::SettingsDialogTest {};

TEST_F(ModalCloseBox, AnotherWindowsCloseBoxLeavesTheDialogOpen) {
    struct Row {
        std::string name;
        std::string gadget;  // a gadget of the dialog, found once it shows
        std::function<void(int64_t parent)> run;
    };
    const Row rows[] = {
        {"settings", kSettingsSave, [](int64_t parent) { kessvoConfig(parent); }},
        {"proxy", "btnOK",
         [](int64_t parent) {
             ProxySettings proxy{};
             EXPECT_EQ(getProxyDialog(proxy, parent, "en"), 1);
         }},
        {"e-mail assistant", "btnCheck",
         [](int64_t parent) {
             MailAssistantResult result{"", "Анна€@example.org", "secret", 0, 0};
             EXPECT_EQ(DisplayMailAssistant(result, "en", parent), 1);
         }},
        {"program password", kPasswordField,
         [](int64_t) { EXPECT_EQ(askProgramPasswordInDialog(), ""); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int64_t behind = rt::rtWindowOpen(-1, 40, 40, 500, 400, "Reading window",
                                                rt::kWindowTitleBar | rt::kWindowSystemMenu);
        ASSERT_NE(behind, 0);
        rt::rtWindowActivate(behind);
        const auto dialog = [&row] {
            const int64_t gadget = rt::rtTestGadget(row.gadget);
            return gadget == 0 ? int64_t(0) : rt::rtGadgetWindow(gadget);
        };
        bool openAfterOtherClose = false;
        int64_t other = 0;
        kvtest::Steps steps;
        // A window the program opens while the dialog waits (the advertisement, a progress
        // window): its input is not held, so its close box reaches the queue.
        steps.when([&] { return dialog() != 0 && rt::rtWindowIsVisible(dialog()); },
                   [&] {
                       other = rt::rtWindowOpen(-1, 600, 40, 300, 200, "Another window",
                                                rt::kWindowTitleBar | rt::kWindowSystemMenu);
                   });
        steps.when([&] { return other != 0 && rt::rtWindowIsVisible(other); },
                   [&] {
                       EXPECT_TRUE(rt::rtTestCloseBox(other));
                       EXPECT_TRUE(rt::rtTestCloseBox(behind));
                   });
        // Once the dialog's loop has taken the events, the dialog must still be there.
        steps.when([] { return rt::rtEventPending() == 0; },
                   [&] {
                       openAfterOtherClose = dialog() != 0 && rt::rtWindowIsVisible(dialog());
                       if (openAfterOtherClose) {
                           kvtest::screenshot(dialog(),
                                              "hostile_modal_close_" + std::to_string(&row - rows));
                           EXPECT_TRUE(rt::rtTestCloseBox(dialog()));
                       }
                   });
        steps.start();
        row.run(behind);
        EXPECT_TRUE(openAfterOtherClose) << "the close box of the window behind closed it";
        EXPECT_EQ(steps.ran(), 3u);
        EXPECT_EQ(dialog(), 0) << "its own close box did not close it";
        if (other != 0) rt::rtWindowClose(other);
        rt::rtWindowClose(behind);
    }
}

}  // namespace
}  // namespace kv::client
