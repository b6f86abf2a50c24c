/*
 * Hashes in a single OpenSSL call and empties the thread's error queue on failure, so that later
 * calls meet no stale error.
 */
#include "crypto/piece_digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace kv {

bool digestPiece(const void* data, size_t size, PieceDigest* digest) {
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest->data(), &length, EVP_sha256(), nullptr) == 1 &&
        length == digest->size())
        return true;
    ERR_clear_error();
    return false;
}

}  // namespace kv
