/*
 * Computes keyed marks for numbered pieces and checks pieces against them. begin() must succeed
 * before take() or matches() can; matches() simply takes the mark again and compares. The key is
 * the only state they share and is merely read after begin(), which therefore must not run while
 * other threads are still using the object.
 */
#include "crypto/segment_fingerprints.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace kv {

SegmentFingerprints::~SegmentFingerprints() {
    // A plain memset just before the object dies could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(key_, sizeof key_);
}

bool SegmentFingerprints::begin() {
    ready_ = RAND_priv_bytes(key_, sizeof key_) == 1;
    if (!ready_) ERR_clear_error();
    return ready_;
}

bool SegmentFingerprints::take(const void* data, size_t size, uint64_t number,
                               Fingerprint* fingerprint) const {
    if (!ready_) return false;
    // The GCM IV: 12 bytes, the piece's number in the last eight.
    unsigned char iv[12] = {};
    // Written with the highest byte first: number 258 gives iv[10] = 1 and iv[11] = 2. GMAC needs
    // a different IV for each message under one key, so two pieces of a set must not share a
    // number.
    for (int i = 0; i < 8; ++i) iv[11 - i] = static_cast<unsigned char>(number >> (8 * i));
    char cipher[] = "AES-256-GCM";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
        OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_IV, iv, sizeof iv),
        OSSL_PARAM_construct_end()};
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "GMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    size_t length = 0;
    // A failed fetch leaves `ctx` null and the chain stops at once; both free calls below accept
    // null.
    const bool done = ctx && EVP_MAC_init(ctx, key_, sizeof key_, params) == 1 &&
                      EVP_MAC_update(ctx, static_cast<const unsigned char*>(data), size) == 1 &&
                      EVP_MAC_final(ctx, fingerprint->data(), &length, fingerprint->size()) == 1 &&
                      length == fingerprint->size();
    EVP_MAC_CTX_free(ctx);  // clears the key schedule before it frees it
    EVP_MAC_free(mac);
    if (!done) ERR_clear_error();
    return done;
}

bool SegmentFingerprints::matches(const void* data, size_t size, uint64_t number,
                                  const Fingerprint& fingerprint) const {
    Fingerprint taken{};
    // The comparison runs only after a successful take, otherwise the zeros in `taken` could match
    // a fingerprint of zeros.
    return take(data, size, number, &taken) &&
           CRYPTO_memcmp(taken.data(), fingerprint.data(), taken.size()) == 0;
}

}  // namespace kv
