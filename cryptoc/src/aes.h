// AES-256 in CBC and ECB mode over OpenSSL's EVP interface: names, keys, IVs and pad schemes as
// the exported cipher functions take them, and a cipher context that works in pieces.
#pragma once

#include <openssl/evp.h>

#include "common.h"

namespace cc {

struct AesSetup {
    const EVP_CIPHER* cipher = nullptr;
    SecureBytes key;  // 32 bytes
    SecureBytes iv;   // 16 bytes for CBC, empty for ECB
    bool padding = true;
};

// Checks algorithm name, key, IV and pad scheme; on failure the error text is set and its code
// (80 for an unknown or unsupported algorithm, 77 for the rest) returned.
int prepareAes(const char* function, const char* algorithm, const char* keyHex, const char* ivHex,
               int padScheme, AesSetup& setup);

// One encryption or decryption, fed in pieces.
class AesStream {
  public:
    AesStream() = default;
    AesStream(const AesStream&) = delete;
    AesStream& operator=(const AesStream&) = delete;
    ~AesStream();

    int begin(const char* function, const AesSetup& setup, bool encrypt);
    // Appends the output for `n` input bytes to `out`.
    int update(const unsigned char* in, size_t n, SecureBytes& out);
    // Writes the output for `n` input bytes to `out`, which has room for n + 16 bytes.
    int updateInto(const unsigned char* in, size_t n, unsigned char* out, size_t& written);
    // Ends the stream; a decryption checks the padding here. `out` has room for 16 bytes.
    int finishInto(unsigned char* out, size_t& written);
    int finish(SecureBytes& out);

  private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
    const char* function_ = "";
    bool encrypt_ = true;
    bool padding_ = true;
    uint64_t total_ = 0;
};

// The whole of `n` bytes through one stream.
int aesRun(const char* function, const AesSetup& setup, bool encrypt, const unsigned char* in,
           size_t n, SecureBytes& out);

}  // namespace cc
