/*
 * Turns the exported C calls into one pass of AES-256 or Twofish-256 over data held in memory. An
 * exported function hands its arguments to cipherBytes or cipherString, which check them, let
 * prepareCipher fill a CipherSetup, decode the input where needed, push it through cipherRun and
 * give the result to deliverText. CipherStream hides which library does the work and wants begin
 * first, then updates, then one finish. Failures travel back as return codes, with a text that
 * starts with the exported function's name.
 */
#include "symmetric_cipher.h"

#include <openssl/err.h>

#include <climits>
#include <cstring>

namespace cc {

namespace {

// Byte and string ciphers keep their data in memory; larger inputs belong to the file cipher.
constexpr int64_t kMaxMemoryInput = int64_t{1} << 30;
constexpr size_t kMaxPiece = size_t{1} << 30;  // EVP takes int lengths

// Both ciphers are fetched on the first call, whichever is asked for, and kept from then on, so
// the pointer in a CipherSetup is not the caller's to free. A failed fetch is kept too: later
// calls get the same null, which prepareCipher reports.
const EVP_CIPHER* fetchedCipher(bool cbc) {
    static const EVP_CIPHER* const cbcCipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    static const EVP_CIPHER* const ecbCipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    return cbc ? cbcCipher : ecbCipher;
}

std::string named(const char* function, std::string_view what) {
    return std::string(function) + ": " + std::string(what);
}

}  // namespace

// Expects a newly made setup: twofish is set here but not cleared, and an iv left empty is what
// begin takes as "no IV". The checks run from name over pad scheme and key to IV, so with several
// wrong arguments the first of these decides the error. On failure the setup may be partly filled.
int prepareCipher(const char* function, const char* algorithm, const char* keyHex,
                  const char* ivHex, int padScheme, CipherSetup& setup) {
    std::string_view name = textOf(algorithm);
    bool cbc = true;
    if (equalsNoCase(name, "cbc-aes-256")) {
        cbc = true;
    } else if (equalsNoCase(name, "ecb-aes-256") || name == "AESECB") {
        cbc = false;
    } else if (equalsNoCase(name, "cbc-tf-256")) {
        setup.twofish = true;
    } else {
        return fail(CC_ERR_UNSUPPORTED,
                    named(function, "unknown cipher \"" + std::string(name).substr(0, 64) +
                                        "\"; known are \"cbc-aes-256\", \"ecb-aes-256\" and "
                                        "\"cbc-tf-256\""));
    }
    if (padScheme != CC_PAD_NONE && padScheme != CC_PAD_TEXT && padScheme != CC_PAD_FILE) {
        return fail(CC_ERR_INVALID,
                    named(function, "unknown pad scheme " + std::to_string(padScheme)));
    }
    // CC_PAD_TEXT and CC_PAD_FILE have the same effect here: both switch padding on.
    setup.padding = padScheme != CC_PAD_NONE;
    std::string_view key = textOf(keyHex);
    if (key.size() != 64 || !hexDecode(key, setup.key)) {
        return fail(CC_ERR_INVALID, named(function, "the key must be 64 hexadecimal digits"));
    }
    // For ECB ivHex is not looked at, even if it is malformed. Twofish gets here with cbc still
    // true from its initial value, so it needs an IV as well.
    if (cbc) {
        std::string_view iv = textOf(ivHex);
        if (iv.size() != 32 || !hexDecode(iv, setup.iv)) {
            return fail(CC_ERR_INVALID,
                        named(function, std::string("the IV of ") +
                                            (setup.twofish ? "cbc-tf-256" : "cbc-aes-256") +
                                            " must be 32 hexadecimal digits"));
        }
    }
    // Twofish leaves cipher null; begin tests the twofish flag before it would use that pointer.
    if (setup.twofish) return CC_OK;
    setup.cipher = fetchedCipher(cbc);
    if (setup.cipher == nullptr) {
        return fail(CC_ERR_INTERNAL,
                    named(function, "AES-256 not available: " + takeOpensslError()));
    }
    return CC_OK;
}

CipherStream::~CipherStream() {
    EVP_CIPHER_CTX_free(ctx_);
}

// May be called again on the same stream, which then starts afresh and reuses its context.
// `function` is kept as a bare pointer for later error texts, so the string must outlive the
// stream; the exported functions pass literals.
int CipherStream::begin(const char* function, const CipherSetup& setup, bool encrypt) {
    function_ = function;
    encrypt_ = encrypt;
    padding_ = setup.padding;
    total_ = 0;
    if (setup.twofish) {
        if (!twofish_) twofish_ = std::make_unique<TwofishCbc>();
        twofish_->begin(setup.key.data(), setup.iv.data(), encrypt, setup.padding);
        return CC_OK;
    }
    // updateInto and finishInto pick the library by whether twofish_ is set, so one left from an
    // earlier run must go before AES starts.
    twofish_.reset();
    if (ctx_ == nullptr) ctx_ = EVP_CIPHER_CTX_new();
    // Padding is set after the init because it acts on the cipher now loaded in the context.
    if (ctx_ == nullptr ||
        EVP_CipherInit_ex2(ctx_, setup.cipher, setup.key.data(),
                           setup.iv.empty() ? nullptr : setup.iv.data(), encrypt ? 1 : 0,
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_, setup.padding ? 1 : 0) != 1) {
        return fail(CC_ERR_INTERNAL,
                    named(function, "cipher set-up failed: " + takeOpensslError()));
    }
    return CC_OK;
}

int CipherStream::updateInto(const unsigned char* in, size_t n, unsigned char* out,
                             size_t& written) {
    written = 0;
    if (twofish_) {
        written = twofish_->update(in, n, out);
        total_ += static_cast<uint64_t>(n);
        return CC_OK;
    }
    // Inputs beyond an int are fed in slices: 2.5 GiB goes in as 1, 1 and 0.5 GiB. The library may
    // return fewer or more bytes than a slice holds, so the output position follows `got`, not
    // `piece`. With n = 0 the library is not called.
    while (n > 0) {
        int piece = static_cast<int>(n < kMaxPiece ? n : kMaxPiece);
        int got = 0;
        if (EVP_CipherUpdate(ctx_, out + written, &got, in, piece) != 1) {
            return fail(CC_ERR_INTERNAL, named(function_, "cipher failed: " + takeOpensslError()));
        }
        written += static_cast<size_t>(got);
        in += piece;
        n -= static_cast<size_t>(piece);
        total_ += static_cast<uint64_t>(piece);
    }
    return CC_OK;
}

// Grows `out` to the largest possible output, then cuts it back to what was written, also after a
// failure. The 16 spare bytes cover input held from earlier calls: with 15 bytes held, 17 more
// give 32 bytes of output.
int CipherStream::update(const unsigned char* in, size_t n, SecureBytes& out) {
    size_t old = out.size();
    out.resize(old + n + 16);
    size_t written = 0;
    int rc = updateInto(in, n, out.data() + old, written);
    out.resize(old + written);
    return rc;
}

int CipherStream::finishInto(unsigned char* out, size_t& written) {
    written = 0;
    if (twofish_) {
        if (twofish_->finish(out, written)) return CC_OK;
    } else {
        int got = 0;
        if (EVP_CipherFinal_ex(ctx_, out, &got) == 1) {
            written = static_cast<size_t>(got);
            return CC_OK;
        }
        // The library's error is dropped so that it cannot turn up in the text of a later failure;
        // the message is chosen below from the stream's own state.
        ERR_clear_error();
    }
    if (encrypt_) {
        return fail(CC_ERR_INVALID,
                    named(function_,
                          "without padding the data must be a whole number of 16-byte "
                          "blocks"));
    }
    // total_ tells a wrong length from wrong padding: 20 bytes of cipher text leave 20 % 16 = 4
    // and end here, while 32 bytes with bad padding get the message below. Empty input counts as a
    // wrong length when padding is on, because padded cipher text has at least one block.
    if (total_ % 16 != 0 || (padding_ && total_ == 0)) {
        return fail(CC_ERR_INVALID,
                    named(function_,
                          "the cipher text is empty or not a whole number of 16-byte "
                          "blocks"));
    }
    return fail(CC_ERR_INVALID,
                named(function_,
                      "the padding check failed (wrong key or IV, or damaged cipher "
                      "text)"));
}

int CipherStream::finish(SecureBytes& out) {
    size_t old = out.size();
    out.resize(old + 16);
    size_t written = 0;
    int rc = finishInto(out.data() + old, written);
    out.resize(old + written);
    return rc;
}

// Relies on CC_OK being 0, so that a nonzero code ends the run. After a failed finish `out` may
// already hold blocks decrypted by update; the callers here return without delivering them.
// Encrypting 20 bytes with padding gives 16 from update and 16 from finish.
int cipherRun(const char* function, const CipherSetup& setup, bool encrypt, const unsigned char* in,
              size_t n, SecureBytes& out) {
    CipherStream stream;
    if (int rc = stream.begin(function, setup, encrypt)) return rc;
    if (int rc = stream.update(in, n, out)) return rc;
    return stream.finish(out);
}

namespace {

// Null data is accepted when the length is 0, and exactly 1 GiB still passes. For a decryption the
// limit applies to the encoded text, so hexadecimal input yields at most half of that in bytes.
int checkData(const char* function, const void* data, int64_t length) {
    if (length < 0 || (data == nullptr && length > 0)) {
        return fail(CC_ERR_INVALID, named(function, "data missing or negative length"));
    }
    if (length > kMaxMemoryInput) {
        return fail(CC_ERR_INVALID, named(function, "data longer than 1 GiB; use the file cipher"));
    }
    return CC_OK;
}

int cipherBytes(const char* function, bool encrypt, const char* algorithm, const void* data,
                int64_t dataLength, const char* key, char* out, int64_t* len, int padScheme,
                int format, const char* iv) {
    if (len == nullptr) return fail(CC_ERR_INVALID, named(function, "len is NULL"));
    if (int rc = checkData(function, data, dataLength)) return rc;
    if (!isKnownFormat(format)) {
        return fail(CC_ERR_INVALID, named(function, "unknown format " + std::to_string(format)));
    }
    CipherSetup setup;
    if (int rc = prepareCipher(function, algorithm, key, iv, padScheme, setup)) return rc;
    // The cast relies on checkData having refused negative lengths, which would become huge sizes
    // here.
    std::string_view input(static_cast<const char*>(data), static_cast<size_t>(dataLength));
    SecureBytes source;
    if (encrypt) {
        source = SecureBytes(static_cast<const unsigned char*>(data), input.size());
    } else if (!decodeFormat(format, input, source)) {
        return fail(CC_ERR_INVALID,
                    named(function, format == CC_FORMAT_HEX
                                        ? "the cipher text is not a text of hexadecimal digits"
                                        : "the cipher text is not a z-base-32 text"));
    }
    SecureBytes result;
    if (int rc = cipherRun(function, setup, encrypt, source.data(), source.size(), result))
        return rc;
    // The result is encoded in both directions: decrypted bytes also leave as text in `format`,
    // unlike in cipherString, which delivers the plain text itself.
    SecureText text(encodeFormat(format, result.data(), result.size()));
    return deliverText(function, text.str(), out, len);
}

int cipherString(const char* function, bool encrypt, const char* algorithm, const char* source,
                 const char* key, char* out, int64_t* len, int padScheme, const char* iv) {
    if (len == nullptr) return fail(CC_ERR_INVALID, named(function, "len is NULL"));
    // Must come before the string_view, which measures the text up to its terminating zero and may
    // not be built from null.
    if (source == nullptr) return fail(CC_ERR_INVALID, named(function, "text is NULL"));
    std::string_view text(source);
    if (int rc = checkData(function, source, static_cast<int64_t>(text.size()))) return rc;
    CipherSetup setup;
    if (int rc = prepareCipher(function, algorithm, key, iv, padScheme, setup)) return rc;
    SecureBytes input;
    if (encrypt) {
        input = SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    } else if (!hexDecode(text, input)) {
        return fail(CC_ERR_INVALID,
                    named(function, "the cipher text is not a text of hexadecimal digits"));
    }
    SecureBytes result;
    if (int rc = cipherRun(function, setup, encrypt, input.data(), input.size(), result)) return rc;
    // Cipher text is binary and leaves as hexadecimal digits, the form the decrypting direction
    // reads back above.
    if (encrypt) return deliverText(function, hexEncode(result.data(), result.size()), out, len);
    return deliverText(function, result.view(), out, len);
}

}  // namespace

}  // namespace cc

using namespace cc;

extern "C" {

const char* ccGetError(void) {
    return errorText();
}

// Takes raw bytes and delivers the cipher text encoded in `format`. The name is given twice: to
// guarded, and to cipherBytes for its error texts.
int ccEncryptBytes(const char* algorithm, const void* data, int64_t dataLength, const char* key,
                   char* out, int64_t* len, int padScheme, int format, const char* iv) {
    return guarded("ccEncryptBytes", [&] {
        return cipherBytes("ccEncryptBytes", true, algorithm, data, dataLength, key, out, len,
                           padScheme, format, iv);
    });
}

int ccDecryptBytes(const char* algorithm, const void* data, int64_t dataLength, const char* key,
                   char* out, int64_t* len, int padScheme, int format, const char* iv) {
    return guarded("ccDecryptBytes", [&] {
        return cipherBytes("ccDecryptBytes", false, algorithm, data, dataLength, key, out, len,
                           padScheme, format, iv);
    });
}

int ccEncryptString(const char* algorithm, const char* text, const char* key, char* out,
                    int64_t* len, int padScheme, const char* iv) {
    return guarded("ccEncryptString", [&] {
        return cipherString("ccEncryptString", true, algorithm, text, key, out, len, padScheme, iv);
    });
}

int ccDecryptString(const char* algorithm, const char* cipherText, const char* key, char* out,
                    int64_t* len, int padScheme, const char* iv) {
    return guarded("ccDecryptString", [&] {
        return cipherString("ccDecryptString", false, algorithm, cipherText, key, out, len,
                            padScheme, iv);
    });
}

}  // extern "C"
