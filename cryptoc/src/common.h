// Shared pieces of libcryptoc: status codes, the per-thread error text, text codecs, the
// output-size negotiation and wiped byte buffers.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cryptoc.h"

namespace cc {

// A byte buffer that is wiped before its memory is given back.
class SecureBytes {
  public:
    SecureBytes() = default;
    explicit SecureBytes(size_t n) : bytes_(n) {}
    SecureBytes(const unsigned char* p, size_t n) : bytes_(p, p + n) {}
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    SecureBytes(SecureBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    ~SecureBytes() { wipe(); }

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void resize(size_t n);  // wipes what a shrink or a move of the storage leaves behind
    void append(const unsigned char* p, size_t n);
    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }

  private:
    void wipe() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    std::vector<unsigned char> bytes_;
};

// A text that is wiped before its memory is given back (hex forms of keys and plain texts).
class SecureText {
  public:
    SecureText() = default;
    explicit SecureText(std::string s) : text_(std::move(s)) {}
    SecureText(const SecureText&) = delete;
    SecureText& operator=(const SecureText&) = delete;
    ~SecureText() {
        if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    }
    std::string& str() { return text_; }
    const std::string& str() const { return text_; }

  private:
    std::string text_;
};

// --- the calling thread's error text -------------------------------------------------------

// Clears the calling thread's error text; every exported function but ccGetError starts here.
void clearError();
// Sets the error text (cut at 511 bytes) and returns `code`.
int fail(int code, std::string_view text);
const char* errorText();

// Runs `body` and turns an escaping exception into a status: nothing throws across the C ABI.
template <typename F>
int guarded(const char* function, F&& body) noexcept {
    clearError();
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(CC_ERR_INTERNAL, std::string(function) + ": out of memory");
    } catch (...) {
        return fail(CC_ERR_INTERNAL, std::string(function) + ": internal error");
    }
}

// The parts one after the other (messages that name paths and values).
std::string joined(std::initializer_list<std::string_view> parts);

// The text of OpenSSL's oldest queued error, and the queue cleared.
std::string takeOpensslError();

// --- text codecs ----------------------------------------------------------------------------

std::string hexEncode(const unsigned char* p, size_t n);  // upper case
// Hex digits of either case, an even count; false on anything else.
bool hexDecode(std::string_view text, SecureBytes& out);
std::string zbase32Encode(const unsigned char* p, size_t n);  // lower case
// z-base-32 of either case, in its canonical form (length and unused trailing bits zero).
bool zbase32Decode(std::string_view text, SecureBytes& out);
size_t zbase32Length(size_t bytes);

// Format 20 (hex) or 21 (z-base-32).
bool isKnownFormat(int format);
std::string encodeFormat(int format, const unsigned char* p, size_t n);
bool decodeFormat(int format, std::string_view text, SecureBytes& out);

// --- output-size negotiation --------------------------------------------------------------

// Text output: *len = text size + 1. out == nullptr or a too small *len gives 68 with *len set
// to the size needed; otherwise the text and its terminator are written and 0 returned.
int deliverText(const char* function, std::string_view text, char* out, int64_t* len);
// Byte output: the same with exactly n bytes and no terminator.
int deliverBytes(const char* function, const unsigned char* p, size_t n, void* out, int64_t* len);
// 68 with *len = `needed` when out is null or *len is below `needed`; 0 when the buffer fits.
int checkRoom(const char* function, int64_t needed, const void* out, int64_t* len);

// --- arguments ------------------------------------------------------------------------------

bool equalsNoCase(std::string_view a, std::string_view b);
inline std::string_view textOf(const char* p) {
    return p ? std::string_view(p) : std::string_view();
}

}  // namespace cc
