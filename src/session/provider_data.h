// Accepting a provider: its RSA public key must come with a signature by one of the lookup
// service's keys built into the library. Provider data is "index|keySig|key".
#pragma once

#include <cstdint>
#include <string>

#include "session/session.h"

namespace kv {

// Clears the session's provider (and so its user), verifies the data and stores the provider.
// 1 when set; 0 with last error set (64/77 invalid session, 99 unusable data, else the code of
// the failed signature check).
int setSessionProvider(SdkSession* session, const std::string& providerURL,
                       const std::string& providerData);

// 0 when the data is valid (the session's providerKey is then set), else an error code. Does
// not set the last error. For a valid session only.
int64_t verifyProviderData(SdkSession* session, const std::string& providerData);

}  // namespace kv
