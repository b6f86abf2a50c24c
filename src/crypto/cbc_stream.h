// AES-256 of the bulk bytes of container parts in pieces, in this process over OpenSSL (and, for
// deciphering the Twofish parts of old containers, nettle). The crypto
// library's interface ciphers whole files (through a file of its own) or texts given as hex, so a
// part that goes straight into the container, or straight out of it, without a copy in between
// needs a cipher that takes pieces. The results are byte for byte what the crypto library's
// "cbc-aes-256" (and, for decryption, "ecb-aes-256") with PKCS#7 padding gives for the same key,
// IV and bytes; deciphering "cbc-tf-256" gives what its "cbc-tf-256" gives.
//
// Encryption is one stream: one object per stream and per thread, restarted for the next stream.
// Decryption deciphers the pieces of a part independently, on any threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct twofish_ctx;

namespace kv {

class CbcEncryptStream {
  public:
    static constexpr size_t kBlock = 16;

    CbcEncryptStream();
    ~CbcEncryptStream();  // the key schedule is wiped
    CbcEncryptStream(const CbcEncryptStream&) = delete;
    CbcEncryptStream& operator=(const CbcEncryptStream&) = delete;

    // Starts a stream: `algorithm` must be "cbc-aes-256", `keyHex` 64 and `ivHex` 32 hex digits.
    // 0, 80 for another algorithm, 77 for a key or IV of another form, 99 when OpenSSL fails.
    int begin(const std::string& algorithm, const std::string& keyHex, const std::string& ivHex);

    // Encrypts `size` bytes in place; `size` must be a whole number of blocks (every piece but
    // the last of a stream). 0 or 99 (77 for a size that is no whole number of blocks).
    int updateInPlace(unsigned char* data, size_t size);

    // Encrypts the last piece in place and pads it: `data` has room for size + kBlock bytes;
    // `*written` is the cipher-text size (a whole number of blocks above `size`). 0 or 99; after
    // 99 `data` may be enciphered in part.
    int finishInPlace(unsigned char* data, size_t size, size_t* written);

    // The stored size of `plainSize` bytes: the next whole block above them.
    static int64_t cipherSize(int64_t plainSize) {
        return (plainSize / static_cast<int64_t>(kBlock) + 1) * static_cast<int64_t>(kBlock);
    }

  private:
    struct State;
    State* state_;
};

class SegmentDecipher {
  public:
    static constexpr size_t kBlock = 16;

    SegmentDecipher();
    ~SegmentDecipher();  // the key and its schedule are wiped
    SegmentDecipher(const SegmentDecipher&) = delete;
    SegmentDecipher& operator=(const SegmentDecipher&) = delete;

    // Takes the key for the pieces of one part: `algorithm` "cbc-aes-256" or "cbc-tf-256" with
    // `ivHex` of 32 hex digits, or "ecb-aes-256" (the IV is not used); `keyHex` 64 hex digits.
    // 0, 80 for another algorithm, 77 for a key or IV of another form.
    int begin(const std::string& algorithm, const std::string& keyHex, const std::string& ivHex);

    // Deciphers `size` bytes of the part in place. `before` is the cipher block in front of them
    // in the part (null for the part's first piece, which starts from the IV). Every piece but
    // the last must be whole blocks; the last one's padding is checked and `*plainSize` becomes
    // the plain bytes left (for the others, `size`). May run on several threads at once.
    // 0, 77 (no whole blocks, or the padding does not check out: wrong key or damaged bytes),
    // 99 when OpenSSL fails.
    int decipher(const unsigned char* before, unsigned char* data, size_t size, bool last,
                 size_t* plainSize) const;

  private:
    int decipherTwofish(const unsigned char* before, unsigned char* data, size_t size, bool last,
                        size_t* plainSize) const;

    unsigned char key_[32] = {};
    unsigned char iv_[kBlock] = {};
    bool cbc_ = false;
    bool ready_ = false;
    // The key schedule of a Twofish part (its deciphering only reads it); null for AES.
    std::unique_ptr<twofish_ctx> twofish_;
};

}  // namespace kv
