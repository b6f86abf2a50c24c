// Validating a signed invoice: the PDF is re-hashed around its digest, the provider named in the
// digest (or the one the caller names) gives back the key of the digest's encrypted document hash
// ("validatetarvel"), its provider data must be vouched for by the lookup service and its answer
// signed by that provider, and the decrypted hash must equal the recomputed one.
//
// The result is the JSON text of the validation (sixteen text members, always all present) or
// "ERROR" when the document cannot be examined. Last error: 0 with
// Result "valid"; "ERROR" with 64 empty path, 60 file cannot be opened, the reader's code (99),
// 74 not a signed invoice or unusable digest, 80 a digest cipher not supported; Result "invalid"
// with 74 (hash differs, digest fields missing), the request's code (52, 58, 59, the provider's
// code), 59 or 99 an answer member missing, 81 provider data or answer signature that does not
// verify, or the crypto library's code.
//
// The session is borrowed: once the answer holds its four members the session is reset and
// pointed at the digest's provider (setSessionProvider). Nothing is written to disk.
#pragma once

#include <string>

#include "session/session.h"

namespace kv {

// The session must be valid (the caller checked its handle). `providerUrl` "" means the digest's
// provider, which must be an https address.
std::string kvValidateTarvelPDF(SdkSession* session, const std::string& pdfPath,
                                const std::string& providerUrl);

}  // namespace kv
