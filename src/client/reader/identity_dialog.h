// The identity dialog: who owns an account identity and its public key, in a small modal window
// built from the embedded "sdkGui" dialog definition. The reading window opens it for a message's
// sender, the settings dialog for the user's own identity.
#pragma once

#include <cstdint>
#include <string>

#include "client/reader/identity_info.h"

namespace kv::client {

// The address of the page that explains the levels of authentication ("More information..."), in
// German when the main texts are German, else in English. The links of the reading window's
// authentication texts (main texts 157 and 158) lead to the same page.
std::string authenticationInfoUrl();

// A new image of the embedded picture `artworkName` drawn over an opaque background of
// `colour` (0xBBGGRR); 0 when there is no such picture.
int64_t imageOnBackground(const std::string& artworkName, uint32_t colour);

// Shows the identity modal over the window that is active (`parentWindow` is not consulted) and
// returns 0 when it has closed; 64 without a record. A definition that does not read, or a window
// that does not open, is logged and gives 0 as well.
int showIdentityDialog(const IdentityInfo* identity, int64_t parentWindow);

// Reads the identity from the library's JSON text and shows it. 64 when the text is not JSON
// (nothing shown), else 0 after the dialog has closed.
int DisplayIdentityJson(const std::string& json, int64_t parentWindow);

}  // namespace kv::client
