// The block ciphers of the exported cipher functions: AES-256 in CBC and ECB mode over OpenSSL's
// EVP interface and Twofish-256 in CBC mode over nettle; names, keys, IVs and pad schemes as the
// exported functions take them, and a cipher stream that works in pieces.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "common.h"
#include "twofish_cbc.h"

namespace cc {

struct CipherSetup {
    const EVP_CIPHER* cipher = nullptr;  // AES; null for Twofish
    bool twofish = false;
    SecureBytes key;  // 32 bytes
    SecureBytes iv;   // 16 bytes for CBC, empty for ECB
    bool padding = true;
};

// Checks algorithm name, key, IV and pad scheme; on failure the error text is set and its code
// (80 for an unknown algorithm, 77 for the rest) returned.
int prepareCipher(const char* function, const char* algorithm, const char* keyHex,
                  const char* ivHex, int padScheme, CipherSetup& setup);

// One encryption or decryption, fed in pieces.
class CipherStream {
  public:
    CipherStream() = default;
    CipherStream(const CipherStream&) = delete;
    CipherStream& operator=(const CipherStream&) = delete;
    ~CipherStream();

    int begin(const char* function, const CipherSetup& setup, bool encrypt);
    // Appends the output for `n` input bytes to `out`.
    int update(const unsigned char* in, size_t n, SecureBytes& out);
    // Writes the output for `n` input bytes to `out`, which has room for n + 16 bytes.
    int updateInto(const unsigned char* in, size_t n, unsigned char* out, size_t& written);
    // Ends the stream; a decryption checks the padding here. `out` has room for 16 bytes.
    int finishInto(unsigned char* out, size_t& written);
    int finish(SecureBytes& out);

  private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
    std::unique_ptr<TwofishCbc> twofish_;
    const char* function_ = "";
    bool encrypt_ = true;
    bool padding_ = true;
    uint64_t total_ = 0;
};

// The whole of `n` bytes through one stream.
int cipherRun(const char* function, const CipherSetup& setup, bool encrypt, const unsigned char* in,
              size_t n, SecureBytes& out);

}  // namespace cc
