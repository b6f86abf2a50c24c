/* libcryptoc: the crypto library that libkessvo2 loads at run time.
 *
 * Every function returns a status, 0 on success. Texts are zero-terminated UTF-8; lengths are
 * 64-bit. Functions with an `out`/`len` pair negotiate the output size: called with out == NULL
 * they return 68 and set *len to the bytes needed (terminator included); called again with a
 * buffer of *len bytes they fill it and return 0.
 *
 * Format 20 is upper-case hexadecimal text (hex input is accepted in either case); format 21 is
 * the Curve25519 key and block text. The text forms are fixed in docs/crypto.md.
 */
#ifndef CRYPTOC_H
#define CRYPTOC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CC_API __attribute__((visibility("default")))

#define CC_FORMAT_HEX 20
#define CC_FORMAT_25519 21

/* Status codes; they share the numbering of the library's message catalogue. */
#define CC_OK 0
#define CC_ERR_SIZE 68        /* size answer of a negotiation: *len holds the bytes needed */
#define CC_ERR_OPEN 69        /* a source file cannot be opened or read */
#define CC_ERR_CREATE 70      /* a destination file cannot be created or written */
#define CC_ERR_INVALID 77     /* invalid argument, or a failed check (padding, tag, signature) */
#define CC_ERR_UNSUPPORTED 80 /* unknown algorithm */
#define CC_ERR_INTERNAL 99    /* internal failure, a real out-of-memory included */

/* Pad schemes: 1 (texts, bytes) and 2 (files) are both PKCS#7; 0 is no padding (the data must
 * be a whole number of 16-byte blocks). */
#define CC_PAD_NONE 0
#define CC_PAD_TEXT 1
#define CC_PAD_FILE 2

/* Curve25519 texts (format 21): a public or private key is 52 z-base-32 characters, a key pair
 * is the private key's text followed by the public key's text. Items of cc25519Get. */
#define CC_25519_KEY_CHARS 52
#define CC_25519_PAIR_CHARS 104
#define CC_25519_ITEM_TEXT 33   /* the plain text the block carried */
#define CC_25519_ITEM_SENDER 34 /* the sender's public key text taken from the block */

/* The calling thread's text of its last failed call ("" after a success); never NULL. Every
 * other function clears it on entry. Valid until the thread's next call. */
CC_API const char* ccGetError(void);

/* Symmetric ciphers: "cbc-aes-256" (AES-256-CBC: key 64 hex digits, IV 32 hex digits),
 * "ecb-aes-256" (key 64 hex digits, IV not used) and "cbc-tf-256" (Twofish-256-CBC, as
 * "cbc-aes-256"). Cipher texts are the bare cipher output (no IV, no MAC); a wrong key or damaged
 * cipher text fails the padding check (77).
 * `data` of ccEncryptBytes is the plain bytes; the output is the cipher text in `format`. */
CC_API int ccEncryptBytes(const char* algorithm, const void* data, int64_t dataLength,
                          const char* key, char* out, int64_t* len, int padScheme, int format,
                          const char* iv);
/* `data` is the cipher text as text in `format` (dataLength characters, no terminator); the
 * result is the plain bytes as text in `format`. */
CC_API int ccDecryptBytes(const char* algorithm, const void* data, int64_t dataLength,
                          const char* key, char* out, int64_t* len, int padScheme, int format,
                          const char* iv);
/* Encrypts the UTF-8 bytes of `text`; the result is upper-case hex cipher text, the same that
 * ccEncryptBytes gives for those bytes. */
CC_API int ccEncryptString(const char* algorithm, const char* text, const char* key, char* out,
                           int64_t* len, int padScheme, const char* iv);
/* Decrypts hex cipher text; the result is the plain text. */
CC_API int ccDecryptString(const char* algorithm, const char* cipherText, const char* key,
                           char* out, int64_t* len, int padScheme, const char* iv);
/* Streams the source into a temporary file in the destination's folder and renames it over the
 * destination only on success; nothing is left behind on failure. 69 source, 70 destination. */
CC_API int ccEncryptFile(const char* algorithm, const char* sourcePath, const char* key,
                         const char* destinationPath, int padScheme, const char* iv);
CC_API int ccDecryptFile(const char* algorithm, const char* sourcePath, const char* key,
                         const char* destinationPath, int padScheme, const char* iv);

/* `count` random bytes (0 to 2048) as text in `format`. */
CC_API int ccGenerateRandom(int64_t count, int format, char* out, int64_t* len);

/* base^exponent mod modulus; arguments and result are hex texts ending in "h". The result is
 * upper case with exactly as many digits as the modulus (leading zeros kept). */
CC_API int ccGetRemainderFromGEM(const char* base, const char* exponent, const char* modulus,
                                 char* out, int64_t* len);

/* Digests: "sha-1", "sha-256" (letter case ignored). Handles are > 0 and never reused. */
CC_API int ccHashInit(const char* algorithm, int64_t* handle);
CC_API int ccHashUpdate(int64_t handle, const void* data, int64_t length);
/* Ends the hash and releases the handle, also on failure; only the size answer (68) leaves the
 * hash running. */
CC_API int ccHashFinish(int64_t handle, int format, char* out, int64_t* len);
CC_API int ccStringHash(const char* text, const char* algorithm, int format, char* out,
                        int64_t* len);
CC_API int ccMemoryHash(const void* data, int64_t length, const char* algorithm, int format,
                        char* out, int64_t* len);
CC_API int ccFileHash(const char* path, const char* algorithm, int format, char* out, int64_t* len);

/* Text in `format` to bytes (*len: the byte count, no terminator), and bytes to text. */
CC_API int ccDecodeBytes(const char* text, int format, void* out, int64_t* len);
CC_API int ccEncodeBytes(const void* data, int64_t length, int format, char* out, int64_t* len);

/* Curve25519, format 21 only. A new key pair text (private key text then public key text, 104
 * characters) is written into `buffer` (*len bytes on entry, at least 105; the binding gives 130).
 * ccEncrypt's block carries the sender's public key, a nonce and the GCM tag. */
CC_API int cc25519NewKey(char* buffer, int64_t* len, int format);
CC_API int cc25519Encrypt(const char* message, const char* ownKey, const char* peerKey, char* out,
                          int64_t* len, int format);
/* One call: opens `block` into `buffer` (*len bytes, the block's character count, always
 * enough); *len becomes the bytes used. Any change to the block or a wrong key gives 77. A
 * `peerKey` that is a public key text must be the block's sender; other texts are not used. */
CC_API int cc25519Decrypt(const char* block, const char* ownKey, const char* peerKey, void* buffer,
                          int64_t* len, int format);
/* Reads an item of an opened buffer (*len: the bytes cc25519Decrypt reported): item 33 is the
 * plain text, 34 the sender's public key text; *text points into the buffer. */
CC_API int cc25519Get(const void* buffer, int item, const char** text, int64_t* len, int format);

/* RSA. Keys are hex DER (SubjectPublicKeyInfo / PKCS#8), messages and results hex texts;
 * messages are decoded first. Encryption is OAEP with SHA-256, signatures PKCS#1 v1.5 with
 * SHA-256 over the message bytes. */
CC_API int ccRSAEncrypt(const char* publicKey, const char* message, char* out, int64_t* len);
CC_API int ccRSADecrypt(const char* privateKey, const char* cipherText, char* out, int64_t* len);
CC_API int ccRSASign(const char* privateKey, const char* message, char* out, int64_t* len);
/* 0 when the signature is valid, 77 when not or when an argument is malformed. */
CC_API int ccRSAVerify(const char* publicKey, const char* message, const char* signature);
CC_API int ccGenerateRSAKey(int bits, char* privateKey, int64_t* privateLength, char* publicKey,
                            int64_t* publicLength);

#ifdef __cplusplus
}
#endif

#endif /* CRYPTOC_H */
