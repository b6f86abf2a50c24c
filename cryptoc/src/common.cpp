/*
 * Implements a byte buffer that clears its old contents when it shrinks or moves, a per-thread
 * error text, the hex and z-base-32 codecs, and the size negotiation for output buffers. Text
 * input runs through decodeFormat into a SecureBytes; results run through encodeFormat and then
 * deliverText or deliverBytes, which copy only after checkRoom has accepted the caller's buffer.
 * The decoders report bad input by returning false and leave the output untouched, so the caller
 * has to set the error text through fail.
 */
#include "common.h"

#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace cc {

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    // Without this test a self-assignment would wipe the very bytes it is meant to keep.
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

// Shrinking cleanses the cut-off tail first, because the vector keeps that memory without clearing
// it. Growing goes through a second vector, since the vector's own reallocation would free the old
// block with its bytes still in it; the added bytes are zero.
void SecureBytes::resize(size_t n) {
    if (n <= bytes_.size()) {
        OPENSSL_cleanse(bytes_.data() + n, bytes_.size() - n);
        bytes_.resize(n);
        return;
    }
    std::vector<unsigned char> bigger(n);
    std::copy(bytes_.begin(), bytes_.end(), bigger.begin());
    wipe();
    bytes_.swap(bigger);
}

// `p` must not point into this buffer: when it grows, the old block is gone before `p` is read.
void SecureBytes::append(const unsigned char* p, size_t n) {
    size_t old = bytes_.size();
    if (old + n > bytes_.capacity()) {
        std::vector<unsigned char> bigger;
        // At least doubling keeps many small appends cheap: 100 bytes plus 10 reserve 200, not
        // 110.
        bigger.reserve(std::max(old + n, 2 * old));
        bigger.assign(bytes_.begin(), bytes_.end());
        wipe();
        bytes_.swap(bigger);
    }
    // The capacity suffices by now, so this insert cannot reallocate and leave an uncleansed copy
    // behind.
    bytes_.insert(bytes_.end(), p, p + n);
}

// --- error text -----------------------------------------------------------------------------

namespace {
constexpr size_t kErrorCapacity = 512;
// Zero-initialized in each thread, so errorText gives "" before the first failure.
thread_local char tlsError[kErrorCapacity];
}  // namespace

void clearError() {
    tlsError[0] = '\0';
}

// Keeps at most 511 bytes of the text and hands `code` back, so that a caller can write `return
// fail(...)`.
int fail(int code, std::string_view text) {
    size_t n = std::min(text.size(), kErrorCapacity - 1);
    std::memcpy(tlsError, text.data(), n);
    tlsError[n] = '\0';
    return code;
}

const char* errorText() {
    return tlsError;
}

std::string joined(std::initializer_list<std::string_view> parts) {
    size_t n = 0;
    for (auto part : parts) n += part.size();
    std::string text;
    text.reserve(n);
    for (auto part : parts) text.append(part);
    return text;
}

std::string takeOpensslError() {
    unsigned long e = ERR_get_error();
    // ERR_get_error took the oldest entry; the rest are dropped so that a later failure does not
    // report them as its own.
    ERR_clear_error();
    if (e == 0) return "no detail from OpenSSL";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// --- codecs ---------------------------------------------------------------------------------

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kZbase32[] = "ybndrfg8ejkmcpqxot1uwisza345h769";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int zbase32Value(char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // strchr also finds the terminator, so a zero character would otherwise count as value 32.
    const char* hit = c ? std::strchr(kZbase32, c) : nullptr;
    return hit ? static_cast<int>(hit - kZbase32) : -1;
}
}  // namespace

std::string hexEncode(const unsigned char* p, size_t n) {
    std::string s(2 * n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = kHexDigits[p[i] >> 4];
        s[2 * i + 1] = kHexDigits[p[i] & 0x0F];
    }
    return s;
}

bool hexDecode(std::string_view text, SecureBytes& out) {
    if (text.size() % 2 != 0) return false;
    // A table instead of three comparisons a digit: cipher texts of texts run to hundreds of MB.
    static const auto table = [] {
        std::array<signed char, 256> values{};
        for (int c = 0; c < 256; ++c) values[c] = static_cast<signed char>(hexValue(char(c)));
        return values;
    }();
    SecureBytes bytes(text.size() / 2);
    unsigned char* to = bytes.data();
    // Read as unsigned, so bytes from 0x80 up index the table's upper half instead of going
    // negative.
    const auto* from = reinterpret_cast<const unsigned char*>(text.data());
    int bad = 0;
    for (size_t i = 0, n = bytes.size(); i < n; ++i) {
        const int hi = table[from[2 * i]], lo = table[from[2 * i + 1]];
        bad |= hi | lo;  // any -1 sets the sign bit
        to[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    if (bad < 0) return false;
    out = std::move(bytes);
    return true;
}

size_t zbase32Length(size_t bytes) {
    // Bits divided by 5, rounded up: 32 bytes are 256 bits and give 52 characters.
    return (bytes * 8 + 4) / 5;
}

std::string zbase32Encode(const unsigned char* p, size_t n) {
    std::string s;
    s.reserve(zbase32Length(n));
    // Old bits simply shift out at the top; at most 12 are pending at a time. A single byte 0xFF
    // gives value 31, then its last three bits padded with zeros, 28.
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i) {
        acc = (acc << 8) | p[i];
        bits += 8;
        while (bits >= 5) {
            s.push_back(kZbase32[(acc >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0) s.push_back(kZbase32[(acc << (5 - bits)) & 31]);
    return s;
}

bool zbase32Decode(std::string_view text, SecureBytes& out) {
    // Rounds down, and the check below rejects lengths that leave a surplus character: 52
    // characters give 32 bytes and pass, 3 give 1 byte, which needs only 2.
    size_t n = text.size() * 5 / 8;
    if (zbase32Length(n) != text.size()) return false;  // no byte count gives this length
    SecureBytes bytes(n);
    uint32_t acc = 0;
    int bits = 0;
    size_t k = 0;
    for (char c : text) {
        int v = zbase32Value(c);
        if (v < 0) return false;
        acc = (acc << 5) | static_cast<uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            bytes.data()[k++] = static_cast<unsigned char>(acc >> (bits - 8));
            bits -= 8;
        }
    }
    // Keeps the encoding unique: 52 characters carry 260 bits, and the 4 beyond 32 bytes could
    // otherwise vary unnoticed.
    if ((acc & ((1u << bits) - 1)) != 0) return false;  // unused trailing bits must be zero
    out = std::move(bytes);
    return true;
}

bool isKnownFormat(int format) {
    return format == CC_FORMAT_HEX || format == CC_FORMAT_25519;
}

// Anything but format 21 is treated as hex, here and in decodeFormat, so unknown formats must be
// turned away with isKnownFormat beforehand.
std::string encodeFormat(int format, const unsigned char* p, size_t n) {
    return format == CC_FORMAT_25519 ? zbase32Encode(p, n) : hexEncode(p, n);
}

bool decodeFormat(int format, std::string_view text, SecureBytes& out) {
    return format == CC_FORMAT_25519 ? zbase32Decode(text, out) : hexDecode(text, out);
}

// --- negotiation ----------------------------------------------------------------------------

int checkRoom(const char* function, int64_t needed, const void* out, int64_t* len) {
    // A size query is no failure: it sets no error text and does not read *len, unlike the short
    // buffer below.
    if (out == nullptr) {
        *len = needed;
        return CC_ERR_SIZE;
    }
    if (*len < needed) {
        int64_t given = *len;
        *len = needed;
        return fail(CC_ERR_SIZE, std::string(function) + ": output buffer of " +
                                     std::to_string(given) + " bytes is too small, " +
                                     std::to_string(needed) + " needed");
    }
    return CC_OK;
}

int deliverText(const char* function, std::string_view text, char* out, int64_t* len) {
    if (len == nullptr) return fail(CC_ERR_INVALID, std::string(function) + ": len is NULL");
    // Counts the terminator, so 64 hex digits need 65 bytes.
    const int64_t needed = static_cast<int64_t>(text.size()) + 1;
    if (int rc = checkRoom(function, needed, out, len)) return rc;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    *len = needed;
    return CC_OK;
}

// Adds no terminator. An empty result still needs a non-null `out`; with NULL the answer is 68 and
// *len 0.
int deliverBytes(const char* function, const unsigned char* p, size_t n, void* out, int64_t* len) {
    if (len == nullptr) return fail(CC_ERR_INVALID, std::string(function) + ": len is NULL");
    const int64_t needed = static_cast<int64_t>(n);
    if (int rc = checkRoom(function, needed, out, len)) return rc;
    if (n > 0) std::memcpy(out, p, n);
    *len = needed;
    return CC_OK;
}

// Folds only ASCII letters, whatever the locale; all other bytes must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace cc
