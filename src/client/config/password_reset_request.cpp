/*
 * Sends a password reset on a worker thread and tells the user how it ended. The request block is
 * filled completely before the thread starts; afterwards the worker writes only the result code
 * and the done flag, and the code is meant to be read once done is seen.
 */
#include "client/config/password_reset_request.h"

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/tell_user.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/threads.h"

namespace kv::client {

std::shared_ptr<PasswordResetRequest> newPasswordResetRequest(const std::string& address,
                                                              const ProxySettings& proxySettings) {
    auto request = std::make_shared<PasswordResetRequest>();
    request->address = address;
    ResolvedProxy proxy;
    // Resolved here and copied into the block as plain strings, so the worker never reads the
    // proxy settings.
    frameServices().getProxyForUrl(kLookupServiceUrl, proxy, proxySettings);
    request->proxy = proxy.proxy;
    request->proxyUsername = proxy.username;
    request->proxyPassword = proxy.password;
    return request;
}

void runPasswordReset(PasswordResetRequest& request) {
    // The service finds the account by the hash of the address as it was enrolled: trimmed and
    // in lower case.
    std::string address = trimSpacesAndTabs(request.address);
    // Changes ASCII letters only; the bytes of other UTF-8 characters pass through unchanged.
    for (char& c : address)
        if (c >= 'A' && c <= 'Z') c = char(c + ('a' - 'A'));
    // Named variables keep the buffers behind the c_str() pointers alive until the library call
    // returns.
    const std::u16string a = toKessvoText(address), p = toKessvoText(request.proxy),
                         u = toKessvoText(request.proxyUsername),
                         w = toKessvoText(request.proxyPassword);
    const int64_t code =
        program().library.kessvoResetPassword(a.c_str(), p.c_str(), u.c_str(), w.c_str());
    request.resultCode.store(code, std::memory_order_relaxed);
    request.done.store(true, std::memory_order_release);
}

bool startPasswordReset(const std::shared_ptr<PasswordResetRequest>& request) {
    // The lambda copies the shared pointer, which keeps the block alive for the worker even after
    // the caller drops its own.
    return rt::startDetachedThread("tPLS", [request] { runPasswordReset(*request); });
}

void showPasswordResetOutcome(int64_t code) {
    if (code == kSdkOk)
        tell::info(getConfig_Text(ConfigText::ResetInstructionsSent));
    else if (code == kSdkNoLookupSupport)
        tell::error(getConfig_Text(ConfigText::NoLookupResetAtProvider));
    else
        tell::failure(code);
}

}  // namespace kv::client
