// AES-256-CBC encryption of one stream fed in pieces, in this process over OpenSSL, for the bulk
// bytes of container parts. The crypto library's interface ciphers whole files (through a file of
// its own) or texts given as hex, so a part that goes straight into the container without a copy
// in between needs a cipher that takes pieces. The result is byte for byte what the crypto
// library's "cbc-aes-256" with PKCS#7 padding gives for the same key, IV and bytes.
//
// One object per stream and per thread; it may be restarted for the next stream.
#pragma once

#include <cstddef>
#include <string>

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
    // `*written` is the cipher-text size (a whole number of blocks above `size`). 0 or 99.
    int finishInPlace(unsigned char* data, size_t size, size_t* written);

    // The stored size of `plainSize` bytes: the next whole block above them.
    static int64_t cipherSize(int64_t plainSize) {
        return (plainSize / static_cast<int64_t>(kBlock) + 1) * static_cast<int64_t>(kBlock);
    }

  private:
    struct State;
    State* state_;
};

}  // namespace kv
