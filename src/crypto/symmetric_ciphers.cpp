/*
 * Encrypts and decrypts texts, byte blocks and files through the crypto library, and converts
 * between text encodings. The short named functions only fix the direction and the padding scheme,
 * then pass on to cryptoc_CipherString, cipherTextAsBytes or cryptoc_CipherFile. The two in-place
 * functions take another road, through the stream classes, and overwrite the caller's buffer
 * instead of allocating a result. In the functions with an `error` parameter, that code decides
 * whether the call worked, because an empty text can mean success or failure.
 */
#include "crypto/symmetric_ciphers.h"

#include <cstring>

#include "crypto/cbc_stream.h"
#include "crypto/cryptoc_loader.h"
#include "crypto/hashes.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/utf16.h"

namespace kv {
namespace {

// An upper bound of a cipher text result's size with its terminating zero: the hexadecimal
// digits of the padded blocks when encrypting `n` bytes, half of `n` hexadecimal digits when
// decrypting.
int64_t cipherTextSize(int encrypt, size_t n) {
    // Padding always adds at least one byte, so a full last block brings a whole extra one: 15
    // bytes need 1 * 32 + 1 = 33, but 16 bytes need 2 * 32 + 1 = 65. In the other direction 64
    // digits give 33.
    if (encrypt) return static_cast<int64_t>((n / 16 + 1) * 16 * 2 + 1);
    return static_cast<int64_t>(n / 2 + 1);
}

// Both directions must use the same scheme. SaveIdentityFile encrypts with EncryptString and
// ReadIdentityFile decrypts with DecryptBytes, which fit together because both pass kPadTexts.
constexpr int kPadTexts = 1;
constexpr int kPadFiles = 2;

// `error` may be null for callers that do not want the code.
void setError(int64_t* error, int64_t value) {
    if (error) *error = value;
}

const char* direction(int encrypt) {
    return encrypt ? "Encrypt -" : "Decrypt -";
}

// The lines the string and byte ciphers log, wherever the cipher runs. Keys and plain texts stay
// out of the log.
void logStringCipher(int encrypt, const std::string& algorithm, int padScheme,
                     const std::string& iv, const std::string& source) {
    // When decrypting, the source is cipher text and is logged in full; when encrypting, it is the
    // plain text and is masked.
    KV_LOG(kLogVerb, kCryptoSource, logTag(669),
           std::string(direction(encrypt)) + " Algorithm: " + algorithm +
               " padScheme: " + std::to_string(padScheme) + ", Key:***, hexIV:" + iv +
               " Source: " + (encrypt ? std::string("***") : source));
}

void logByteCipher(int encrypt, const std::string& algorithm, int padScheme) {
    KV_LOG(kLogVerb, kCryptoSource, logTag(543),
           "Doencrypt: " + std::to_string(encrypt) + " Algorithm: " + algorithm +
               " padScheme: " + std::to_string(padScheme) + " Key: ***");
}

// The crypto library's limit for data held in memory (bytes, or digits of a cipher text).
constexpr size_t kMaxMemoryInput = size_t{1} << 30;

}  // namespace

std::string cryptoc_CipherString(int encrypt, const std::string& algorithm,
                                 const std::string& source, const std::string& key, int padScheme,
                                 const std::string& iv, int64_t* error) {
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return "";
    }
    // An empty text stays empty in both directions, without a library call and with `error` set to
    // kSdkOk, so "" from here is a valid result as long as the code is 0.
    if (source.empty()) {
        setError(error, kSdkOk);
        return "";
    }
    logStringCipher(encrypt, algorithm, padScheme, iv, source);
    const std::string label = encrypt ? "cc_EncryptString" : "cc_DecryptString";
    std::string text;
    // The source is passed as a zero-terminated string without its length, so it ends for the
    // library at its first zero byte. Data that may hold zero bytes belongs in
    // cryptoc_CipherBytes, which takes a length.
    const int rc = negotiateText(
        __func__, label, 680, 695,
        [&](char* out, int64_t* len) {
            const auto fn = encrypt ? cryptoc().ccEncryptString : cryptoc().ccDecryptString;
            return fn(algorithm.c_str(), source.c_str(), key.c_str(), out, len, padScheme,
                      iv.c_str());
        },
        text, cipherTextSize(encrypt, source.size()));
    setError(error, rc);
    return rc == 0 ? text : "";
}

// Calls the library twice, first for the size and then for the data, and returns its code
// directly. Both output pointers may be null, and neither target is written unless the whole
// operation succeeds.
int cryptoc_CipherBytes(int encrypt, const std::string& algorithm, const void* data,
                        int64_t dataLength, const std::string& key, std::string* outBuffer,
                        int64_t* outLength, const std::string& iv, int padScheme, int format) {
    if (const int rc = ensureCryptoLoaded()) return rc;
    logByteCipher(encrypt, algorithm, padScheme);
    const auto fn = encrypt ? cryptoc().ccEncryptBytes : cryptoc().ccDecryptBytes;
    const char* label = "cc_(En|De)cryptBytes error code: ";
    int64_t len = 0;
    int rc = fn(algorithm.c_str(), data, dataLength, key.c_str(), nullptr, &len, padScheme, format,
                iv.c_str());
    // The size query has no buffer to fill, so CC_ERR_SIZE is its good answer and any other code
    // ends the operation.
    if (rc != CC_ERR_SIZE) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(555), cryptoFailureText(label, rc));
        return rc;
    }
    // At least one byte is allocated, so that the second call still gets a real buffer when the
    // reported size is 0; the resize below then brings the block back to the true length.
    std::string block(static_cast<size_t>(len > 0 ? len : 1), '\0');
    rc = fn(algorithm.c_str(), data, dataLength, key.c_str(), block.data(), &len, padScheme, format,
            iv.c_str());
    if (rc != 0) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(574), cryptoFailureText(label, rc));
        return rc;
    }
    // The second call sets `len` again, and the result may be shorter than the size first
    // reported, so the surplus is cut off.
    block.resize(static_cast<size_t>(len));
    if (outBuffer) *outBuffer = std::move(block);
    if (outLength) *outLength = len;
    return 0;
}

// The library reads and writes the files itself, so no content passes through here. The returned
// text is the reverse of the other ciphers': empty on success and the error message on failure. It
// is empty as well when the library cannot be loaded, which only `error` shows.
std::string cryptoc_CipherFile(int encrypt, const std::string& algorithm,
                               const std::string& sourcePath, const std::string& key,
                               const std::string& destinationPath, int padScheme,
                               const std::string& iv, int64_t* error) {
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return "";
    }
    KV_LOG(kLogVerb, kCryptoSource, logTag(740),
           std::string(direction(encrypt)) + " Algorithm: " + algorithm +
               " padScheme: " + std::to_string(padScheme) + " srcFile:" + sourcePath +
               ", destFile:" + destinationPath + ", hexKey:***, hexIV:" + iv);
    const auto fn = encrypt ? cryptoc().ccEncryptFile : cryptoc().ccDecryptFile;
    const int rc = fn(algorithm.c_str(), sourcePath.c_str(), key.c_str(), destinationPath.c_str(),
                      padScheme, iv.c_str());
    setError(error, rc);
    if (rc == 0) return "";
    const std::string text = cryptoLastErrorText();
    KV_LOG(kLogCrit, kCryptoSource, logTag(750),
           std::string(encrypt ? "cc_EncryptFile" : "cc_DecryptFile") + " error: " + text);
    return text;
}

// Passes the text with its length, so zero bytes inside it do not end the input, and asks for hex.
// Any failure gives "" and leaves the reason in `error`.
std::string cipherTextAsBytes(int encrypt, const std::string& algorithm, const std::string& text,
                              const std::string& key, int64_t* error, const std::string& iv) {
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return "";
    }
    std::string out;
    int64_t outLength = 0;
    const int rc =
        cryptoc_CipherBytes(encrypt, algorithm, text.c_str(), static_cast<int64_t>(text.size()),
                            key, &out, &outLength, iv, kPadTexts, kFormatHex);
    setError(error, rc);
    if (rc != 0) return "";
    // Drops a terminating zero and anything behind it that the library counted as part of the
    // block.
    return std::string(out.c_str(), strnlen(out.data(), out.size()));
}

std::string EncryptString(const std::string& algorithm, const std::string& text,
                          const std::string& key, int64_t* error, const std::string& iv) {
    return cryptoc_CipherString(1, algorithm, text, key, kPadTexts, iv, error);
}

std::string DecryptString(const std::string& algorithm, const std::string& cipherText,
                          const std::string& key, int64_t* error, const std::string& iv) {
    return cryptoc_CipherString(0, algorithm, cipherText, key, kPadTexts, iv, error);
}

std::string EncryptBytes(const std::string& algorithm, const std::string& text,
                         const std::string& key, int64_t* error, const std::string& iv) {
    return cipherTextAsBytes(1, algorithm, text, key, error, iv);
}

// The result is not yet readable text, unlike that of DecryptString: ReadIdentityFile, for one,
// turns it from hex digits into bytes before using it.
std::string DecryptBytes(const std::string& algorithm, const std::string& hexCipherText,
                         const std::string& key, int64_t* error, const std::string& iv) {
    return cipherTextAsBytes(0, algorithm, hexCipherText, key, error, iv);
}

// Files use kPadFiles in both directions, so a file written here has to be read back with
// DecryptFile and not with the text functions.
std::string EncryptFile(const std::string& algorithm, const std::string& sourcePath,
                        const std::string& key, const std::string& destinationPath, int64_t* error,
                        const std::string& iv) {
    return cryptoc_CipherFile(1, algorithm, sourcePath, key, destinationPath, kPadFiles, iv, error);
}

std::string DecryptFile(const std::string& algorithm, const std::string& sourcePath,
                        const std::string& key, const std::string& destinationPath, int64_t* error,
                        const std::string& iv) {
    return cryptoc_CipherFile(0, algorithm, sourcePath, key, destinationPath, kPadFiles, iv, error);
}

// Answers notHere for as long as the buffer has not been touched, so the caller still holds its
// plain text and can take another path. Once enciphering has started, an error becomes `failed`,
// because the buffer may by then be partly overwritten and must not be used as plain text.
CipherHere encryptTextInPlace(const std::string& algorithm, unsigned char* data, size_t size,
                              const std::string& key, const std::string& iv, size_t* cipherSize) {
    if (ensureCryptoLoaded() != kSdkOk) return CipherHere::libraryMissing;
    if (size == 0 || size > kMaxMemoryInput) return CipherHere::notHere;
    CbcEncryptStream stream;
    if (stream.begin(algorithm, key, iv) != kSdkOk) return CipherHere::notHere;
    // Logged only once the stream has accepted the algorithm and key, so a notHere answer leaves
    // no line for a cipher that did not run here.
    logStringCipher(1, algorithm, kPadTexts, iv, "");
    const int rc = stream.finishInPlace(data, size, cipherSize);
    if (rc == kSdkOk) return CipherHere::done;
    KV_LOG(kLogCrit, kCryptoSource, __LINE__,
           "Enciphering in place failed part-way. " + std::to_string(rc));
    return CipherHere::failed;
}

CipherHere decryptBytesInPlace(const std::string& algorithm, unsigned char* data, size_t size,
                               const std::string& key, const std::string& iv, size_t* plainSize) {
    if (ensureCryptoLoaded() != kSdkOk) return CipherHere::libraryMissing;
    // The limit counts hex digits for a cipher text, and each byte makes two of them. So half of
    // it applies to raw bytes: 536870912 bytes correspond to 1073741824 digits.
    if (size == 0 || size > kMaxMemoryInput / 2) return CipherHere::notHere;
    SegmentDecipher decipher;
    if (decipher.begin(algorithm, key, iv) != kSdkOk) return CipherHere::notHere;
    logByteCipher(0, algorithm, kPadTexts);
    // Null stands in the first argument and the data is worked on in its own buffer; `true` marks
    // this as the last segment, since the whole cipher text is given at once. An error here is
    // answered with notHere, where encryption would answer `failed`.
    return decipher.decipher(nullptr, data, size, true, plainSize) == kSdkOk ? CipherHere::done
                                                                             : CipherHere::notHere;
}

// Reads two digits for each byte and checks none of them: every unit before the end counts as a
// digit, so a space is not skipped but read as 9. A digit left without a partner is dropped, so
// "4a5" gives the same "J" as "4a".
std::string hexToUtf8(const std::string& hexText) {
    // The text is looked at as UTF-16 units, low byte only, up to the first unit whose low
    // byte is zero.
    std::string bytes;
    bytes.reserve(hexText.size() / 2);
    // Holds the first digit of a pair until the second arrives; -1 means that none is waiting,
    // which no digit value can be confused with.
    int high = -1;
    const auto ascii = [](const std::string& text) {
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    };
    // An ASCII text is its own UTF-16 units: no copy of twice its size.
    const std::u16string units = ascii(hexText) ? std::u16string() : rt::utf8ToUtf16(hexText);
    // For an ASCII text `units` stays empty and the loop walks the bytes of hexText; otherwise it
    // walks the UTF-16 units, whose number differs from the byte count.
    const size_t count = units.empty() ? hexText.size() : units.size();
    for (size_t i = 0; i < count; ++i) {
        const char16_t unit = units.empty() ? static_cast<unsigned char>(hexText[i]) : units[i];
        // The high byte is ignored, so U+0141 is read like "A" (0x41).
        const unsigned low = unit & 0xFF;
        if (low == 0) break;
        // The low five bits tell letters from digits in either case: "A" and "a" both give 1, and
        // 1 + 9 = 10; "F" gives 6, so 15; "4" gives 20, whose low four bits are 4. "4a" thus
        // becomes 0x4A, the letter "J".
        const unsigned v = low & 0x1F;
        const int nibble = v < 7 ? static_cast<int>(v + 9) : static_cast<int>(v & 0x0F);
        if (high < 0) {
            high = nibble;
        } else {
            bytes += static_cast<char>((high << 4) | nibble);
            high = -1;
        }
    }
    // A decoded zero byte ends the result: "410042" gives "A".
    return std::string(bytes.c_str(), strnlen(bytes.data(), bytes.size()));
}

// Goes from one encoding to the other by way of raw bytes: the first negotiation decodes into
// `decoded`, the second encodes from it. Encoding starts only when decoding has succeeded, and a
// failure in either step returns "" with its code in `error`.
std::string ccRecodeString(const std::string& text, int fromFormat, int toFormat, int64_t* error) {
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return "";
    }
    if (text.empty()) return "";
    KV_LOG(kLogVerb, kCryptoSource, logTag(1168), "in:" + text);
    std::string decoded;
    std::string asText;  // the decoded bytes are taken whole by the call itself
    int rc = negotiateText(
        __func__, "cc_DecodeBytes", 1173, 1187,
        [&](char* out, int64_t* len) {
            const int r = cryptoc().ccDecodeBytes(text.c_str(), fromFormat, out, len);
            // The bytes are copied by their length because they may hold zeros, at which a text
            // would end. The check of `out` skips a call made without a buffer, where there is
            // nothing to copy.
            if (r == 0 && out) decoded.assign(out, static_cast<size_t>(*len));
            return r;
        },
        asText);
    if (rc != 0) {
        setError(error, rc);
        return "";
    }
    std::string result;
    rc = negotiateText(
        __func__, "cc_EncodeBytes", 1198, 1208,
        [&](char* out, int64_t* len) {
            // The size goes along with the pointer here too, so zero bytes inside the decoded data
            // are encoded like any others.
            return cryptoc().ccEncodeBytes(decoded.data(), static_cast<int64_t>(decoded.size()),
                                           toFormat, out, len);
        },
        result);
    setError(error, rc);
    if (rc != 0) return "";
    KV_LOG(kLogVerb, kCryptoSource, logTag(1215), "out:" + result);
    return result;
}

}  // namespace kv
