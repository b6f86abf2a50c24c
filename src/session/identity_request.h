// Fetching the account's identity file from the provider: it arrives encrypted under a key
// derived from an unlock code that the user types in, with a MAC under the session key; it is
// stored on this computer as an identity file, plain or encrypted with the machine code.
#pragma once

#include <string>

#include "session/session.h"

namespace kv {

// The work behind the exported kessvoRequestIdentityFile. 1 when the identity file was written
// to `targetFile`; 0 with the last error: 64/77 handle, 66 not connected, the envelope's code
// (the provider's, e.g. 30 no identity file to deliver), 82 answer MAC mismatch, 98 unlock code
// empty after normalising, 59 the answer does not decrypt with this code, 42 the decrypted
// text holds no private key, 70 or the cipher's code when the file cannot be written. A failure
// leaves any file at `targetFile` as it was. Neither the unlock code nor the identity's private
// key reaches the log.
int kessvoRequestIdentityFile(SdkSession* session, const std::string& targetFile, int encrypt,
                              const std::string& unlockCode);

// The unlock code without blanks, "-", "/", "\", carriage returns, line feeds and tabs (letter
// case and every other character kept).
std::string normalizeUnlockCode(const std::string& unlockCode);

}  // namespace kv
