// AES through the crypto library: texts, byte blocks and files.
//
// One cipher-text form serves both interfaces: what EncryptString returns decrypts through
// DecryptBytes (which gives the plain bytes as hex) with the same algorithm, key and IV.
#pragma once

#include <cstddef>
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

// The text exports' ciphers done in this process on a buffer of the caller's, for texts too large
// to be copied into the crypto library and out again; the bytes are those the crypto library
// gives. What they leave to the library (the caller then asks it, which gives its codes, texts
// and log lines): other algorithms than those of cbc_stream.h, a key or IV it would refuse, data
// past its limits, a failed padding check. `data` is then undefined.
enum class CipherHere {
    done,
    libraryMissing,  // the crypto library cannot be loaded: the call fails with 75 as all do
    notHere,         // ask the crypto library
    failed,          // the cipher failed part-way (99): `data` is lost, neither plain nor cipher
};

// EncryptString's cipher ("cbc-aes-256", pad scheme 1) of the `size` bytes at `data`, in place;
// `data` has room for a block more. `*cipherSize` bytes of cipher text: what the hex digits of
// EncryptString stand for. The empty text is left to the library.
CipherHere encryptTextInPlace(const std::string& algorithm, unsigned char* data, size_t size,
                              const std::string& key, const std::string& iv, size_t* cipherSize);

// DecryptBytes' deciphering (pad scheme 1) of the `size` cipher bytes at `data`, in place:
// `*plainSize` plain bytes.
CipherHere decryptBytesInPlace(const std::string& algorithm, unsigned char* data, size_t size,
                               const std::string& key, const std::string& iv, size_t* plainSize);

// The bytes the hex digits stand for, read as UTF-8 up to the first zero byte. Any character
// counts as a digit (its low five bits decide); an unpaired last digit is dropped.
std::string hexToUtf8(const std::string& hexText);

// Text decoded from one crypto-library format and encoded in another.
std::string ccRecodeString(const std::string& text, int fromFormat, int toFormat, int64_t* error);

}  // namespace kv
