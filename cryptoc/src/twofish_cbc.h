// Twofish with a 256-bit key in CBC mode over nettle's block cipher and CBC chaining, fed in
// pieces, with or without PKCS#7 padding: the "cbc-tf-256" of old containers. Only the chaining
// of pieces into blocks and the padding are ours; the cipher is nettle's.
#pragma once

#include <nettle/twofish.h>

#include <cstddef>
#include <cstdint>

namespace cc {

class TwofishCbc {
  public:
    static constexpr size_t kBlock = TWOFISH_BLOCK_SIZE;

    TwofishCbc() = default;
    TwofishCbc(const TwofishCbc&) = delete;
    TwofishCbc& operator=(const TwofishCbc&) = delete;
    ~TwofishCbc();  // the key schedule, the chaining value and held bytes are wiped

    // `key` 32 bytes, `iv` 16 bytes.
    void begin(const unsigned char* key, const unsigned char* iv, bool encrypt, bool padding);
    // The output for `n` more input bytes, written to `out`, which has room for n + 16 bytes;
    // returns the bytes written. Bytes of an unfinished block are held, and a decryption with
    // padding holds the last whole block too, for finish.
    size_t update(const unsigned char* in, size_t n, unsigned char* out);
    // Ends the stream into `out` (room for 16 bytes): the padded last block of an encryption, the
    // last block without its padding of a decryption. False when the input was not a whole
    // number of blocks (none at all for a padded decryption) or the padding is wrong.
    bool finish(unsigned char* out, size_t& written);

  private:
    void chain(const unsigned char* in, size_t n, unsigned char* out);
    bool holdsLastBlock() const { return !encrypt_ && padding_; }

    twofish_ctx ctx_{};
    uint8_t iv_[kBlock] = {};
    uint8_t held_[kBlock] = {};
    size_t heldSize_ = 0;
    bool encrypt_ = true;
    bool padding_ = true;
};

}  // namespace cc
