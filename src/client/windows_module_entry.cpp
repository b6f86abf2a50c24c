// The windows module's entry: the one place inside lib/kessvo_windows.so above every client
// folder. Its table hands the program the toolkit and the windows; starting it installs the window
// subsystems' entries into the frame's tables, as the program entry does for the rest.
#include <utility>

#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "client/compose/compose_window.h"
#include "client/compose/create_and_send.h"
#include "client/config/config_wizard.h"
#include "client/config/email_assistant.h"
#include "client/config/proxy_dialog.h"
#include "client/config/settings_dialog.h"
#include "client/reader/identity_dialog.h"
#include "client/reader/reader_window.h"
#include "client/reader/unlock_code_dialog.h"
#include "client/toolkit/ad_window.h"
#include "client/toolkit/message_box.h"
#include "client/toolkit/progress_windows.h"
#include "client/toolkit/toolkit_windows.h"
#include "foundation/sdk_errors.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/dialog_definition.h"
#include "platform/gui/events.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/requesters.h"

namespace {

// Identifiers that the embedded dialog definitions write by name (the progress window of the
// sdkGui definition and the fonts of its labels).
void registerDialogConstants() {
    const std::pair<const char*, int64_t> constants[] = {
        {"#progress_lblHeader", 2},      {"#progress_lblHeadline", 3},
        {"#progress_prgProgress", 1},    {"#progress_lblProgress", 0},
        {"#progress_winProgress", 0},    {"#progress_Font_lblProgress", 0},
        {"#progress_Font_lblHeader", 1},
    };
    for (const auto& [name, value] : constants) rt::rtDialogSetConstant(name, value);
}

// The e-mail assistant as the compose window's Send asks for it: accepted when it hands back a
// server.
bool composeMailAssistant(kv::client::SmtpAssistantAnswer& answer, const std::string& language,
                          int64_t parent) {
    kv::client::MailAssistantResult result{"", answer.username, answer.password, 0, 0};
    if (kv::client::DisplayMailAssistant(result, language, parent) != 1 || result.server.empty())
        return false;
    answer = {result.server, result.username, result.password, result.useTLS, result.ignoreSSL};
    return true;
}

bool startWindows() {
    registerDialogConstants();
    if (!rt::rtGuiInit()) return false;
    kv::client::installMessageBoxes();
    // Toolkit: the progress displays and the program password dialog.
    kv::client::installToolkitWindows();
    // Compose: what the Create and Send buttons run.
    kv::client::installCreateAndSend(kv::client::runCreateAndSend);
    kv::client::installSmtpAssistant(composeMailAssistant);
    // The wizard's proxy button: the proxy dialog in the language the wizard loaded.
    kv::client::installWizardProxyDialog([](kv::client::ProxySettings& proxy, int64_t parent) {
        kv::client::getProxyDialog(proxy, parent, "");
    });
    // Settings: the proxy dialog and the e-mail assistant behind its buttons, the identity and
    // unlock-code dialogs behind its identity-file buttons.
    kv::client::SettingsDialogPeers peers{};
    peers.proxyDialog = [](kv::client::ProxySettings& proxy, int64_t parent) {
        kv::client::getProxyDialog(proxy, parent, "");
    };
    peers.mailAssistant = [](kv::client::SettingsMailAssistantAnswer& answer,
                             const std::string& language, int64_t parent) {
        kv::client::MailAssistantResult result{answer.server, answer.username, answer.password,
                                               answer.useTLS, answer.ignoreSSL};
        kv::client::DisplayMailAssistant(result, language, parent);
        answer = {result.server, result.username, result.password, result.useTLS, result.ignoreSSL};
    };
    peers.askUnlockCode = kv::client::askUnlockCode;
    peers.displayIdentity = kv::client::DisplayIdentityJson;
    kv::client::setSettingsDialogPeers(peers);
    return true;
}

bool clipboardSetText(const std::string& text) {
    rt::rtClipboardClear();
    return rt::rtClipboardSetText(text);
}

int64_t loadFont(const std::string& family, double size) {
    return rt::rtFontLoad(-1, family, size);
}

int openSettingsDialog(int64_t parentWindow) {
    if (!rt::rtGuiAvailable()) {
        kv::client::tell::failure(kv::kTextNoDisplay);
        return 1;
    }
    return kv::client::openSettingsDialogGuarded(parentWindow) ? 0 : int(kv::kSdkInvalidParameter);
}

const kv::client::WindowsModule table{
    kv::client::kWindowsModuleVersion,
    startWindows,
    rt::rtGuiAvailable,
    rt::rtGuiReleaseAll,
    rt::rtMsgBox,
    clipboardSetText,
    rt::rtEventPoll,
    loadFont,
    rt::rtFontFree,
    kv::client::kessvoOpen,
    kv::client::kessvoCompose,
    openSettingsDialog,
    kv::client::getConfig_main,
    {kv::client::ClientProgressBegin, kv::client::ClientProgressPercent,
     kv::client::ClientProgressStatus, kv::client::ClientProgressEnd},
    kv::client::ShowAdWindow,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const kv::client::WindowsModule*
kessvoWindowsModule() {
    return &table;
}
