// What the configuration wizard asks of the library, and the checks of what the user typed before
// anything is asked. The request runs on a worker thread that shares only its request block with
// the wizard; no window is touched here, so all of it is tested without a display.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/app/frame_services.h"
#include "client/app/settings.h"

namespace kv::client {

// The page of the sign-up form that the wizard offers to open in the browser.
inline constexpr const char* kSignUpUrl = "https://www.kessvo.net/signup/";

// One configuration download with login. Shared by the wizard and the worker: whoever ends last
// frees it, so a wizard that is closed while the worker still runs leaves it nothing freed to
// write into. The worker writes resultCode and resultText, then sets done last (release); the
// wizard reads them only after it saw done (acquire).
struct ConfigurationRequest {
    std::string account;  // e-mail address (lookup) or user name (provider page)
    std::string password;
    std::string server;  // empty: the lookup service finds the provider by the address
    ResolvedProxy proxy;
    std::atomic<int64_t> resultCode{0};
    std::string resultText;  // the configuration; empty when the library gave none
    std::atomic<bool> done{false};
};

// A request with the proxy that `proxySettings` gives for the address it contacts first: the
// lookup service when `server` is empty, else the provider itself.
std::shared_ptr<ConfigurationRequest> newConfigurationRequest(const std::string& account,
                                                              const std::string& password,
                                                              const std::string& server,
                                                              const ProxySettings& proxySettings);

// Runs the request on the calling thread: the configuration text, or the library's last error in
// resultCode when it gave none; then done.
void runConfigurationRequest(ConfigurationRequest& request);

// Starts runConfigurationRequest on a detached thread named "tPLS" (1 MB stack). False when no
// thread started.
bool startConfigurationRequest(const std::shared_ptr<ConfigurationRequest>& request);

// True when `text`, without blanks around it and in lower case, begins with "https://" or
// "http://".
bool isHttpUrl(std::string_view text);

// What one press of Login read, whether or not it passed the check.
struct LoginFields {
    std::string account;
    std::string password;
    std::string server;
};

// The e-mail page: the address in lower case without blanks around it, the password without
// blanks around it. Valid when the address passes the e-mail check and the password has at least
// six characters.
bool readMailLogin(const std::string& typedAddress, const std::string& typedPassword,
                   LoginFields& fields);

// The provider page: the address as typed, the user name and the password without blanks around
// them. Valid when the address is an http(s) address, the user name has at least two characters
// and the password at least six.
bool readProviderLogin(const std::string& typedUrl, const std::string& typedUser,
                       const std::string& typedPassword, LoginFields& fields);

// The provider combo box of the provider page and its address field, kept by the wizard for its
// whole run: what the user typed under "Custom Provider" comes back when it is chosen again.
struct ProviderChoice {
    int lastIndex = 0;  // 0 = "Custom Provider"
    std::string customUrl;
};

// What the address field shows after the user chose item `selected` (named `selectedName`) while
// the field held `fieldText`. False when the choice did not change (the field stays as it is).
bool chooseProvider(ProviderChoice& choice, int selected, const std::string& selectedName,
                    const std::string& fieldText, std::string& newText, bool& editable);

}  // namespace kv::client
