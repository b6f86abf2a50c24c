// Registering a written container with the provider as a transaction: the message key and the
// container hash go to the clearing service sealed for its Curve25519 key, the recipients,
// subject, validity and sender address to the provider, and optionally an encrypted zip of
// files for upload. The provider answers with the transaction ids.
#pragma once

#include <cstdint>
#include <string>

#include "session/session.h"

namespace kv {

// 1 when the protocol letter is empty or exactly "A", "B", "C" or "P"; else 0.
int isValidProtocol(const std::string& protocol);

// Registers the container at op->containerPath, or, when that is "", the container just written
// and hashed into op->containerHash that has no name yet (messageKey, containerHash, recipients,
// subject and uploadFiles read from `op`, which is not changed). Uploads the plain zip open at
// `uploadZip` (read by position from its start) encrypted under the session key when it is not
// -1 and op has upload entries. The transaction ids joined by "|"; "" on failure with the last
// error set: 64/77 invalid op, 60 container missing or empty (or no path and no hash), 77
// protocol, 72 commAddress, 69 the zip cannot be read whole, a crypto code, the provider
// request's code, 59 an answer without ids.
std::string kvInitTransaction(OpObj* op, const std::string& commAddress, int64_t days,
                              const std::string& protocol, int uploadZip, const std::string& token);

}  // namespace kv
