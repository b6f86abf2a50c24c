// RSA, Curve25519 and the key agreement's modular exponentiation through the crypto library.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

inline constexpr int kFormat25519 = 21;

// RSA: keys, messages, cipher texts and signatures are hex texts. On failure `error` holds the
// crypto library's code and the result is its error text.
std::string RSAEncrypt(const std::string& message, const std::string& publicKey, int64_t* error);
std::string RSASign(const std::string& message, const std::string& privateKey, int64_t* error);
// The empty text and error 0 when the signature is valid.
std::string RSAVerify(const std::string& message, const std::string& signature,
                      const std::string& publicKey, int64_t* error);

// base^exponent mod modulus, all hex digits.
std::string GetRemainderFromGEM(const std::string& base, const std::string& exponent,
                                const std::string& modulus, int64_t* error);

// Curve25519: a key pair text, and encryption to / decryption from a peer.
std::string Generate25519Key(int64_t* error, int format);
std::string Curve25519Encrypt(const std::string& message, const std::string& ownKey,
                              const std::string& peerKey, int64_t* error, int format);
std::string Curve25519Decrypt(const std::string& block, const std::string& ownKey, int64_t* error,
                              const std::string& peerKey, int format);

}  // namespace kv
