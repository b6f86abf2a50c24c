// Handing a logged-in session over: its login state as a text that only this computer can open
// (a JSON object encrypted with "ecb-aes-256" under the machine code), and a new session built
// from such a text that goes on with the same provider session without a new login.
//
// The text carries the session key and the proxy password; it is never written to the log.
#pragma once

#include <string>

#include "session/session.h"

namespace kv {

// The work behind the exported kessvoGetSession: the encrypted export text of a connected
// session, which is then marked exported (its logout no longer ends the provider session).
// "" on failure with the last error: 64/77 invalid session, 66 not connected, the cipher's code
// when the text cannot be encrypted (the session then stays unexported). The export frame owns
// the thread's result text.
std::string kessvoGetSession(SdkSession* session);

// The work behind the exported kessvoSetSession: a new session restored from an export text, or
// null with the last error: the cipher's code for a text that does not decrypt (damaged, or
// made on another computer), 59 for a decrypted text that is not an export, 65 for an identity
// that cannot be read, the transport's code when no curl context can be made. A failed restore
// leaves the provider session alone (nothing is sent).
SdkSession* kessvoSetSession(const std::string& exportText);

}  // namespace kv
