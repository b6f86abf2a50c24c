// RSA: OAEP with SHA-256 (MGF1 SHA-256, no label) for encryption, PKCS#1 v1.5 with SHA-256 for
// signatures. Keys are hex DER: SubjectPublicKeyInfo for public keys, PKCS#8 for private keys.
// Messages, cipher texts and signatures are hex texts; messages are decoded before use.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "common.h"

namespace cc {

namespace {

// Turns hex texts into OpenSSL objects, runs one RSA operation per call and hands the result back
// as hex. The exported functions at the end forward to the workers above them. Encrypting,
// decrypting, signing and verifying parse the key first, because its size fixes the lengths that
// follow, then decode the other texts. The workers share no state: keys and contexts are built
// afresh and released on return. Output sizes are settled before the RSA work where the key size
// alone determines them; decryption learns its length only afterwards.
constexpr int kMinBits = 1024;
constexpr int kMaxBits = 16384;
// Lower than kMaxBits: a key made elsewhere may have up to 16384 bits, but generateKey stops at
// 8192.
constexpr int kMaxGeneratedBits = 8192;

// A deleter type without state lets a Pkey start out empty. PkeyCtx below stores a function
// pointer instead, so its users have to pass EVP_PKEY_CTX_free even for an empty one.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

std::string named(const char* function, std::string_view what) {
    return std::string(function) + ": " + std::string(what);
}

// Both parsers end here, because the DER formats they read can also carry other key types, such as
// EC. The lower limit matters beyond policy: rsaEncrypt subtracts 66 from the key's byte size in
// unsigned arithmetic, which cannot wrap with at least 128 bytes.
int checkSize(const char* function, const Pkey& key) {
    if (!EVP_PKEY_is_a(key.get(), "RSA")) {
        return fail(CC_ERR_INVALID, named(function, "the key is not an RSA key"));
    }
    int bits = EVP_PKEY_get_bits(key.get());
    if (bits < kMinBits || bits > kMaxBits) {
        // The limits are spelled out in this text, so it has to change together with kMinBits and
        // kMaxBits.
        return fail(CC_ERR_INVALID, named(function, "RSA keys of " + std::to_string(bits) +
                                                        " bits are not accepted (1024 to 16384)"));
    }
    return CC_OK;
}

int parsePublicKey(const char* function, const char* hex, Pkey& key) {
    SecureBytes der;
    const char* what = "the public key must be hex DER of a SubjectPublicKeyInfo";
    if (!hexDecode(textOf(hex), der) || der.empty())
        return fail(CC_ERR_INVALID, named(function, what));
    const unsigned char* p = der.data();
    key.reset(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    // d2i_PUBKEY moves p past what it consumed. If p stops short of the end, bytes follow the key,
    // and the text is refused rather than partly used.
    if (!key || p != der.data() + der.size()) {
        // OpenSSL's error queue outlives this call on the thread; entries left here could turn up
        // in the report of a later, unrelated failure.
        ERR_clear_error();
        return fail(CC_ERR_INVALID, named(function, what));
    }
    return checkSize(function, key);
}

// Expects an empty key from the caller: it is set only when the whole text was consumed and
// converted, and the test for failure is simply whether it is still empty.
int parsePrivateKey(const char* function, const char* hex, Pkey& key) {
    SecureBytes der;
    const char* what = "the private key must be hex DER of a PKCS#8 PrivateKeyInfo";
    if (!hexDecode(textOf(hex), der) || der.empty())
        return fail(CC_ERR_INVALID, named(function, what));
    const unsigned char* p = der.data();
    // Two steps: the PKCS#8 wrapper is decoded on its own first, so that trailing bytes are
    // noticed before EVP_PKCS82PKEY builds the key from it.
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())),
        PKCS8_PRIV_KEY_INFO_free);
    if (info && p == der.data() + der.size()) key.reset(EVP_PKCS82PKEY(info.get()));
    if (!key) {
        ERR_clear_error();
        return fail(CC_ERR_INVALID, named(function, what));
    }
    return checkSize(function, key);
}

// A null text is refused here with the name of its role, before hexDecode sees it.
int decodeHex(const char* function, const char* hex, const char* role, SecureBytes& bytes) {
    if (hex == nullptr || !hexDecode(hex, bytes)) {
        return fail(CC_ERR_INVALID,
                    named(function, std::string(role) + " must be a text of hexadecimal digits"));
    }
    return CC_OK;
}

// Shared by both directions, so that encryption and decryption cannot drift apart in their
// digests. The order of the chain counts: the operation must be initialised before parameters are
// set, and the OAEP digests are accepted only once OAEP padding is selected.
int oaepContext(const char* function, const Pkey& key, bool encrypt, PkeyCtx& ctx) {
    ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx ||
        (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1) {
        return fail(CC_ERR_INTERNAL, named(function, "RSA set-up failed: " + takeOpensslError()));
    }
    return CC_OK;
}

int rsaEncrypt(const char* publicKey, const char* message, char* out, int64_t* len) {
    const char* function = "ccRSAEncrypt";
    if (len == nullptr) return fail(CC_ERR_INVALID, named(function, "len is NULL"));
    Pkey key;
    if (int rc = parsePublicKey(function, publicKey, key)) return rc;
    SecureBytes plain;
    if (int rc = decodeHex(function, message, "the message", plain)) return rc;
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    // OAEP spends two SHA-256 digests of 32 bytes and two more bytes of each block. A 2048-bit key
    // has k = 256 and carries 256 - 64 - 2 = 190 bytes; a 1024-bit key carries 62.
    const size_t room = k - 2 * 32 - 2;
    if (plain.size() > room) {
        return fail(CC_ERR_INVALID,
                    named(function, "the message is longer than the " + std::to_string(room) +
                                        " bytes this key can carry"));
    }
    // The cipher text is as long as the modulus, so the room is known in advance: two digits per
    // byte and the terminator, 513 for a 2048-bit key. A non-zero answer ends the call before any
    // encryption.
    if (int rc = checkRoom(function, static_cast<int64_t>(2 * k + 1), out, len)) return rc;
    PkeyCtx ctx(nullptr, EVP_PKEY_CTX_free);
    if (int rc = oaepContext(function, key, true, ctx)) return rc;
    std::vector<unsigned char> cipher(k);
    // Holds the buffer's capacity going in and the number of bytes produced coming out.
    size_t n = k;
    if (EVP_PKEY_encrypt(ctx.get(), cipher.data(), &n, plain.data(), plain.size()) != 1) {
        return fail(CC_ERR_INTERNAL, named(function, "encryption failed: " + takeOpensslError()));
    }
    return deliverText(function, hexEncode(cipher.data(), n), out, len);
}

int rsaDecrypt(const char* privateKey, const char* cipherText, char* out, int64_t* len) {
    const char* function = "ccRSADecrypt";
    if (len == nullptr) return fail(CC_ERR_INVALID, named(function, "len is NULL"));
    Pkey key;
    if (int rc = parsePrivateKey(function, privateKey, key)) return rc;
    SecureBytes cipher;
    if (int rc = decodeHex(function, cipherText, "the cipher text", cipher)) return rc;
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    // An RSA block has exactly the modulus's length, so another size is reported as a length error
    // rather than as a failed decryption.
    if (cipher.size() != k) {
        return fail(CC_ERR_INVALID, named(function, "the cipher text must be " + std::to_string(k) +
                                                        " bytes long"));
    }
    PkeyCtx ctx(nullptr, EVP_PKEY_CTX_free);
    if (int rc = oaepContext(function, key, false, ctx)) return rc;
    // The plain text is shorter than k, but its length shows only once the padding is removed; k
    // bytes are enough for any result.
    SecureBytes plain(k);
    size_t n = k;
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &n, cipher.data(), cipher.size()) != 1) {
        // OpenSSL's reason is dropped and one fixed message given: details about the padding would
        // reveal something about the decrypted block.
        ERR_clear_error();
        return fail(CC_ERR_INVALID, named(function,
                                          "the cipher text does not decrypt with this "
                                          "key"));
    }
    // Cuts the buffer to the message proper; without this the unused tail would be encoded as part
    // of the answer.
    plain.resize(n);
    SecureText text(hexEncode(plain.data(), plain.size()));
    return deliverText(function, text.str(), out, len);
}

// The message may have any length, since only its SHA-256 digest enters the RSA operation. The
// signature itself is k bytes, hence the early room check of 2 * k + 1.
int rsaSign(const char* privateKey, const char* message, char* out, int64_t* len) {
    const char* function = "ccRSASign";
    if (len == nullptr) return fail(CC_ERR_INVALID, named(function, "len is NULL"));
    Pkey key;
    if (int rc = parsePrivateKey(function, privateKey, key)) return rc;
    SecureBytes data;
    if (int rc = decodeHex(function, message, "the message", data)) return rc;
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    if (int rc = checkRoom(function, static_cast<int64_t>(2 * k + 1), out, len)) return rc;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<unsigned char> signature(k);
    size_t n = k;
    // No padding is set here or in rsaVerify: both rely on OpenSSL's default for RSA keys, PKCS#1
    // v1.5. Choosing another in one place requires the same in the other.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), signature.data(), &n, data.data(), data.size()) != 1) {
        return fail(CC_ERR_INTERNAL, named(function, "signing failed: " + takeOpensslError()));
    }
    return deliverText(function, hexEncode(signature.data(), n), out, len);
}

// CC_OK means the signature matches. A mismatch returns CC_ERR_INVALID, the same code as a
// malformed key or text, so only the message tells them apart.
int rsaVerify(const char* publicKey, const char* message, const char* signature) {
    const char* function = "ccRSAVerify";
    Pkey key;
    if (int rc = parsePublicKey(function, publicKey, key)) return rc;
    SecureBytes data, sig;
    if (int rc = decodeHex(function, message, "the message", data)) return rc;
    if (int rc = decodeHex(function, signature, "the signature", sig)) return rc;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return fail(CC_ERR_INTERNAL, named(function, "RSA set-up failed: " + takeOpensslError()));
    }
    int valid = EVP_DigestVerify(md.get(), sig.data(), sig.size(), data.data(), data.size());
    ERR_clear_error();
    // EVP_DigestVerify answers 1 for a match, 0 for a mismatch and possibly a negative number for
    // other errors, so the test must be against 1 and not for non-zero.
    if (valid != 1) {
        return fail(CC_ERR_INVALID, named(function,
                                          "the signature does not match the message and "
                                          "key"));
    }
    return CC_OK;
}

// Upper bounds of the hex DER texts of a new key, terminator included.
int64_t privateBound(int bits) {
    // A private key stores the modulus and private exponent at full size and five values of about
    // half that size, together about 4.5 times the modulus; 5 times plus 256 bytes also covers the
    // public exponent and DER headers. For 2048 bits: 2 * (5 * 256 + 256) + 1 = 3073.
    return 2 * (5 * ((bits + 7) / 8) + 256) + 1;
}
int64_t publicBound(int bits) {
    // One modulus plus 64 bytes for the exponent, algorithm identifier and headers: 2 * (256 + 64)
    // + 1 = 641 for 2048 bits.
    return 2 * (((bits + 7) / 8) + 64) + 1;
}

int derText(const char* function, const Pkey& key, bool isPrivate, SecureText& text) {
    // Starting from null makes the i2d functions allocate the buffer, which then belongs to this
    // function.
    unsigned char* der = nullptr;
    int n = 0;
    if (isPrivate) {
        std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
            EVP_PKEY2PKCS8(key.get()), PKCS8_PRIV_KEY_INFO_free);
        n = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : -1;
    } else {
        n = i2d_PUBKEY(key.get(), &der);
    }
    if (n <= 0) {
        return fail(CC_ERR_INTERNAL, named(function, "key encoding failed: " + takeOpensslError()));
    }
    text.str() = hexEncode(der, static_cast<size_t>(n));
    // Wipes before freeing, since the buffer may hold the private key.
    OPENSSL_clear_free(der, static_cast<size_t>(n));
    return CC_OK;
}

int generateKey(int bits, char* privateKey, int64_t* privateLength, char* publicKey,
                int64_t* publicLength) {
    const char* function = "ccGenerateRSAKey";
    if (privateLength == nullptr || publicLength == nullptr) {
        return fail(CC_ERR_INVALID, named(function, "a length is NULL"));
    }
    if (bits < kMinBits || bits > kMaxGeneratedBits) {
        return fail(CC_ERR_INVALID, named(function, "bits must be 1024 to 8192"));
    }
    // The exact DER length varies from key to key, so upper bounds are compared instead. That lets
    // both buffers be judged before the slow generation.
    const int64_t privNeeded = privateBound(bits), pubNeeded = publicBound(bits);
    if (privateKey == nullptr || publicKey == nullptr || *privateLength < privNeeded ||
        *publicLength < pubNeeded) {
        // If either buffer is null the call counts as a question about sizes and returns
        // CC_ERR_SIZE without recording a message. Both lengths are filled in either way, so the
        // caller can allocate and call again.
        bool sizeQuery = privateKey == nullptr || publicKey == nullptr;
        *privateLength = privNeeded;
        *publicLength = pubNeeded;
        return sizeQuery ? CC_ERR_SIZE
                         : fail(CC_ERR_SIZE, named(function, "output buffers are too small"));
    }
    // The size travels through variable arguments, where OpenSSL reads a size_t; passing the plain
    // int would not match.
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    if (!key)
        return fail(CC_ERR_INTERNAL,
                    named(function, "key generation failed: " + takeOpensslError()));
    // Both texts are encoded before either is delivered, so a failed encoding leaves the caller's
    // buffers untouched.
    SecureText priv, pub;
    if (int rc = derText(function, key, true, priv)) return rc;
    if (int rc = derText(function, key, false, pub)) return rc;
    if (int rc = deliverText(function, priv.str(), privateKey, privateLength)) return rc;
    return deliverText(function, pub.str(), publicKey, publicLength);
}

}  // namespace

}  // namespace cc

using cc::guarded;

extern "C" {

int ccRSAEncrypt(const char* publicKey, const char* message, char* out, int64_t* len) {
    return guarded("ccRSAEncrypt", [&] { return cc::rsaEncrypt(publicKey, message, out, len); });
}

int ccRSADecrypt(const char* privateKey, const char* cipherText, char* out, int64_t* len) {
    return guarded("ccRSADecrypt",
                   [&] { return cc::rsaDecrypt(privateKey, cipherText, out, len); });
}

int ccRSASign(const char* privateKey, const char* message, char* out, int64_t* len) {
    return guarded("ccRSASign", [&] { return cc::rsaSign(privateKey, message, out, len); });
}

int ccRSAVerify(const char* publicKey, const char* message, const char* signature) {
    return guarded("ccRSAVerify", [&] { return cc::rsaVerify(publicKey, message, signature); });
}

int ccGenerateRSAKey(int bits, char* privateKey, int64_t* privateLength, char* publicKey,
                     int64_t* publicLength) {
    return guarded("ccGenerateRSAKey", [&] {
        return cc::generateKey(bits, privateKey, privateLength, publicKey, publicLength);
    });
}

}  // extern "C"
