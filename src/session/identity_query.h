// Identities handed to the caller as JSON, without their private key: the built-in default
// identity, a session's identity, the sender of an opened container (from its "Certificate"
// header) or the identity stored in an identity file.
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
// The sender of the container opened into `op`: 64/77 handle, 61 no container loaded, 99 no or
// an empty "Certificate" header; last error 0 on success.
std::string identityJsonOfOpObj(OpObj* op);
// The identity file at `path` (plain or encrypted with the machine code): 65 when it cannot be
// read; last error 0 on success.
std::string identityJsonOfFile(const std::string& path);

// Reads the zero-terminated path text at `address` in the interface's text encoding.
using PathTextReader = std::string (*)(int64_t address);

// The work behind the exported kessvoGetIdentity: chooses the kind of `handle` and answers as
// above (a released handle gives 77 like any handle check); `readPathText` is called only for a
// value that the handle registry never handed out. The export frame owns the thread's result
// text.
std::string kessvoGetIdentity(int64_t handle, PathTextReader readPathText);

}  // namespace kv
