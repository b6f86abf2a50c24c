// Account set-up from the command line (-A): what the configuration wizard stores at the end of
// its run, with the account, the password and the provider taken from the options instead of the
// wizard's pages. Scripts and installers prepare a client with it where no window can open.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/settings.h"
#include "platform/json.h"

namespace kv::client {

// Reads -e (e-mail address or user name), -p (password) and -U (provider address; without it
// the provider is looked up for the e-mail address), downloads the configuration with a login
// and stores provider, account and check value in the settings file. 0 when the settings were
// saved; otherwise the code shown (64 for a missing -e or -p, else the library's), with the
// failure exit status set. Nothing is written on failure.
int64_t kessvoCommandlineSetUpAccount();

// Copies a downloaded configuration (JSON text with "user" as the library adds it after a
// login) and `password` into program().settings, with the check value of the password gate. False,
// with nothing changed, when the text is not a JSON object or names no user or provider data.
bool applyAccountConfiguration(const std::string& configuration, const std::string& password);

// Copies the provider members of a configuration into `s`: address, data record, name, support
// texts, home page and check value; the customisation keeps the last word over address, home
// page and name. A configuration without an address or data record keeps the stored ones.
void applyProviderMembers(const rt::JsonValue& conf, ClientSettings& s);

}  // namespace kv::client
