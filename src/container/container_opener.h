// Opening a received container for a session: the file is read once, hashed and its parts
// fingerprinted (opened_container.h), its header checked, and the message key requested from the
// provider's clearing service with the proof that this very container is at hand: the SHA-256 of
// the file and the hash of the sender's certificate, sealed for the clearing key with a one-time
// Curve25519 key pair. The key comes back sealed for that pair; only a key that unwraps (and
// comes from the clearing service) opens the container.
#pragma once

#include <string>
#include <vector>

#include "platform/json.h"
#include "session/session.h"

namespace kv {

// Opens the container at `containerFile` for `session` (logged in). The new operation object,
// holding the message key, cipher and IV, the transaction id and the opened file; null on
// failure with the thread's last error: 64/77 session handle, 66 not connected, 68 no memory,
// 60 file missing, empty or not a regular file, 69 unreadable, 62 no or malformed header,
// 80 unsupported flag or cipher, 70 no private work folder, a crypto library code, the
// provider's code for a refused key request (20 unknown or changed container, 23 sender
// information invalid, 25 not a recipient, ...), 59 an answer whose key does not unwrap.
// Last error 0 on success. A failed opening releases its object at once.
OpObj* kessvoDecryptContainer(SdkSession* session, const std::string& containerFile);

// Protocol letter of a "Type" value (exact comparison): velmo "", dunrix "P", tarvel "A",
// quillo "C", ombrel "X"; anything else "".
std::string protocolOfContainerType(const std::string& type);

// The recipientsHash elements of a "Recipient" value: "," read as ";", split at ";" (empty
// fields kept), each field with blanks trimmed and lower-cased, the first four hex digits of
// its SHA-256.
std::vector<std::string> recipientHashes(const std::string& recipientValue);

// The sender identity hash of a "Certificate" value: SHA-256 hex of PublicKey + KeyDate +
// OwnerName + OwnerOrganisation + OwnerType + AuthLevel + VATNumber when UserID reads as 2 or
// more, else "". `hashedText` (if given) receives the concatenated fields.
std::string senderIdentityHash(const std::string& certificate, std::string* hashedText = nullptr);

// Opens the clearing service's answer block with the one-time key pair. The block must come
// from the clearing key `clearingKey` and hold a message key of 64 hex digits. 0 or 59.
int unwrapMessageKey(const std::string& block, const std::string& ownKeyPair,
                     const std::string& clearingKey, std::string* messageKey);

#ifdef KV_TEST_HOOKS
// Tests: a procedure that may change the decrypted requestKey answer before it is used
// (null removes it).
using KeyAnswerHook = void (*)(rt::JsonValue& answer);
void setKeyAnswerHookForTesting(KeyAnswerHook hook);
#endif

}  // namespace kv
