// The request of the forgot-password dialog: a password reset sent through the provider lookup
// service, on a worker thread that shares only its request block with the dialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "client/app/settings.h"

namespace kv::client {

// The address of the provider lookup service, for the proxy choice (the library knows its hosts).
inline constexpr const char* kLookupServiceUrl = "https://pls.kessvo.net/";

// Shared by the dialog and the worker: whoever ends last frees it, so a dialog that is closed
// while the request still runs leaves the worker nothing freed to write into.
struct PasswordResetRequest {
    std::string address;  // as typed; sent trimmed and in lower case
    std::string proxy, proxyUsername, proxyPassword;
    std::atomic<int64_t> resultCode{0};
    std::atomic<bool> done{false};  // set last, after resultCode (release/acquire)
};

// A request for `address` with the proxy that `proxySettings` gives for the lookup service.
std::shared_ptr<PasswordResetRequest> newPasswordResetRequest(const std::string& address,
                                                              const ProxySettings& proxySettings);

// Runs the request on the calling thread: the library's reset code (0 accepted, 5 the provider
// does not take part in the lookup, 54 refused for now, 55/58/... failures) into resultCode,
// then done.
void runPasswordReset(PasswordResetRequest& request);

// Starts runPasswordReset on a detached thread (1 MB stack). False when no thread started.
bool startPasswordReset(const std::shared_ptr<PasswordResetRequest>& request);

// What the user is told about a finished request: 0 the information box with getConfig text 23,
// 5 the error box with text 24, any other code the error-code message box.
void showPasswordResetOutcome(int64_t code);

}  // namespace kv::client
