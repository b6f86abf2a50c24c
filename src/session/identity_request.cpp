/*
 * Fetches an account's identity over a logged-in session and stores it as a file. The request goes
 * out through the session's encoded channel, and the answer's MAC is checked before the sealed
 * text is used. The unlock code is then normalised and hashed into the key that opens it. The
 * decrypted text must contain a private key and have no "|" inside a certificate field; saving
 * comes last, so a refusal at an earlier step does not touch the target file.
 */
#include "session/identity_request.h"

#include <algorithm>

#include "crypto/hashes.h"
#include "crypto/identity.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/thread_state.h"
#include "platform/json.h"
#include "session/provider_request.h"

namespace kv {
namespace {

constexpr const char* kSource = "identity_request.cpp";

void identityLog(int64_t level, int line, const std::string& text) {
    if (IsLogLevelEnabled(level)) LogAt(level, "kessvoRequestIdentityFile", kSource, line, text);
}

// Still encrypted, as the provider sent it; openIdentity needs both parts together with the user's
// unlock code.
struct SealedIdentity {
    std::string identityFile;
    std::string iv;
};

// Asks the provider and checks the answer's MAC. 1 or 0 (last error set).
int fetchSealedIdentity(SdkSession* session, SealedIdentity& sealed) {
    rt::JsonDocumentPtr request = rt::jsonNewDocument();
    request->root().putString("op", "requestIdentity");
    rt::JsonDocumentPtr answer =
        getEncodedResponse(session, rt::jsonWrite(request->root()), "", 0, 0, "", "");
    if (!answer) return 0;
    // The MAC comes first, so that an altered answer is dropped before its fields reach the
    // decryption.
    if (!verifyMac(session, answer->root(), "identityFile")) return 0;
    sealed.identityFile = jsonGetString(&answer->root(), "identityFile", "");
    sealed.iv = jsonGetString(&answer->root(), "iv", "");
    return 1;
}

// The identity text, or "" with the last error set.
std::string openIdentity(const SealedIdentity& sealed, const std::string& unlockCode) {
    // Separators typed for readability do not change the key: "ab-12 CD/34" and "ab12CD34" give
    // the same hash, while "AB12CD34" gives another.
    const SecretText code = normalizeUnlockCode(unlockCode);
    if (code.empty()) {
        setLastError(kSdkUserAborted);
        return "";
    }
    int64_t error = 0;
    const SecretText key = HashOfString(code, "sha-256", &error, kFormatHex);
    std::string plain;
    // Skipped when hashing failed, so the test below handles an error of either step.
    if (error == 0)
        plain = DecryptString("cbc-aes-256", sealed.identityFile, key, &error, sealed.iv);
    if (error != 0) {
        identityLog(kLogCrit, __LINE__,
                    "Failed to decrypt the encoded data [" + std::to_string(error) + "]");
        setLastError(kSdkProtocolError);
        return "";
    }
    // CBC decryption has no integrity check of its own, so a wrong key can occasionally yield
    // garbage without an error; the missing marker tells that case apart.
    if (plain.find("PrivateKey=") == std::string::npos) {
        wipeText(plain);
        setLastError(kSdkBadUnlockCode);
        return "";
    }
    return plain;
}

}  // namespace

std::string normalizeUnlockCode(const std::string& unlockCode) {
    std::string code = unlockCode;
    // remove_if moves the kept characters to the front in their order, and erase cuts off the
    // leftover tail.
    code.erase(std::remove_if(code.begin(), code.end(),
                              [](char c) {
                                  return c == ' ' || c == '-' || c == '/' || c == '\\' ||
                                         c == '\r' || c == '\n' || c == '\t';
                              }),
               code.end());
    return code;
}

int kessvoRequestIdentityFile(SdkSession* session, const std::string& targetFile, int encrypt,
                              const std::string& unlockCode) {
    identityLog(kLogVerb, __LINE__, "Start");
    if (!isValidSession(session)) return 0;
    if (!session->connected) {
        setLastError(kSdkNotConnected);
        return 0;
    }
    progressStatus(session, "requesting identity file...");
    SealedIdentity sealed;
    if (!fetchSealedIdentity(session, sealed)) return 0;
    SecretText plain = openIdentity(sealed, unlockCode);
    if (plain.empty()) return 0;
    // An identity that could not be used is not saved over the one in use.
    if (const std::string field = certificateFieldWithBar(plain); !field.empty()) {
        identityLog(kLogCrit, __LINE__,
                    "identity refused: its field " + field +
                        " holds \"|\", the certificate's "
                        "separator");
        setLastError(kSdkIdentityUnreadable);
        return 0;
    }
    const int rc = SaveIdentityFile(plain, targetFile, encrypt);
    if (rc != 0) {
        setLastError(rc);
        return 0;
    }
    return 1;
}

}  // namespace kv
