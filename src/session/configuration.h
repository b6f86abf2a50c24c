// Configuring an account from its e-mail address and password alone: the provider lookup
// service names the account's provider, the provider's configuration is downloaded and its
// provider data verified, and a login in a private temporary session adds the account's user
// data and the proxy settings in use.
#pragma once

#include <string>

namespace kv {

// The work behind the exported kessvoGetConfiguration.
//  - server only (e-mail and password empty): the configuration answer text exactly as it came,
//    after its provider data was verified;
//  - e-mail and password (server empty: looked up first): the configuration object with
//    "proxyServer", "proxyUsername", "proxyPassword" and "user" (the account's user data) set.
// "" on failure with the last error: 64 nothing given, 77 only one of e-mail and password,
// 10 / 5 / 55 / 59 the lookup's INVALID / NOSUPPORT / ERROR / any other answer, 58 / 52 / 59 a
// request not delivered, 59 an answer that is not JSON, the provider-data check's, login's or
// user data request's own code. Last error 0 on success. The temporary session is always
// logged out and freed before the call returns.
std::string kvGetConfiguration(const std::string& email, const std::string& password,
                               const std::string& server, const std::string& proxy,
                               const std::string& proxyUser, const std::string& proxyPassword);

}  // namespace kv
