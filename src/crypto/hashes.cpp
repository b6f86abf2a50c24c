#include "crypto/hashes.h"

#include <cstring>

#include "crypto/cryptoc_loader.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"

namespace kv {
namespace {

void setError(int64_t* error, int64_t value) {
    if (error) *error = value;
}

// Shared body of the one-call digests: readiness, negotiation, status into `error`.
std::string digest(const char* proc, const char* label, int nullLine, int callLine, int64_t* error,
                   const std::function<int(char*, int64_t*)>& call) {
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return "";
    }
    std::string text;
    const int rc = negotiateText(proc, label, nullLine, callLine, call, text);
    setError(error, rc);
    return rc == 0 ? text : "";
}

}  // namespace

std::string HashOfString(const std::string& text, const std::string& algorithm, int64_t* error,
                         int format) {
    return HashOfString(text.c_str(), algorithm, error, format);
}

std::string HashOfString(const char* text, const std::string& algorithm, int64_t* error,
                         int format) {
    return digest(__func__, "cc_StringHash", 428, 438, error, [&](char* out, int64_t* len) {
        return cryptoc().ccStringHash(text, algorithm.c_str(), format, out, len);
    });
}

std::string HashOfFile(const std::string& path, const std::string& algorithm, int64_t* error,
                       int format) {
    return digest(__func__, "cc_FileHash", 502, 512, error, [&](char* out, int64_t* len) {
        return cryptoc().ccFileHash(path.c_str(), algorithm.c_str(), format, out, len);
    });
}

std::string HashOfMemory(const void* data, int64_t length, const std::string& algorithm,
                         int64_t* error, int format) {
    return digest(__func__, "cc_MemoryHash", 465, 475, error, [&](char* out, int64_t* len) {
        return cryptoc().ccMemoryHash(data, length, algorithm.c_str(), format, out, len);
    });
}

std::string HashOfUtf8String(const std::string& algorithm, const std::string& text) {
    int64_t status = 0;
    return HashOfMemory(text.data(), static_cast<int64_t>(text.size()), algorithm, &status,
                        kFormatHex);
}

int64_t HashInit(const std::string& algorithm, int64_t* error) {
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return 0;
    }
    int64_t handle = 0;
    const int rc = cryptoc().ccHashInit(algorithm.c_str(), &handle);
    if (rc != 0) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(366),
               cryptoFailureText("cc_HashInit error code: ", rc));
        setError(error, rc);
        return 0;
    }
    return handle;
}

int HashUpdate(int64_t handle, const void* data, int64_t length) {
    if (!cryptoc().ccHashUpdate) return kSdkMissingDependency;
    const int rc = cryptoc().ccHashUpdate(handle, data, length);
    if (rc != 0)
        KV_LOG(kLogCrit, kCryptoSource, logTag(379),
               cryptoFailureText("cc_HashUpdate error code: ", rc));
    return rc;
}

std::string HashFinish(int64_t handle, int64_t* error, int format) {
    if (!cryptoc().ccHashFinish) {
        setError(error, kSdkMissingDependency);
        return "";
    }
    std::string text;
    const int rc = negotiateText(
        __func__, "cc_HashFinish", 392, 401,
        [&](char* out, int64_t* len) { return cryptoc().ccHashFinish(handle, format, out, len); },
        text);
    setError(error, rc);
    return rc == 0 ? text : "";
}

int ccGenerateRandom(int64_t count, int format, std::string* block) {
    if (const int rc = ensureCryptoLoaded()) return rc;
    if (count < 0 || count > 2048) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(244),
               "Unsupported length: '" + std::to_string(count) + "'");
        return kSdkInvalidParameter;
    }
    std::string text;
    const int rc = negotiateText(
        __func__, "cc_GenerateRandom", 250, 263,
        [&](char* out, int64_t* len) {
            return cryptoc().ccGenerateRandom(count, format, out, len);
        },
        text);
    if (rc == 0 && block) *block = std::move(text);
    return rc;
}

std::string GenerateRandomHEX(int64_t bits, int64_t* error) {
    if (const int rc = ensureCryptoLoaded()) {
        setError(error, rc);
        return "";
    }
    if (bits == 0) {
        setError(error, kSdkOk);
        return "";
    }
    if (bits % 8 != 0) {
        KV_LOG(kLogCrit, kCryptoSource, logTag(286),
               "Unsupported bitlength must be divisible by 8: '" + std::to_string(bits) + "'");
        setError(error, kSdkInvalidParameter);
        return "";
    }
    std::string block;
    const int rc = ccGenerateRandom(bits / 8, kFormatHex, &block);
    setError(error, rc);
    return rc == 0 ? block : "";
}

}  // namespace kv
