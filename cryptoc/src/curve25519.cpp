// Curve25519 key pairs and blocks. A block seals a text for the holder of a public key:
// X25519 between the sender's private key and the recipient's public key, HKDF-SHA-256 over the
// shared value (salt: sender public key then recipient public key), AES-256-GCM with a random
// 12-byte nonce. The block is z-base-32 of
//   sender public key (32) | nonce (12) | cipher text (as long as the text) | tag (16).
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "common.h"

namespace cc {

namespace {

// Makes Curve25519 key pairs, seals C texts into z-base-32 blocks, opens such blocks into a record
// in the caller's buffer and hands out pointers into that record. Each exported function runs one
// worker inside guarded(), and the worker passes on the first failing status it meets. Sealing and
// opening share sharedKey(), which must be given the two public keys in the same roles on both
// sides, and gcm(), which runs in either direction. A call with too little room learns the size
// needed and can be repeated. The record cc25519Decrypt writes, together with the length it
// reports, is what cc25519Get expects.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// 32 + 12 + 16 = 60 bytes, the size of a block that seals an empty text and so the least that
// openBlock() takes.
constexpr size_t kOverhead = kKeyBytes + kNonceBytes + kTagBytes;
// 32 bytes are 256 bits; at 5 bits a character they take 52 characters, and the last one has 4
// unused bits.
constexpr size_t kKeyChars = CC_25519_KEY_CHARS;
// 64 MiB. The bound also keeps a length within the int that EVP_CipherUpdate takes and the 4-byte
// length field of the record.
constexpr int64_t kMaxMessage = int64_t{1} << 26;
// Goes into the derivation of the AES key, so a change to this text makes blocks sealed before it
// impossible to open.
constexpr char kHkdfInfo[] = "cryptoc curve25519 block v1";

// What cc25519Decrypt leaves in the caller's buffer and cc25519Get reads back:
//   magic (8) | text length (4, little endian) | sender key text + 0 (53) | text + 0.
constexpr char kMagic[8] = {'c', 'c', '2', '5', '5', '1', '9', 'd'};
// 8 + 4 + 52 + 1 = 65, the offset of the text; the zero that ends the sender key text is at offset
// 64.
constexpr size_t kRecordHead = sizeof kMagic + 4 + kKeyChars + 1;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string named(const char* function, std::string_view what) {
    return std::string(function) + ": " + std::string(what);
}

// Once filled by parseOwnKey() or newKey(), publicKey is the value computed from privateKey, not
// one taken over from the caller.
struct OwnKey {
    SecureBytes privateKey;
    unsigned char publicKey[kKeyBytes] = {};
};

int checkFormat(const char* function, int format) {
    if (format == CC_FORMAT_25519) return CC_OK;
    return fail(CC_ERR_INVALID, named(function, "format " + std::to_string(format) +
                                                    " given; Curve25519 texts "
                                                    "use format 21"));
}

// Needs 32 bytes in privateKey and room for 32 in publicKey, since both lengths are fixed here and
// not read from the arguments.
int derivePublic(const char* function, const SecureBytes& privateKey, unsigned char* publicKey) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), kKeyBytes));
    // In and out value: OpenSSL reads it as the room in publicKey and writes back the bytes
    // stored.
    size_t n = kKeyBytes;
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), publicKey, &n) != 1) {
        return fail(CC_ERR_INTERNAL,
                    named(function, "key derivation failed: " + takeOpensslError()));
    }
    return CC_OK;
}

// The own key: a key pair text (private then public, 104 characters) or a private key alone.
int parseOwnKey(const char* function, const char* text, OwnKey& own) {
    // A null text becomes an empty view and fails the length test below like any other wrong
    // length.
    std::string_view s = textOf(text);
    bool pair = s.size() == 2 * kKeyChars;
    // The length is tested first, so the slice is a whole key of 52 characters, which decodes to
    // 32 bytes. With 104 characters the second half is left for the comparison further down.
    if ((!pair && s.size() != kKeyChars) ||
        !zbase32Decode(s.substr(0, kKeyChars), own.privateKey)) {
        return fail(CC_ERR_INVALID, named(function,
                                          "the own key must be a key pair text of 104 "
                                          "z-base-32 characters"));
    }
    // Derived for both forms: a private key alone brings no public half, and for a pair this is
    // the value its second half is held against.
    if (int rc = derivePublic(function, own.privateKey, own.publicKey)) return rc;
    SecureBytes given;
    // The decode has to succeed before the comparison, because only then does `given` hold the 32
    // bytes that CRYPTO_memcmp reads.
    if (pair && (!zbase32Decode(s.substr(kKeyChars), given) ||
                 CRYPTO_memcmp(given.data(), own.publicKey, kKeyBytes) != 0)) {
        return fail(CC_ERR_INVALID, named(function,
                                          "the public half of the own key pair does not "
                                          "belong to its private half"));
    }
    return CC_OK;
}

// Sets no error text, so the caller decides what a bad key means: encryptBlock() reports it,
// decryptBlock() goes on without an expected sender.
bool parsePublicKey(std::string_view text, unsigned char* publicKey) {
    SecureBytes bytes;
    if (text.size() != kKeyChars || !zbase32Decode(text, bytes)) return false;
    std::memcpy(publicKey, bytes.data(), kKeyBytes);
    return true;
}

// X25519 and HKDF: the AES key shared by sender and recipient.
int sharedKey(const char* function, const OwnKey& own, const unsigned char* peer,
              const unsigned char* senderPublic, const unsigned char* recipientPublic,
              SecureBytes& aesKey) {
    // X25519 gives both sides the same value: the sender combines its private key with the
    // recipient's public key, the recipient does the reverse. `peer` is therefore the other side's
    // key in either direction.
    Pkey mine(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, own.privateKey.data(), kKeyBytes));
    Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, kKeyBytes));
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        mine ? EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr) : nullptr,
        EVP_PKEY_CTX_free);
    SecureBytes secret(kKeyBytes);
    size_t n = secret.size();
    // The derive step also fails when the result would be all zero bytes, which certain low-order
    // peer points produce, so such a key is refused here.
    if (!theirs || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &n) != 1 || n != kKeyBytes) {
        // The message is a fixed one, so the queued OpenSSL errors are dropped; otherwise
        // takeOpensslError(), which returns the oldest, could report them for a later failure.
        ERR_clear_error();
        return fail(CC_ERR_INVALID, named(function,
                                          "the peer key is not a usable Curve25519 "
                                          "public key"));
    }
    // The order is sender then recipient, whoever is calling. encryptBlock() passes its own key
    // first and openBlock() passes its own key second; if the order followed the caller, the two
    // sides would derive different AES keys.
    unsigned char salt[2 * kKeyBytes];
    std::memcpy(salt, senderPublic, kKeyBytes);
    std::memcpy(salt + kKeyBytes, recipientPublic, kKeyBytes);
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> kctx(
        kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr, EVP_KDF_CTX_free);
    // A writable array because the OSSL_PARAM constructor takes a plain char*; the size 0 below
    // makes it measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kHkdfInfo),
                                          sizeof kHkdfInfo - 1),
        OSSL_PARAM_construct_end()};
    // HKDF yields as many bytes as it is asked for, so this size is what makes the result an
    // AES-256 key.
    aesKey = SecureBytes(kKeyBytes);
    if (!kctx || EVP_KDF_derive(kctx.get(), aesKey.data(), aesKey.size(), params) != 1) {
        return fail(CC_ERR_INTERNAL,
                    named(function, "key derivation failed: " + takeOpensslError()));
    }
    return CC_OK;
}

// AES-256-GCM; `in` and `out` have the same length; the tag is written or checked.
int gcm(const char* function, bool encrypt, const SecureBytes& key, const unsigned char* nonce,
        const unsigned char* in, size_t n, unsigned char* out, unsigned char* tag) {
    // No nonce length is set, so the cipher uses the GCM default of 12 bytes; a different
    // kNonceBytes would need an extra control call before the nonce is given.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    int got = 0;
    // An empty text skips the update: its data pointer may be null, and GCM takes a null output to
    // mean additional data. The tag is still computed or checked in the final step.
    bool ok = ctx &&
              EVP_CipherInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.data(), nonce, encrypt ? 1 : 0,
                                 nullptr) == 1 &&
              (n == 0 || EVP_CipherUpdate(ctx.get(), out, &got, in, static_cast<int>(n)) == 1);
    // When opening, the expected tag must be in place before the final call, which does the
    // comparison.
    if (ok && !encrypt) {
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1;
    }
    unsigned char rest[16];
    if (!ok) return fail(CC_ERR_INTERNAL, named(function, "cipher failed: " + takeOpensslError()));
    // On opening, the bytes already in `out` are unverified until this call succeeds, so a caller
    // must discard them when an error comes back. GCM writes no further bytes here; `rest` only
    // satisfies the interface.
    if (EVP_CipherFinal_ex(ctx.get(), rest, &got) != 1) {
        ERR_clear_error();
        return fail(CC_ERR_INVALID, named(function,
                                          "the block does not open with this key (wrong "
                                          "key, or the block was changed)"));
    }
    // The tag exists only after the final call, so it is fetched last.
    if (encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1) {
        return fail(CC_ERR_INTERNAL, named(function, "cipher failed: " + takeOpensslError()));
    }
    return CC_OK;
}

// Writes the private key's 52 characters followed by the public key's 52, the pair form that
// parseOwnKey() reads.
int newKey(char* buffer, int64_t* len, int format) {
    const char* function = "cc25519NewKey";
    if (len == nullptr) return fail(CC_ERR_INVALID, named(function, "len is NULL"));
    if (int rc = checkFormat(function, format)) return rc;
    // Answered before any random bytes are drawn, so a size query makes no key that would then be
    // lost.
    if (int rc = checkRoom(function, CC_25519_PAIR_CHARS + 1, buffer, len)) return rc;
    OwnKey own;
    own.privateKey = SecureBytes(kKeyBytes);
    // The raw bytes are kept as drawn; X25519 fixes the special bits of the scalar itself whenever
    // it uses the key.
    if (RAND_priv_bytes(own.privateKey.data(), kKeyBytes) != 1) {
        return fail(CC_ERR_INTERNAL, named(function, "no random bytes: " + takeOpensslError()));
    }
    if (int rc = derivePublic(function, own.privateKey, own.publicKey)) return rc;
    SecureText text(zbase32Encode(own.privateKey.data(), kKeyBytes) +
                    zbase32Encode(own.publicKey, kKeyBytes));
    return deliverText(function, text.str(), buffer, len);
}

// Checks arguments, length and both keys before it answers the size, so a size query reports a bad
// key too.
int encryptBlock(const char* message, const char* ownKey, const char* peerKey, char* out,
                 int64_t* len, int format) {
    const char* function = "cc25519Encrypt";
    if (len == nullptr || message == nullptr) {
        return fail(CC_ERR_INVALID, named(function, "message or len is NULL"));
    }
    if (int rc = checkFormat(function, format)) return rc;
    // The text ends at its first zero byte, and that terminator is not sealed.
    const size_t n = std::strlen(message);
    if (static_cast<int64_t>(n) > kMaxMessage) {
        return fail(CC_ERR_INVALID, named(function, "the message is longer than 64 MiB"));
    }
    OwnKey own;
    if (int rc = parseOwnKey(function, ownKey, own)) return rc;
    unsigned char peer[kKeyBytes];
    if (!parsePublicKey(textOf(peerKey), peer)) {
        return fail(CC_ERR_INVALID, named(function,
                                          "the peer key must be 52 z-base-32 "
                                          "characters"));
    }
    // Example: a text of 5 bytes gives 60 + 5 = 65 bytes, or 520 bits, hence 104 characters and a
    // needed size of 105 with the terminator.
    const int64_t needed = static_cast<int64_t>(zbase32Length(kOverhead + n)) + 1;
    if (int rc = checkRoom(function, needed, out, len)) return rc;
    SecureBytes aesKey;
    if (int rc = sharedKey(function, own, peer, own.publicKey, peer, aesKey)) return rc;
    // Holds only parts that leave in the block, so it is a plain vector and not a SecureBytes.
    std::vector<unsigned char> block(kOverhead + n);
    std::memcpy(block.data(), own.publicKey, kKeyBytes);
    unsigned char* nonce = block.data() + kKeyBytes;
    // Two keys always lead to the same AES key, so the nonce is what tells their blocks apart. It
    // must be drawn anew for each block: a repeated nonce under one key breaks GCM's secrecy and
    // its tag.
    if (RAND_bytes(nonce, kNonceBytes) != 1) {
        return fail(CC_ERR_INTERNAL, named(function, "no random bytes: " + takeOpensslError()));
    }
    // The cipher text goes directly into the block and the tag right behind it, at body + n.
    unsigned char* body = nonce + kNonceBytes;
    const auto* plain = reinterpret_cast<const unsigned char*>(message);
    if (int rc = gcm(function, true, aesKey, nonce, plain, n, body, body + n)) return rc;
    return deliverText(function, zbase32Encode(block.data(), block.size()), out, len);
}

// The caller must have made sure of 65 + n + 1 bytes in `buffer`; nothing is checked here.
void writeRecord(unsigned char* buffer, const unsigned char* sender, const SecureBytes& plain) {
    const uint32_t n = static_cast<uint32_t>(plain.size());
    std::memcpy(buffer, kMagic, sizeof kMagic);
    // Low byte first: a length of 300 (0x12C) is stored as 2C 01 00 00, whatever the byte order of
    // the machine.
    for (int i = 0; i < 4; ++i) buffer[sizeof kMagic + i] = static_cast<unsigned char>(n >> 8 * i);
    std::string senderText = zbase32Encode(sender, kKeyBytes);
    // One more than the key characters, so that the terminator from c_str() lands at offset 64.
    std::memcpy(buffer + sizeof kMagic + 4, senderText.c_str(), kKeyChars + 1);
    if (n > 0) std::memcpy(buffer + kRecordHead, plain.data(), n);
    buffer[kRecordHead + n] = 0;
}

// On success `bytes` holds the decoded block, whose first 32 bytes are the sender's public key,
// and `plain` the verified text. decryptBlock() relies on both.
int openBlock(const char* function, const char* block, const OwnKey& own, SecureBytes& bytes,
              SecureBytes& plain) {
    // A null block reads as empty and is refused by the size test, which also keeps the
    // subtraction for `n` from wrapping.
    if (!zbase32Decode(textOf(block), bytes) || bytes.size() < kOverhead) {
        return fail(CC_ERR_INVALID, named(function, "the block is not a Curve25519 block text"));
    }
    const unsigned char* sender = bytes.data();
    const unsigned char* nonce = sender + kKeyBytes;
    const unsigned char* body = nonce + kNonceBytes;
    const size_t n = bytes.size() - kOverhead;
    if (static_cast<int64_t>(n) > kMaxMessage) {
        return fail(CC_ERR_INVALID, named(function, "the block is longer than 64 MiB"));
    }
    SecureBytes aesKey;
    if (int rc = sharedKey(function, own, sender, sender, own.publicKey, aesKey)) return rc;
    plain = SecureBytes(n);
    unsigned char tag[kTagBytes];
    std::memcpy(tag, body + n, kTagBytes);
    if (int rc = gcm(function, false, aesKey, nonce, body, n, plain.data(), tag)) return rc;
    // encryptBlock() seals C strings, so a text from it has no zero byte. One inside would make a
    // reader that stops at the terminator see less than the reported length.
    if (n > 0 && std::memchr(plain.data(), 0, n) != nullptr) {
        return fail(CC_ERR_INVALID, named(function, "the block carries a zero byte, not a text"));
    }
    return CC_OK;
}

// Opens and verifies the block even for a size query, so the usual two calls do that work twice; a
// wrong key shows up in the first one.
int decryptBlock(const char* block, const char* ownKey, const char* peerKey, void* buffer,
                 int64_t* len, int format) {
    const char* function = "cc25519Decrypt";
    if (len == nullptr) return fail(CC_ERR_INVALID, named(function, "len is NULL"));
    if (int rc = checkFormat(function, format)) return rc;
    OwnKey own;
    if (int rc = parseOwnKey(function, ownKey, own)) return rc;
    SecureBytes bytes, plain;
    if (int rc = openBlock(function, block, own, bytes, plain)) return rc;
    // A peer key text names the expected sender; any other third text is not used.
    unsigned char expected[kKeyBytes];
    if (parsePublicKey(textOf(peerKey), expected) &&
        CRYPTO_memcmp(expected, bytes.data(), kKeyBytes) != 0) {
        return fail(CC_ERR_INVALID, named(function, "the block was not made by the peer key"));
    }
    // For a text of 5 bytes: 65 + 5 + 1 = 71. This exact size, not the larger room a caller may
    // have offered, is reported through len.
    const int64_t needed = static_cast<int64_t>(kRecordHead + plain.size() + 1);
    if (int rc = checkRoom(function, needed, buffer, len)) return rc;
    writeRecord(static_cast<unsigned char*>(buffer), bytes.data(), plain);
    *len = needed;
    return CC_OK;
}

// On entry *len is the size of the record, on return the length of the item without its
// terminator. A caller must restore it between items: after a 5-byte text it is 5, which the next
// call would refuse. The returned pointer leads into `buffer` and lasts only as long as that
// memory.
int getItem(const void* buffer, int item, const char** text, int64_t* len, int format) {
    const char* function = "cc25519Get";
    if (buffer == nullptr || text == nullptr || len == nullptr) {
        return fail(CC_ERR_INVALID, named(function, "buffer, text or len is NULL"));
    }
    if (int rc = checkFormat(function, format)) return rc;
    const auto* record = static_cast<const unsigned char*>(buffer);
    // At least 66 bytes must be there before anything is read; that covers the magic, the length
    // field and the sender key text.
    if (*len < static_cast<int64_t>(kRecordHead + 1) ||
        std::memcmp(record, kMagic, sizeof kMagic) != 0) {
        return fail(CC_ERR_INVALID, named(function, "the buffer holds no opened block"));
    }
    uint32_t n = 0;
    // Widened before the shift, because a byte shifted by 24 as a signed int could overflow.
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(record[sizeof kMagic + i]) << 8 * i;
    // The length is compared before the terminator at 65 + n is read, so a damaged length field
    // cannot lead the read beyond *len.
    if (*len < static_cast<int64_t>(kRecordHead + n + 1) || record[kRecordHead + n] != 0 ||
        record[kRecordHead - 1] != 0) {
        return fail(CC_ERR_INVALID, named(function, "the buffer is shorter than its opened block"));
    }
    if (item == CC_25519_ITEM_TEXT) {
        *text = reinterpret_cast<const char*>(record + kRecordHead);
        *len = n;
    } else if (item == CC_25519_ITEM_SENDER) {
        *text = reinterpret_cast<const char*>(record + sizeof kMagic + 4);
        *len = static_cast<int64_t>(kKeyChars);
    } else {
        // Neither *text nor *len has been changed at this point.
        return fail(CC_ERR_INVALID, named(function, "unknown item " + std::to_string(item) +
                                                        "; 33 is the text, 34 the sender key"));
    }
    return CC_OK;
}

}  // namespace

}  // namespace cc

using cc::guarded;

extern "C" {

// The name given to guarded() appears only in messages about escaped exceptions; the worker puts
// its own into the others.
int cc25519NewKey(char* buffer, int64_t* len, int format) {
    return guarded("cc25519NewKey", [&] { return cc::newKey(buffer, len, format); });
}

int cc25519Encrypt(const char* message, const char* ownKey, const char* peerKey, char* out,
                   int64_t* len, int format) {
    return guarded("cc25519Encrypt",
                   [&] { return cc::encryptBlock(message, ownKey, peerKey, out, len, format); });
}

// Pass the buffer and the resulting *len on to cc25519Get to reach the text and the sender key.
int cc25519Decrypt(const char* block, const char* ownKey, const char* peerKey, void* buffer,
                   int64_t* len, int format) {
    return guarded("cc25519Decrypt",
                   [&] { return cc::decryptBlock(block, ownKey, peerKey, buffer, len, format); });
}

int cc25519Get(const void* buffer, int item, const char** text, int64_t* len, int format) {
    return guarded("cc25519Get", [&] { return cc::getItem(buffer, item, text, len, format); });
}

}  // extern "C"
