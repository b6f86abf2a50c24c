// The configuration wizard: the window that obtains a provider configuration for a client that
// has none, by the user's e-mail address through the provider lookup service (the e-mail page) or
// from a provider chosen from the provider list or typed (the provider page). The login runs on a
// worker thread while the window shows the busy overlay and takes no input. The pages' layout is
// the definition resources/dialogs/wizard.xml; this module holds their behaviour.
//
// Entry point: getConfig_main. It runs its own event loop on the windows' thread and returns when
// the user closed the wizard (close box or Escape) or after a successful login; the start-up check
// stores what it hands back. Anything that wants a fresh client configured (a restart after a
// reset included) reaches it through that check.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/settings.h"
#include "client/app/windows_module.h"

namespace kv::client {

// Names of the wizard's controls, for tests that drive it as a user would.
inline constexpr const char* kWizardAccount = "strWizardAccount";
inline constexpr const char* kWizardPassword = "strWizardPassword";
inline constexpr const char* kWizardUrl = "strWizardUrl";
inline constexpr const char* kWizardProvider = "cboWizardProvider";
inline constexpr const char* kWizardProxy = "btnWizardProxy";
inline constexpr const char* kWizardLogin = "btnWizardLogin";
inline constexpr const char* kWizardForgot = "btnWizardForgot";
inline constexpr const char* kWizardSignUp = "btnWizardSignUp";
inline constexpr const char* kWizardBackground = "imgWizardBackground";

// Shortcut ids of the wizard window.
inline constexpr int64_t kWizardLoginKey = 999;         // Return
inline constexpr int64_t kWizardCloseKey = 998;         // Escape
inline constexpr int64_t kWizardProviderPageKey = 997;  // Control+M, Control+O (e-mail page)

// Runs the wizard. mode 0 starts on the e-mail page, any other mode on the provider page with
// `providerUrl` in its address field. settingsProxy is the settings record's proxy choice: the
// environment's proxy is taken into it when it holds none, and the proxy dialog edits it in place.
// An empty signUpUrl hides the Sign Up button.
void getConfig_main(ConfigWizardResult& result, ProxySettings& settingsProxy, int mode,
                    const std::string& providerUrl, const std::string& signUpUrl);

// The dialog the wizard's proxy button opens on the record, over the wizard window; the windows
// module installs the proxy dialog (nullptr: the button does nothing but log).
using WizardProxyDialog = void (*)(ProxySettings& settingsProxy, int64_t parentWindow);
void installWizardProxyDialog(WizardProxyDialog dialog);

// The window of the page being shown; 0 when the wizard is not open.
int64_t configWizardWindow();

}  // namespace kv::client
