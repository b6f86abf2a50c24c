#include "crypto/cbc_stream.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "foundation/base64_hex.h"
#include "foundation/sdk_errors.h"

namespace kv {

struct CbcEncryptStream::State {
    EVP_CIPHER_CTX* ctx = nullptr;
};

CbcEncryptStream::CbcEncryptStream() : state_(new State) {}

CbcEncryptStream::~CbcEncryptStream() {
    EVP_CIPHER_CTX_free(state_->ctx);  // clears the key schedule before it frees it
    delete state_;
}

int CbcEncryptStream::begin(const std::string& algorithm, const std::string& keyHex,
                            const std::string& ivHex) {
    if (algorithm != "cbc-aes-256") return kSdkUnsupportedAlgorithm;
    std::string key;
    std::string iv;
    const bool formed = keyHex.size() == 64 && ivHex.size() == 32 && hexDecode(keyHex, key) &&
                        hexDecode(ivHex, iv) && key.size() == 32 && iv.size() == kBlock;
    int rc = formed ? kSdkOk : kSdkInvalidParameter;
    if (rc == 0) {
        if (!state_->ctx) state_->ctx = EVP_CIPHER_CTX_new();
        if (!state_->ctx ||
            EVP_EncryptInit_ex(state_->ctx, EVP_aes_256_cbc(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) != 1)
            rc = kSdkInternalError;
    }
    OPENSSL_cleanse(key.data(), key.size());
    return rc;
}

int CbcEncryptStream::updateInPlace(unsigned char* data, size_t size) {
    if (size % kBlock != 0) return kSdkInvalidParameter;
    // Whole blocks only: OpenSSL then never holds bytes back and works in place.
    for (size_t done = 0; done < size;) {
        const int piece = static_cast<int>(std::min<size_t>(size - done, INT_MAX - kBlock + 1));
        int out = 0;
        if (!state_->ctx ||
            EVP_EncryptUpdate(state_->ctx, data + done, &out, data + done, piece) != 1 ||
            out != piece)
            return kSdkInternalError;
        done += static_cast<size_t>(piece);
    }
    return 0;
}

int CbcEncryptStream::finishInPlace(unsigned char* data, size_t size, size_t* written) {
    const size_t whole = size - size % kBlock;
    if (const int rc = updateInPlace(data, whole)) return rc;
    int tail = static_cast<int>(size - whole);
    int out = 0;
    // The partial block is taken into the context before its place is overwritten.
    if (tail > 0 &&
        (EVP_EncryptUpdate(state_->ctx, data + whole, &out, data + whole, tail) != 1 || out != 0))
        return kSdkInternalError;
    int last = 0;
    if (EVP_EncryptFinal_ex(state_->ctx, data + whole, &last) != 1 ||
        last != static_cast<int>(kBlock))
        return kSdkInternalError;
    *written = whole + kBlock;
    return 0;
}

}  // namespace kv
