// The exported cryptography: text encryption and decryption, digests of texts and files, random
// hexadecimal texts and the machine code, each a thin frame around the crypto binding.
#include "api/export_frame.h"
#include "crypto/hashes.h"
#include "crypto/machine_code.h"
#include "crypto/symmetric_ciphers.h"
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

}  // namespace

extern "C" {

const kessvo_char* cryptoEncrypt(const kessvo_char* algorithm, const kessvo_char* text,
                                 const kessvo_char* key, const kessvo_char* iv) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        const std::string name = argText(algorithm);
        const kv::SecretText plain = argText(text);
        const kv::SecretText keyText = argText(key);
        const std::string ivText = argText(iv);
        kv::clearTextResult();
        int64_t code = kv::kSdkWrongParameterLength;
        std::string cipher;
        if (keyLengthOk(keyText)) cipher = kv::EncryptString(name, plain, keyText, &code, ivText);
        return cryptoResult(code, std::move(cipher));
    });
}

const kessvo_char* cryptoDecrypt(const kessvo_char* algorithm, const kessvo_char* cipherText,
                                 const kessvo_char* key, const kessvo_char* iv) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        const std::string name = argText(algorithm);
        const std::string cipher = argText(cipherText);
        const kv::SecretText keyText = argText(key);
        const std::string ivText = argText(iv);
        kv::clearTextResult();
        int64_t code = kv::kSdkWrongParameterLength;
        std::string plain;
        if (keyLengthOk(keyText) && cipher.empty()) {
            code = 0;  // encrypting "" gives "": decrypting "" gives "" back
        } else if (keyLengthOk(keyText)) {
            const kv::SecretText hex = kv::DecryptBytes(name, cipher, keyText, &code, ivText);
            if (code == 0) plain = kv::hexToUtf8(hex);
        }
        return cryptoResult(code, std::move(plain));
    });
}

const kessvo_char* cryptoHashOfString(const kessvo_char* algorithm, const kessvo_char* text) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        const std::string name = argText(algorithm);
        const std::string input = argText(text);
        kv::clearTextResult();
        KV_LOG(kv::kLogVerb, kSource, __LINE__, "Algorithm: " + name);
        int64_t code = 0;
        std::string digest = kv::HashOfString(input, name, &code, kv::kFormatHex);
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
