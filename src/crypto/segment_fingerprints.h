// Fingerprints of pieces of bytes, in this process over OpenSSL, on any thread: the marks by which
// an opened container's parts are known again when they are read a second time (the crypto
// library's hashes run on the caller's thread only and answer in hex).
//
// A fingerprint is the GMAC (AES-256-GCM over no plain text) of the piece under a random key made
// for one set of pieces and never shown, with the piece's number as the IV. Whoever changes the
// file does not know the key, so other bytes pass for a piece only by chance (at most one in
// 2^112 for a piece of 1 MiB); and a fingerprint costs a fifth of the SHA-256 of the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kv {

using Fingerprint = std::array<unsigned char, 16>;

class SegmentFingerprints {
  public:
    SegmentFingerprints() = default;
    ~SegmentFingerprints();  // the key is wiped
    SegmentFingerprints(const SegmentFingerprints&) = delete;
    SegmentFingerprints& operator=(const SegmentFingerprints&) = delete;

    // Makes a new key (earlier fingerprints no longer match). False when OpenSSL fails.
    bool begin();

    // The fingerprint of `size` bytes at `data` as piece `number`; false when OpenSSL fails or
    // begin() did not succeed. May run on several threads at once.
    bool take(const void* data, size_t size, uint64_t number, Fingerprint* fingerprint) const;

    // Whether `size` bytes at `data` are piece `number` with `fingerprint` (compared in constant
    // time); false as well when OpenSSL fails. May run on several threads at once.
    bool matches(const void* data, size_t size, uint64_t number,
                 const Fingerprint& fingerprint) const;

  private:
    unsigned char key_[32] = {};
    bool ready_ = false;
};

}  // namespace kv
