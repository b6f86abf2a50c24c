// The proxy settings dialog: no proxy, a proxy server as host:port, or a proxy auto-configuration
// file or URL, with an optional user name and password for the proxy. It edits a proxy record in
// place and is built from the "getProxy" dialog definition with the getProxy texts.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/settings.h"

namespace kv::client {

// Menu id of Escape in the dialog.
inline constexpr int64_t kProxyDialogEscape = 778;

// The background a required field turns when Save finds it empty (0xBBGGRR: red 255, green 50,
// blue 50).
inline constexpr uint32_t kProxyFieldMissingColour = 0x3232FF;

// What the dialog's controls hold when Save is pressed.
struct ProxyDialogFields {
    int64_t checked = -1;  // the option checked: 0 none, 1 server, 2 PAC; -1 no option
    std::string server;
    std::string pacFile;
    std::string username;
    std::string password;
};

// Which field stops a Save.
enum class ProxyFieldMissing { None, Server, PacFile };

// The server option needs a server and the PAC option a location (blanks at both ends do not
// count); user name and password are optional with every option.
ProxyFieldMissing missingProxyField(const ProxyDialogFields& fields);

// Stores the fields into the record: the checked option as the selection (kept when no option is
// checked) and the four texts exactly as they stand, those of disabled fields included.
void storeProxyFields(const ProxyDialogFields& fields, ProxySettings& settings);

// The choice the dialog opens with. Without a PAC evaluator a stored PAC choice cannot work: the
// record's selection becomes no proxy at once, and stays so when the user cancels, so that the
// connections made afterwards go as the dialog showed them.
int64_t initialProxyOption(ProxySettings& settings, bool pacAvailable);

// The proxy dialog, modal over `parentWindow` (-1: none, whose input is disabled meanwhile), its
// texts in `language` ("" keeps the getProxy texts as loaded). Save stores into `settings`;
// Cancel, Escape and the close box leave it as it was. 0 when the dialog cannot be built or
// opened (logged), 1 otherwise.
int getProxyDialog(ProxySettings& settings, int64_t parentWindow, const std::string& language);

}  // namespace kv::client
