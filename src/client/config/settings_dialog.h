// The settings dialog: the account with its provider connection and identity file, the program
// options with the local protection, the outgoing mail settings with a test mail, and the mail
// signature. One modal call with its own event loop; Save stores into program().settings and writes
// the settings file, Cancel and the close box keep the stored settings.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/settings.h"

namespace kv::client {

// Opens the dialog over `parentWindow` (-1: none) after the program password gate and returns
// when it closes. Always 0.
int kessvoConfig(int64_t parentWindow);
// The same; false when the program password refused the dialog (the refusal was shown), so that
// a start that was made to open it can end as every refused start does.
bool openSettingsDialogGuarded(int64_t parentWindow);

// The certificate question after a sending failure: "Yes" makes SMTP stop checking the server's
// certificate (ignoreSSLError) and saves the settings at once. 1 for Yes, else 0.
int askTrustServerCertificate(const std::string& server);
// The question whether to go on without TLS. 1 for Yes, else 0; changes nothing itself.
int askFallbackWithoutTls();

// What the e-mail assistant hands back: the server it found (empty when nothing was taken) and
// the account it was found with.
struct SettingsMailAssistantAnswer {
    std::string server;
    std::string username;
    std::string password;
    int64_t useTLS = 0;
    int64_t ignoreSSL = 0;
};

// The dialogs the settings dialog opens from its buttons, installed by the windows module (the
// built-in entries only say that the dialog is missing). Null entries keep the built-in one.
struct SettingsDialogPeers {
    // Edits the proxy choice in place.
    void (*proxyDialog)(ProxySettings& proxy, int64_t parentWindow);
    // Runs the e-mail assistant on `answer` (address and password filled in).
    void (*mailAssistant)(SettingsMailAssistantAnswer& answer, const std::string& language,
                          int64_t parentWindow);
    // Asks for the unlock code of the identity file; "" when the user cancelled.
    std::string (*askUnlockCode)(const std::string& title, const std::string& prompt,
                                 int64_t parentWindow);
    // Shows an identity (the library's JSON).
    int (*displayIdentity)(const std::string& identityJson, int64_t parentWindow);
};
SettingsDialogPeers settingsDialogPeers();
void setSettingsDialogPeers(const SettingsDialogPeers& peers);

// Gadget names of the dialog (for its window tests).
inline constexpr const char* kSettingsSave = "btnSave";
inline constexpr const char* kSettingsCancel = "btnCancel";
inline constexpr const char* kSettingsPanel = "pnlSettings";

}  // namespace kv::client
