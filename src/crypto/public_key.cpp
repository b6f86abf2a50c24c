/*
 * Wraps the crypto library's public-key calls, each of which first makes sure that the library is
 * loaded. Where the result's size is not known, the function is called twice: once without a
 * buffer, when CC_ERR_SIZE is the expected answer and brings the length, and once with a buffer of
 * that length. The RSA encrypt and sign calls share this in rsaCall, while the modular
 * exponentiation and Curve25519Encrypt do it themselves. Callers must judge by `error` and not by
 * the returned text, since some failures return a message and others return nothing.
 */
#include "crypto/public_key.h"

#include <cstring>

#include "crypto/cryptoc_loader.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"

namespace kv {
namespace {

// `error` is optional: with null the code is dropped.
void setError(int64_t* error, int64_t value) {
    if (error) *error = value;
}

// The RSA members' negotiation: a length of 0 counts as a failure, and the result of a failure
// is the crypto library's error text.
std::string rsaCall(const char* proc, const char* label, int nullLine, int callLine, int64_t* error,
                    const std::function<int(char*, int64_t*)>& call,
                    const std::function<void(int line)>& beforeFailure = nullptr) {
    // When the library cannot be loaded there is no error text to ask it for, so this failure
    // returns "" instead of a message.
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return "";
    }
    // Both failure paths end here. The library's error text is fetched first, before the callback
    // and the logging run, and is also what the caller gets back. The two line numbers serve the
    // log only; the callback gets its number less two, so 1030 becomes 1028.
    auto fail = [&](int rc, int line) {
        const std::string text = cryptoLastErrorText();
        if (beforeFailure) beforeFailure(line - 2);
        if (IsLogLevelEnabled(kLogCrit))
            LogAt(kLogCrit, proc, kCryptoSource, line,
                  std::string(label) + " error code: " + cryptoCodeText(rc) + " [" + text + "]");
        // `rc` can be 0 here, when the call succeeds but reports no length, so kSdkInternalError
        // is supplied as the code for that case.
        setError(error, codeOr(rc, kSdkInternalError));
        return text;
    };
    int64_t len = 0;
    int rc = call(nullptr, &len);
    // Without a buffer even a return of 0 is a failure: only CC_ERR_SIZE together with a positive
    // length says how much to allocate.
    if (rc != CC_ERR_SIZE || len <= 0) return fail(rc, nullLine);
    std::string buffer(static_cast<size_t>(len), '\0');
    rc = call(buffer.data(), &len);
    if (rc != 0 || len <= 0) return fail(rc, callLine);
    setError(error, kSdkOk);
    // The buffer may be longer than the text, so the result is cut at the first zero byte; strnlen
    // keeps the search inside the buffer if there is none.
    return std::string(buffer.c_str(), strnlen(buffer.data(), buffer.size()));
}

}  // namespace

// Only this RSA call passes a failure callback, which logs the public key and masks the message.
// RSASign passes none, so its private key does not reach the log.
std::string RSAEncrypt(const std::string& message, const std::string& publicKey, int64_t* error) {
    return rsaCall(
        __func__, "cc_RSAEncrypt", 1030, 1043, error,
        [&](char* out, int64_t* len) {
            return cryptoc().ccRSAEncrypt(publicKey.c_str(), message.c_str(), out, len);
        },
        [&](int line) {
            if (IsLogLevelEnabled(kLogVerb))
                LogAt(kLogVerb, "RSAEncrypt", kCryptoSource, line,
                      "cc_RSAEncrypt MessageHEX: *** PublicKeyHEX: " + publicKey);
        });
}

std::string RSASign(const std::string& message, const std::string& privateKey, int64_t* error) {
    return rsaCall(__func__, "cc_RSASign", 1103, 1114, error, [&](char* out, int64_t* len) {
        return cryptoc().ccRSASign(privateKey.c_str(), message.c_str(), out, len);
    });
}

std::string RSAVerify(const std::string& message, const std::string& signature,
                      const std::string& publicKey, int64_t* error) {
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return "";
    }
    // Verification yields only a code, so no size has to be negotiated. An empty result alone does
    // not prove a valid signature, as it is also returned when the library could not be loaded;
    // `error` must be 0 too.
    const int rc = cryptoc().ccRSAVerify(publicKey.c_str(), message.c_str(), signature.c_str());
    setError(error, rc);
    if (rc == 0) return "";
    const std::string text = cryptoLastErrorText();
    KV_LOG(kLogCrit, kCryptoSource, logTag(1142),
           "cc_RSAVerify error code: " + cryptoCodeText(rc) + " [" + text + "]");
    return text;
}

std::string GetRemainderFromGEM(const std::string& base, const std::string& exponent,
                                const std::string& modulus, int64_t* error) {
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return "";
    }
    // The "h" marks each number as hexadecimal for the library, so callers pass bare digits. Base
    // "3", exponent "2" and modulus "5" go out as "3h", "2h" and "5h"; a reply of "4h" is returned
    // as "4".
    const std::string b = base + "h", e = exponent + "h", m = modulus + "h";
    int64_t len = 0;
    int rc = cryptoc().ccGetRemainderFromGEM(b.c_str(), e.c_str(), m.c_str(), nullptr, &len);
    if (rc != CC_ERR_SIZE || len <= 0) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(329),
               "cc_GetRemainderFromGEM error code: " + cryptoCodeText(rc));
        setError(error, codeOr(rc, kSdkInternalError));
        return "";
    }
    std::string buffer(static_cast<size_t>(len), '\0');
    rc = cryptoc().ccGetRemainderFromGEM(b.c_str(), e.c_str(), m.c_str(), buffer.data(), &len);
    // Taken before the code is checked, because a failed second call returns whatever text the
    // library left in the buffer, with its last character still in place.
    std::string text(buffer.c_str(), strnlen(buffer.data(), buffer.size()));
    if (rc != 0) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(340),
               cryptoFailureText("cc_GetRemainderFromGEM error code: ", rc));
        setError(error, rc);
        return text;
    }
    setError(error, kSdkOk);
    if (!text.empty()) text.pop_back();  // the library ends the number with "h"
    return text;
}

std::string Generate25519Key(int64_t* error, int format) {
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return "";
    }
    // A fixed buffer replaces the size query. The library is told 130 bytes while the zeroed array
    // has 131, so the last byte lies outside the length it was given.
    char buffer[131] = {};
    int64_t len = 130;
    const int rc = cryptoc().cc25519NewKey(buffer, &len, format);
    setError(error, rc);
    if (rc != 0) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(846),
               cryptoFailureText("cc_Generate25519Key error code: ", rc));
        return "";
    }
    return std::string(buffer, strnlen(buffer, 130));
}

std::string Curve25519Encrypt(const std::string& message, const std::string& ownKey,
                              const std::string& peerKey, int64_t* error, int format) {
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return "";
    }
    // Both calls go through this one lambda, so the size query and the real encryption cannot
    // drift apart in their arguments.
    const auto call = [&](char* out, int64_t* len) {
        return cryptoc().cc25519Encrypt(message.c_str(), ownKey.c_str(), peerKey.c_str(), out, len,
                                        format);
    };
    int64_t len = 0;
    int rc = call(nullptr, &len);
    if (rc != CC_ERR_SIZE) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(881),
               cryptoFailureText("cc_25519Encrypt error code: ", rc));
        setError(error, rc);
        return "";
    }
    // A text buffer of (len + 2) / 2 two-byte characters: at least len bytes.
    std::string buffer(static_cast<size_t>((len + 2) / 2) * 2, '\0');
    // A reported length of 100 or of 101 both give a buffer of 102 bytes, so at least one zero
    // byte is left beyond the reported length.
    rc = call(buffer.data(), &len);
    if (rc != 0) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(892),
               cryptoFailureText("cc_25519Encrypt error code: ", rc));
        setError(error, rc);
        return "";
    }
    setError(error, kSdkOk);
    return std::string(buffer.c_str(), strnlen(buffer.data(), buffer.size()));
}

std::string Curve25519Decrypt(const std::string& block, const std::string& ownKey, int64_t* error,
                              const std::string& peerKey, int format) {
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return "";
    }
    // No size query here: the buffer is sized from the input, 202 bytes for a block of 100, while
    // `len` goes in as the block's own length.
    int64_t len = static_cast<int64_t>(block.size());
    std::string buffer(block.size() * 2 + 2, '\0');
    int rc = cryptoc().cc25519Decrypt(block.c_str(), ownKey.c_str(), peerKey.c_str(), buffer.data(),
                                      &len, format);
    if (rc != 0) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(929),
               cryptoFailureText("cc25519Decrypt error code: ", rc));
        setError(error, rc);
        return "";
    }
    // Decryption fills the buffer with a structure of the library's own, and cc25519Get then picks
    // the text out of it. `buffer` must stay alive until that text has been copied into the
    // result.
    const char* text = nullptr;
    rc = cryptoc().cc25519Get(buffer.data(), 33, &text, &len, format);
    // A null pointer counts as failure even when the code is 0, since building a std::string from
    // null is undefined.
    if (rc != 0 || !text) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(938),
               cryptoFailureText("cc_25519Get error code: ", rc));
        setError(error, codeOr(rc, kSdkInternalError));
        return "";
    }
    setError(error, kSdkOk);
    return std::string(text);
}

}  // namespace kv
