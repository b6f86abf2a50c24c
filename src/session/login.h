// Login: the signed "connect" exchange, the finite-field Diffie-Hellman agreement of the session
// key, and the "login" request with the account's credentials encrypted under that key and
// signed by the session's identity.
#pragma once

#include <string>

#include "session/session.h"

namespace kv {

// The work behind the exported kessvoLogin: 1 when the session is connected, 0 with the last
// error set.
int kessvoLogin(SdkSession* session);

// The key-agreement group (RFC 5114, 2048-bit MODP group with 256-bit subgroup) as 512-digit
// upper-case hexadecimal texts.
const std::string& dhGroupPrime();
const std::string& dhGroupGenerator();

#ifdef KV_TEST_HOOKS
// Tests: the pause before the second connect attempt (default 250 ms; negative restores it).
void setConnectRetryPauseForTesting(int64_t milliseconds);
#endif

}  // namespace kv
