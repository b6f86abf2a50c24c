// The forgot-password dialog of the configuration wizard: asks for the e-mail address and sends a
// password reset through the provider lookup service on a worker thread, while a busy overlay
// turns; then tells the user how the service answered.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/settings.h"

namespace kv::client {

// Opens the dialog over parentWindow (-1: on its own), offering `address` when it is a valid
// e-mail address. Returns 1 when the dialog was shown, 0 when it could not be built.
int ResetPasswordDialog(const ProxySettings& proxySettings, int64_t parentWindow,
                        const std::string& address);

}  // namespace kv::client
