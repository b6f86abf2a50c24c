/*
 * Cuts input of varying piece sizes into 16-byte blocks for CBC. begin loads key and IV, update
 * converts whole blocks and keeps the rest in held_, and finish settles what is held, adding or
 * checking the padding.
 */
#include "twofish_cbc.h"

#include <nettle/cbc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace cc {

namespace {

// nettle's chaining calls the block cipher through its generic type.
void encryptBlocks(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
    twofish_encrypt(static_cast<const twofish_ctx*>(ctx), length, dst, src);
}

void decryptBlocks(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
    twofish_decrypt(static_cast<const twofish_ctx*>(ctx), length, dst, src);
}

}  // namespace

TwofishCbc::~TwofishCbc() {
    OPENSSL_cleanse(&ctx_, sizeof ctx_);
    OPENSSL_cleanse(iv_, sizeof iv_);
    OPENSSL_cleanse(held_, sizeof held_);
}

void TwofishCbc::begin(const unsigned char* key, const unsigned char* iv, bool encrypt,
                       bool padding) {
    twofish256_set_key(&ctx_, key);
    std::memcpy(iv_, iv, kBlock);
    OPENSSL_cleanse(held_, sizeof held_);
    heldSize_ = 0;
    encrypt_ = encrypt;
    padding_ = padding;
}

// `n` must be a multiple of kBlock. nettle leaves the last cipher block in iv_, which links this
// call to the next; begin copies the IV for that reason.
void TwofishCbc::chain(const unsigned char* in, size_t n, unsigned char* out) {
    if (encrypt_)
        cbc_encrypt(&ctx_, encryptBlocks, kBlock, iv_, n, out, in);
    else
        cbc_decrypt(&ctx_, decryptBlocks, kBlock, iv_, n, out, in);
}

size_t TwofishCbc::update(const unsigned char* in, size_t n, unsigned char* out) {
    size_t written = 0;
    if (heldSize_ > 0) {
        const size_t take = std::min(kBlock - heldSize_, n);
        std::memcpy(held_ + heldSize_, in, take);
        heldSize_ += take;
        in += take;
        n -= take;
        // A full held block of a padded decryption waits until more input proves that it is not
        // the last.
        if (heldSize_ < kBlock || (holdsLastBlock() && n == 0)) return 0;
        chain(held_, kBlock, out);
        written = kBlock;
        heldSize_ = 0;
    }
    size_t whole = n / kBlock * kBlock;
    // 32 bytes of a padded decryption convert 16 and hold 16; 20 bytes convert 16 and hold 4, as
    // the last block is still incomplete.
    if (holdsLastBlock() && whole == n && whole > 0) whole -= kBlock;
    if (whole > 0) chain(in, whole, out + written);
    written += whole;
    if (n > whole) std::memcpy(held_, in + whole, n - whole);  // `in` may be null when n is 0
    heldSize_ = n - whole;
    return written;
}

bool TwofishCbc::finish(unsigned char* out, size_t& written) {
    written = 0;
    if (!padding_) return heldSize_ == 0;
    if (encrypt_) {
        // With 5 bytes held, 11 bytes of value 11 are added; with none held, a whole block of 16s,
        // so there is always padding to remove.
        const auto pad = static_cast<uint8_t>(kBlock - heldSize_);
        std::memset(held_ + heldSize_, pad, pad);
        chain(held_, kBlock, out);
        heldSize_ = 0;
        written = kBlock;
        return true;
    }
    if (heldSize_ != kBlock) return false;
    uint8_t block[kBlock];
    chain(held_, kBlock, block);
    heldSize_ = 0;
    // The padding is checked whole, without stopping at the first wrong byte.
    const uint8_t pad = block[kBlock - 1];
    // A last byte of 3 requires bytes 13 to 15 to be 3 and leaves 13 bytes of text. The min keeps
    // the subtraction below from wrapping when the byte exceeds 16.
    unsigned bad = pad == 0 || pad > kBlock ? 1u : 0u;
    for (size_t i = 0; i < kBlock; ++i) {
        const unsigned inPad = i >= kBlock - std::min<size_t>(pad, kBlock) ? 1u : 0u;
        bad |= inPad & unsigned(block[i] != pad);
    }
    if (bad == 0) {
        written = kBlock - pad;
        std::memcpy(out, block, written);
    }
    // The decrypted block is wiped on success and failure alike; on failure `out` stays untouched.
    OPENSSL_cleanse(block, sizeof block);
    return bad == 0;
}

}  // namespace cc
