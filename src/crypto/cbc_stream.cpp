#include "crypto/cbc_stream.h"

#include <nettle/cbc.h>
#include <nettle/twofish.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/base64_hex.h"
#include "foundation/fault_injection.h"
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
    // Past this point the whole blocks are cipher text: a failure leaves `data` neither plain
    // nor enciphered, which callers must not mistake for the plain text.
    if (faultPointFails()) return kSdkInternalError;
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

namespace {

// nettle's chaining calls the block cipher through its generic type.
void twofishDecryptBlocks(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
    twofish_decrypt(static_cast<const twofish_ctx*>(ctx), length, dst, src);
}

// The bytes of PKCS#7 padding that end `block`, or 0 when it does not end in padding; every byte
// is looked at, whatever the first wrong one.
size_t paddingOf(const unsigned char* block, size_t blockSize) {
    const unsigned char pad = block[blockSize - 1];
    unsigned bad = pad == 0 || pad > blockSize ? 1u : 0u;
    for (size_t i = 0; i < blockSize; ++i) {
        const unsigned inPad = i >= blockSize - std::min<size_t>(pad, blockSize) ? 1u : 0u;
        bad |= inPad & unsigned(block[i] != pad);
    }
    return bad == 0 ? pad : 0;
}

}  // namespace

SegmentDecipher::SegmentDecipher() = default;

SegmentDecipher::~SegmentDecipher() {
    OPENSSL_cleanse(key_, sizeof key_);
    if (twofish_) OPENSSL_cleanse(twofish_.get(), sizeof(twofish_ctx));
}

int SegmentDecipher::begin(const std::string& algorithm, const std::string& keyHex,
                           const std::string& ivHex) {
    ready_ = false;
    const bool twofish = algorithm == "cbc-tf-256";
    if (algorithm != "cbc-aes-256" && algorithm != "ecb-aes-256" && !twofish)
        return kSdkUnsupportedAlgorithm;
    cbc_ = algorithm != "ecb-aes-256";
    std::string key;
    std::string iv;
    const bool formed =
        keyHex.size() == 64 && hexDecode(keyHex, key) && key.size() == 32 &&
        (!cbc_ || (ivHex.size() == 32 && hexDecode(ivHex, iv) && iv.size() == kBlock));
    if (formed) {
        std::copy(key.begin(), key.end(), key_);
        std::copy(iv.begin(), iv.end(), iv_);
        if (twofish) {
            if (!twofish_) twofish_ = std::make_unique<twofish_ctx>();
            twofish256_set_key(twofish_.get(), key_);
        } else if (twofish_) {
            OPENSSL_cleanse(twofish_.get(), sizeof(twofish_ctx));
            twofish_.reset();
        }
    }
    OPENSSL_cleanse(key.data(), key.size());
    ready_ = formed;
    return formed ? kSdkOk : kSdkInvalidParameter;
}

int SegmentDecipher::decipher(const unsigned char* before, unsigned char* data, size_t size,
                              bool last, size_t* plainSize) const {
    if (!ready_ || size % kBlock != 0 || size > INT_MAX) return kSdkInvalidParameter;
    if (twofish_) return decipherTwofish(before, data, size, last, plainSize);
    // A context of its own per piece, so pieces decipher on several threads at once; the key
    // schedule it makes costs nothing beside a piece's bytes.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return kSdkInternalError;
    int rc = kSdkInternalError;
    int out = 0;
    int tail = 0;
    if (EVP_DecryptInit_ex(ctx, cbc_ ? EVP_aes_256_cbc() : EVP_aes_256_ecb(), nullptr, key_,
                           cbc_ ? (before ? before : iv_) : nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, last ? 1 : 0) == 1) {
        // Whole blocks in a new context: OpenSSL deciphers them in place. With padding, it holds
        // the last block back for the final call, which checks the padding.
        if (EVP_DecryptUpdate(ctx, data, &out, data, static_cast<int>(size)) != 1)
            rc = kSdkInternalError;
        else if (EVP_DecryptFinal_ex(ctx, data + out, &tail) != 1)
            rc = kSdkInvalidParameter;
        else
            rc = kSdkOk;
    }
    EVP_CIPHER_CTX_free(ctx);             // clears the key schedule before it frees it
    if (rc != kSdkOk) ERR_clear_error();  // this thread's next OpenSSL caller starts clean
    if (rc == kSdkOk) *plainSize = static_cast<size_t>(out) + static_cast<size_t>(tail);
    return rc;
}

int SegmentDecipher::decipherTwofish(const unsigned char* before, unsigned char* data, size_t size,
                                     bool last, size_t* plainSize) const {
    if (last && size == 0) return kSdkInvalidParameter;
    // nettle advances the chaining value it is given: a copy of its own per piece.
    unsigned char chaining[kBlock];
    std::memcpy(chaining, before ? before : iv_, kBlock);
    cbc_decrypt(twofish_.get(), twofishDecryptBlocks, kBlock, chaining, size, data, data);
    size_t plain = size;
    if (last) {
        const size_t pad = paddingOf(data + size - kBlock, kBlock);
        if (pad == 0) return kSdkInvalidParameter;
        plain -= pad;
    }
    *plainSize = plain;
    return kSdkOk;
}

}  // namespace kv
