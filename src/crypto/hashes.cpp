#include "crypto/hashes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "crypto/cryptoc_loader.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/utf16.h"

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

// Units of UTF-16 converted and hashed at a time: at most 48 KiB of UTF-8, which stays in the
// processor's cache between the conversion and the digest.
constexpr size_t kPieceUnits = size_t{16} << 10;

// The longest text the crypto library digests in one call is 1 GiB; a UTF-16 text that may be
// longer as UTF-8 goes to it whole, which answers as it does for any text too long.
constexpr size_t kMostPiecedUnits = (size_t{1} << 30) / 3;

// The digest of `utf16` as UTF-8 into `out`, through one incremental hash: the crypto library's
// code, 0 on success. Should the crypto library fail on the way, the whole text goes to it in one
// call after all, so that the code and reason are those of the one-call digest.
int hashUtf16Pieces(std::u16string_view utf16, const char* algorithm, int format, char* out,
                    int64_t* len) {
    const auto whole = [&] {
        return cryptoc().ccStringHash(rt::utf16ToUtf8(utf16).c_str(), algorithm, format, out, len);
    };
    int64_t handle = 0;
    if (cryptoc().ccHashInit(algorithm, &handle) != 0) return whole();
    const std::unique_ptr<char[]> piece(new char[3 * kPieceUnits]);
    for (size_t i = 0; i < utf16.size();) {
        size_t end = std::min(utf16.size(), i + kPieceUnits);
        // A pair of surrogates is never cut: its first half waits for the next piece.
        if (end < utf16.size() && utf16[end - 1] >= 0xD800 && utf16[end - 1] <= 0xDBFF) --end;
        const size_t bytes = rt::utf16ToUtf8Into(utf16.substr(i, end - i), piece.get());
        if (cryptoc().ccHashUpdate(handle, piece.get(), static_cast<int64_t>(bytes)) != 0) {
            char unused[256];  // room for any digest in any format: the call ends the hash
            int64_t room = sizeof unused;
            cryptoc().ccHashFinish(handle, format, unused, &room);
            return whole();
        }
        i = end;
    }
    if (cryptoc().ccHashFinish(handle, format, out, len) != 0) return whole();
    return 0;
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

std::string HashOfUtf16String(const char16_t* text, const std::string& algorithm, int64_t* error,
                              int format) {
    const std::u16string_view utf16(text ? text : u"", text ? rt::utf16TextLength(text) : 0);
    if (utf16.size() > kMostPiecedUnits)
        return HashOfString(rt::utf16ToUtf8(utf16), algorithm, error, format);
    // Asked and answered under the one-call digest's name: the size query of an empty text fails
    // as that of any text would (unknown algorithm or format), and the digest of the pieces is
    // that of the whole text.
    return digest("HashOfString", "cc_StringHash", 428, 438, error, [&](char* out, int64_t* len) {
        if (!out) return cryptoc().ccStringHash("", algorithm.c_str(), format, nullptr, len);
        return hashUtf16Pieces(utf16, algorithm.c_str(), format, out, len);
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
