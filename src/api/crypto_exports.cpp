// The exported cryptography: text encryption and decryption, digests of texts and files, random
// hexadecimal texts and the machine code, each a thin frame around the crypto binding.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>

#include "api/export_frame.h"
#include "crypto/hashes.h"
#include "crypto/machine_code.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/base64_hex.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/thread_state.h"
#include "kessvo.h"
#include "platform/utf16.h"

using kv::argText;

namespace {

constexpr const char* kSource = "kessvoSdk";
constexpr size_t kKeyCharacters = 64;
constexpr size_t kCipherBlock = 16;  // the padding adds at most one block

// The key must be exactly 64 characters long (UTF-16 units, as the host counts them).
bool keyLengthOk(const std::string& key) {
    return rt::utf16Length(key) == kKeyCharacters;
}

// Stores the code as the thread's last error and the text (or "" on failure) as its result.
const kessvo_char* cryptoResult(int64_t code, std::string text) {
    kv::setLastError(code);
    if (code != 0) kv::wipeText(text);
    return kv::textResult(std::move(text));
}

// Wipes a block of plain text when it goes, unless it was enciphered in place.
struct PlainBlock {
    rt::ZeroedArray<char> bytes;
    size_t size = 0;  // the text's bytes (the block may be larger)
    bool plain = true;

    unsigned char* data() { return reinterpret_cast<unsigned char*>(&bytes[0]); }
    ~PlainBlock() {
        if (plain && size > 0) kv::wipeMemory(&bytes[0], size);
    }
};

// The result block of an encryption, in the boundary encoding, made before the work: the plain
// text is written as UTF-8 at the end of the block, enciphered there, and the upper-case hex
// digits of the cipher bytes are written from the block's start over what has been read (two
// digits a byte, of one or two bytes each: the digits of a byte never reach a byte not yet
// read). So the call maps one block, its result, and not another for the plain text: every
// block a call maps is memory whose first touches cost a page fault each. The plain text is
// wiped when the block goes, unless it was enciphered.
class CipherResultBlock {
  public:
    // Room for the digits of `cipherSize` bytes and a terminator, in UTF-8 or UTF-16.
    explicit CipherResultBlock(size_t cipherSize, bool utf8)
        : cipherSize_(cipherSize), utf8_(utf8) {
        if (utf8_)
            bytes_ = rt::ZeroedArray<char>(2 * cipherSize + 1);
        else
            units_ = rt::ZeroedArray<char16_t>(2 * cipherSize + 1);
        char* digits = utf8_ ? &bytes_[0] : reinterpret_cast<char*>(&units_[0]);
        const size_t digitBytes = 2 * cipherSize * (utf8_ ? 1 : 2);
        plain_ = digits + digitBytes - cipherSize;
    }
    ~CipherResultBlock() {
        if (!enciphered_ && plain_) kv::wipeMemory(plain_, cipherSize_);
    }
    CipherResultBlock(const CipherResultBlock&) = delete;
    CipherResultBlock& operator=(const CipherResultBlock&) = delete;

    // Where the plain text goes: room for `cipherSize` bytes.
    char* plain() { return plain_; }

    // The result once the plain text is enciphered in place, all `cipherSize` bytes of it.
    const kessvo_char* hexResult() {
        enciphered_ = true;
        const auto* cipher = reinterpret_cast<const unsigned char*>(plain_);
        kv::setLastError(kv::kSdkOk);
        if (utf8_) {
            kv::hexEncodeInto(cipher, cipherSize_, &bytes_[0]);
            return kv::blockResult(std::move(bytes_), 2 * cipherSize_);
        }
        kv::hexEncodeInto(cipher, cipherSize_, &units_[0]);
        return kv::blockResult(std::move(units_), 2 * cipherSize_);
    }

  private:
    size_t cipherSize_;
    bool utf8_;
    bool enciphered_ = false;
    rt::ZeroedArray<char> bytes_;
    rt::ZeroedArray<char16_t> units_;
    char* plain_ = nullptr;
};

// The plain bytes up to the first zero byte (the text ends there) as the text result: the block
// itself in UTF-8 mode, else its UTF-16 form.
const kessvo_char* plainResult(PlainBlock& plain) {
    kv::setLastError(kv::kSdkOk);
    const char* bytes = &plain.bytes[0];
    const size_t size = std::find(bytes, bytes + plain.size, '\0') - bytes;
    if (kv::singleByteEncoded()) {
        plain.plain = false;  // handed out, as every result is, and no longer ours to wipe
        return kv::blockResult(std::move(plain.bytes), size);
    }
    kv::releaseTextResult();  // the arguments are read: the units may take its memory
    rt::ZeroedArray<char16_t> units(size + 1);
    const size_t count = rt::utf8ToUtf16Into(std::string_view(bytes, size), &units[0]);
    return kv::blockResult(std::move(units), count);
}

// The cipher text argument as it lies in the caller's memory, in either encoding; its hex digits
// are decoded from there.
bool decodeCipherArgument(const kessvo_char* text, PlainBlock& block) {
    if (!text) return false;
    size_t digits = 0;
    if (kv::singleByteEncoded()) {
        const std::string_view hex(reinterpret_cast<const char*>(text));
        digits = hex.size();
        if (digits == 0 || digits % 2 != 0) return false;
        block.bytes = rt::ZeroedArray<char>(digits / 2 + 1);
        block.size = digits / 2;
        return kv::hexDecodeInto(hex, block.data());
    }
    const std::u16string_view hex(text, rt::utf16TextLength(text));
    digits = hex.size();
    if (digits == 0 || digits % 2 != 0) return false;
    block.bytes = rt::ZeroedArray<char>(digits / 2 + 1);
    block.size = digits / 2;
    return kv::hexDecodeInto(hex, block.data());
}

}  // namespace

extern "C" {

const kessvo_char* cryptoEncrypt(const kessvo_char* algorithm, const kessvo_char* text,
                                 const kessvo_char* key, const kessvo_char* iv) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        const std::string name = argText(algorithm);
        const kv::SecretText keyText = argText(key);
        const std::string ivText = argText(iv);
        // The previous result goes first, unless the text is that result: the blocks below
        // then take its memory.
        if (!kv::inTextResult(text)) kv::releaseTextResult();
        const bool utf8 = kv::singleByteEncoded();
        const size_t size = kv::argTextSize(text, utf8);
        if (size > SIZE_MAX / 4 - kCipherBlock) throw std::bad_alloc();
        CipherResultBlock block((size / kCipherBlock + 1) * kCipherBlock, utf8);  // padded size
        kv::argTextInto(text, utf8, block.plain());
        kv::clearTextResult();
        if (!keyLengthOk(keyText)) return cryptoResult(kv::kSdkWrongParameterLength, "");
        auto* plain = reinterpret_cast<unsigned char*>(block.plain());
        size_t cipherSize = 0;
        switch (kv::encryptTextInPlace(name, plain, size, keyText, ivText, &cipherSize)) {
            case kv::CipherHere::done:
                return block.hexResult();
            case kv::CipherHere::libraryMissing:
                return cryptoResult(kv::kSdkMissingDependency, "");
            case kv::CipherHere::failed:
                // The block is no longer the plain text: the call fails as the cipher did rather
                // than encipher what is left of it.
                return cryptoResult(kv::kSdkInternalError, "");
            case kv::CipherHere::notHere:
                break;
        }
        // The block is untouched: the plain text as the library takes it.
        int64_t code = kv::kSdkOk;
        const kv::SecretText plainText(std::string_view(block.plain(), size));
        std::string cipher = kv::EncryptString(name, plainText, keyText, &code, ivText);
        return cryptoResult(code, std::move(cipher));
    });
}

const kessvo_char* cryptoDecrypt(const kessvo_char* algorithm, const kessvo_char* cipherText,
                                 const kessvo_char* key, const kessvo_char* iv) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        const std::string name = argText(algorithm);
        const kv::SecretText keyText = argText(key);
        const std::string ivText = argText(iv);
        // As in cryptoEncrypt; the fallback below reads the caller's digits again, which are
        // then no part of the result.
        if (!kv::inTextResult(cipherText)) kv::releaseTextResult();
        // The cipher bytes are decoded from the caller's digits into a block and deciphered
        // there, which then holds the plain text.
        PlainBlock plain;
        const bool decoded = decodeCipherArgument(cipherText, plain);
        kv::clearTextResult();
        if (!keyLengthOk(keyText)) return cryptoResult(kv::kSdkWrongParameterLength, "");
        if (decoded) {
            size_t plainSize = 0;
            switch (kv::decryptBytesInPlace(name, plain.data(), plain.size, keyText, ivText,
                                            &plainSize)) {
                case kv::CipherHere::done:
                    plain.size = plainSize;
                    return plainResult(plain);
                case kv::CipherHere::libraryMissing:
                    return cryptoResult(kv::kSdkMissingDependency, "");
                case kv::CipherHere::failed:
                    return cryptoResult(kv::kSdkInternalError, "");
                case kv::CipherHere::notHere:
                    break;
            }
        }
        // Whatever is not deciphered here goes to the crypto library as text, which answers
        // with its own codes.
        const std::string cipher = argText(cipherText);
        int64_t code = kv::kSdkOk;
        std::string text;
        if (!cipher.empty()) {  // encrypting "" gives "": decrypting "" gives "" back
            const kv::SecretText hex = kv::DecryptBytes(name, cipher, keyText, &code, ivText);
            if (code == 0) text = kv::hexToUtf8(hex);
        }
        return cryptoResult(code, std::move(text));
    });
}

const kessvo_char* cryptoHashOfString(const kessvo_char* algorithm, const kessvo_char* text) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        const std::string name = argText(algorithm);
        // UTF-16 text is converted piece by piece as it is hashed; it stays whole in the caller's
        // memory, even when it is the previous result (emptying the result record keeps that).
        const bool units = !kv::singleByteEncoded();
        const kv::TextArgument input(units ? nullptr : text);
        kv::clearTextResult();
        KV_LOG(kv::kLogVerb, kSource, __LINE__, "Algorithm: " + name);
        int64_t code = 0;
        std::string digest = units ? kv::HashOfUtf16String(text, name, &code, kv::kFormatHex)
                                   : kv::HashOfString(input.c_str(), name, &code, kv::kFormatHex);
        return cryptoResult(code, std::move(digest));
    });
}

const kessvo_char* cryptoHashOfFile(const kessvo_char* algorithm, const kessvo_char* file) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        const std::string name = argText(algorithm);
        const std::string path = argText(file);
        kv::clearTextResult();
        int64_t code = 0;
        std::string digest = kv::HashOfFile(path, name, &code, kv::kFormatHex);
        return cryptoResult(code, std::move(digest));
    });
}

const kessvo_char* cryptoRandom(int64_t bits) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        kv::clearTextResult();
        int64_t code = 0;
        std::string random = kv::GenerateRandomHEX(bits, &code);
        return cryptoResult(code, std::move(random));
    });
}

const kessvo_char* cryptoGetMachineCode(void) {
    return kv::guardedText(
        __func__, [&]() -> const kessvo_char* { return kv::textResult(kv::computeMachineCode()); });
}

}  // extern "C"
