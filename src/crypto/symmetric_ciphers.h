// AES through the crypto library: texts, byte blocks and files.
//
// One cipher-text form serves both interfaces: what EncryptString returns decrypts through
// DecryptBytes (which gives the plain bytes as hex) with the same algorithm, key and IV.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// Cores; `encrypt` non-zero encrypts.
std::string cryptoc_CipherString(int encrypt, const std::string& algorithm,
                                 const std::string& source, const std::string& key, int padScheme,
                                 const std::string& iv, int64_t* error);
// Output written to the caller's variables only on success.
int cryptoc_CipherBytes(int encrypt, const std::string& algorithm, const void* data,
                        int64_t dataLength, const std::string& key, std::string* outBuffer,
                        int64_t* outLength, const std::string& iv, int padScheme, int format);
// The empty text on success, the crypto library's error text on failure.
std::string cryptoc_CipherFile(int encrypt, const std::string& algorithm,
                               const std::string& sourcePath, const std::string& key,
                               const std::string& destinationPath, int padScheme,
                               const std::string& iv, int64_t* error);
std::string cipherTextAsBytes(int encrypt, const std::string& algorithm, const std::string& text,
                              const std::string& key, int64_t* error, const std::string& iv);

// Faces.
std::string EncryptString(const std::string& algorithm, const std::string& text,
                          const std::string& key, int64_t* error, const std::string& iv);
std::string DecryptString(const std::string& algorithm, const std::string& cipherText,
                          const std::string& key, int64_t* error, const std::string& iv);
std::string EncryptBytes(const std::string& algorithm, const std::string& text,
                         const std::string& key, int64_t* error, const std::string& iv);
std::string DecryptBytes(const std::string& algorithm, const std::string& hexCipherText,
                         const std::string& key, int64_t* error, const std::string& iv);
std::string EncryptFile(const std::string& algorithm, const std::string& sourcePath,
                        const std::string& key, const std::string& destinationPath, int64_t* error,
                        const std::string& iv);
std::string DecryptFile(const std::string& algorithm, const std::string& sourcePath,
                        const std::string& key, const std::string& destinationPath, int64_t* error,
                        const std::string& iv);

// The bytes the hex digits stand for, read as UTF-8 up to the first zero byte. Any character
// counts as a digit (its low five bits decide); an unpaired last digit is dropped.
std::string hexToUtf8(const std::string& hexText);

// Text decoded from one crypto-library format and encoded in another.
std::string ccRecodeString(const std::string& text, int fromFormat, int toFormat, int64_t* error);

}  // namespace kv
