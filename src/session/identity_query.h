// Identities handed to the caller as JSON, without their private key: the built-in default
// identity, a session's identity or the identity stored in an identity file. The sender of an
// opened container, and the choice among all kinds that kessvoGetIdentity makes, are answered by
// the container layer (container/header_queries.h), which reads container headers.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/identity.h"
#include "session/session.h"

namespace kv {

// Fills UserID to VATNumber of `identity` from the "|"-separated fields of a certificate text
// (a missing field gives ""; fields after the twelfth are ignored), empties PrivateKey and
// leaves PublicCertificate and IdentityHash alone. 1; 0 for an empty text (record untouched).
int parseIdentityString(const std::string& certificate, SdkIdentity& identity);

// The 14 public members (UserID ... VATNumber, PublicCertificate, IdentityHash) as compact JSON.
std::string identityJson(const SdkIdentity& identity);

// What a kessvoGetIdentity handle stands for, in the order the kinds are tested: 0, a live
// session, a live operation object, a handle that was released (never read as an address),
// else the address of a path text.
enum class IdentityHandleKind { kBuiltIn, kSession, kOpObj, kReleased, kPathText };
IdentityHandleKind identityHandleKind(int64_t handle);

// The identity JSON of each kind; "" with the last error on failure.
// Built-in identity: last error 0, or 99 when its text gives no UserID / ProviderID above 0.
std::string identityJsonOfBuiltIn();
// A session's identity: the last error stays as it was (64/77 for an invalid session).
std::string identityJsonOfSession(SdkSession* session);
// The identity file at `path` (plain or encrypted with the machine code): 65 when it cannot be
// read; last error 0 on success.
std::string identityJsonOfFile(const std::string& path);

// The JSON of an identity that was read, its private key wiped first (verbose log line).
std::string identityAnswer(SdkIdentity& identity);

}  // namespace kv
