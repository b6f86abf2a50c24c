// SHA-256 of a piece of bytes, in this process over OpenSSL, on any thread: the fingerprints by
// which an opened container's parts are known again when they are read a second time (the crypto
// library's hashes run on the caller's thread only and answer in hex).
#pragma once

#include <array>
#include <cstddef>

namespace kv {

using PieceDigest = std::array<unsigned char, 32>;

// The digest of `size` bytes at `data`; false when OpenSSL fails.
bool digestPiece(const void* data, size_t size, PieceDigest* digest);

}  // namespace kv
