/*
 * Carries one login from the typed fields to the provider's configuration. The fields are read and
 * checked, copied into a request, and the request is handed to a detached thread whose end the
 * window learns by polling the done flag. Until that flag is set, the result fields belong to the
 * worker. The provider choice is separate and only decides what the address field shows.
 */
#include "client/config/config_wizard_request.h"

#include "client/app/client_globals.h"
#include "client/app/library_binding.h"
#include "client/config/password_reset_request.h"
#include "client/config/provider_list.h"
#include "foundation/email_checks.h"
#include "foundation/text_helpers.h"
#include "platform/threads.h"

namespace kv::client {

std::shared_ptr<ConfigurationRequest> newConfigurationRequest(const std::string& account,
                                                              const std::string& password,
                                                              const std::string& server,
                                                              const ProxySettings& proxySettings) {
    auto request = std::make_shared<ConfigurationRequest>();
    request->account = account;
    request->password = password;
    request->server = server;
    // The proxy of the address the request goes to: a provider reached through its own address
    // may need another proxy than the lookup service.
    frameServices().getProxyForUrl(server.empty() ? std::string(kLookupServiceUrl) : server,
                                   request->proxy, proxySettings);
    return request;
}

void runConfigurationRequest(ConfigurationRequest& request) {
    request.resultCode.store(0, std::memory_order_relaxed);
    request.resultText = kessvoGetConfigurationStr(request.account, request.password,
                                                   request.server, request.proxy.proxy,
                                                   request.proxy.username, request.proxy.password);
    // The library's error is asked for only when no text came back; it may still be 0, so an empty
    // text, not the code, marks the failure.
    if (request.resultText.empty())
        request.resultCode.store(program().library.kessvoLastError(), std::memory_order_relaxed);
    // Must stay the last store: its release pairs with the wizard's acquire load, which makes the
    // plain resultText and the relaxed code visible there.
    request.done.store(true, std::memory_order_release);
}

bool startConfigurationRequest(const std::shared_ptr<ConfigurationRequest>& request) {
    // The lambda holds its own shared_ptr, so the request outlives a caller that drops it before
    // the worker ends.
    return rt::startDetachedThread("tPLS", [request] { runConfigurationRequest(*request); });
}

bool isHttpUrl(std::string_view text) {
    const std::string t = lowerAscii(trimSpaces(text));
    return t.rfind("https://", 0) == 0 || t.rfind("http://", 0) == 0;
}

// The fields are filled even when false is returned, since the wizard carries them to the provider
// page. Lengths count after trimming: " abc12 " leaves 5 bytes and is refused.
bool readMailLogin(const std::string& typedAddress, const std::string& typedPassword,
                   LoginFields& fields) {
    fields.account = trimSpaces(lowerAscii(typedAddress));
    fields.password = trimSpaces(typedPassword);
    fields.server.clear();
    return !fields.account.empty() && checkMailaddress(fields.account, false).empty() &&
           fields.password.size() >= 6;
}

bool readProviderLogin(const std::string& typedUrl, const std::string& typedUser,
                       const std::string& typedPassword, LoginFields& fields) {
    fields.server = typedUrl;
    fields.account = trimSpaces(typedUser);
    fields.password = trimSpaces(typedPassword);
    return isHttpUrl(fields.server) && fields.account.size() >= 2 && fields.password.size() >= 6;
}

bool chooseProvider(ProviderChoice& choice, int selected, const std::string& selectedName,
                    const std::string& fieldText, std::string& newText, bool& editable) {
    // Choosing the same entry again leaves the outputs untouched, so a typed address is not
    // overwritten.
    if (selected == choice.lastIndex) return false;
    // Only entry 0 holds a typed address. Going from 0 to 2 saves it here and shows the provider's
    // address read-only; going back to 0 restores it.
    if (choice.lastIndex == 0) choice.customUrl = fieldText;
    if (selected <= 0) {
        newText = choice.customUrl;
        editable = true;
    } else {
        const auto found = providerUrls.find(selectedName);
        newText = found == providerUrls.end() ? std::string() : found->second;
        editable = false;
    }
    choice.lastIndex = selected;
    return true;
}

}  // namespace kv::client
