// Modular exponentiation for the key agreement: base^exponent mod modulus over hex texts that
// end in "h". The result has exactly as many digits as the modulus (leading zeros kept), so
// that both sides of an agreement hash the same text.
#include <openssl/bn.h>

#include <memory>

#include "common.h"

namespace cc {

namespace {

constexpr size_t kMaxDigits = 4096;  // 16384-bit numbers
const char* const kFunction = "ccGetRemainderFromGEM";

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bignum = std::unique_ptr<BIGNUM, BnFree>;

std::string named(std::string_view what) {
    return std::string(kFunction) + ": " + std::string(what);
}

// "<hex digits>h": at least one digit, either letter case, the "h" mandatory.
int parseNumber(const char* text, const char* role, Bignum& number) {
    std::string_view s = textOf(text);
    if (s.size() < 2 || (s.back() != 'h' && s.back() != 'H')) {
        return fail(CC_ERR_INVALID, named(std::string(role) + " must be hexadecimal digits "
                                                              "followed by \"h\""));
    }
    s.remove_suffix(1);
    if (s.size() > kMaxDigits) {
        return fail(CC_ERR_INVALID, named(std::string(role) + " has more than 4096 digits"));
    }
    for (char c : s) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return fail(CC_ERR_INVALID, named(std::string(role) + " must be hexadecimal digits "
                                                                  "followed by \"h\""));
        }
    }
    SecureText digits{std::string(s)};
    BIGNUM* raw = nullptr;
    if (BN_hex2bn(&raw, digits.str().c_str()) == 0) {
        return fail(CC_ERR_INTERNAL, named("number conversion failed: " + takeOpensslError()));
    }
    number.reset(raw);
    return CC_OK;
}

// The result as upper-case hex with the modulus's digit count, followed by "h".
std::string remainderText(const BIGNUM* result, const BIGNUM* modulus) {
    const int bytes = BN_num_bytes(modulus);
    const size_t digits = (static_cast<size_t>(BN_num_bits(modulus)) + 3) / 4;
    SecureBytes padded(static_cast<size_t>(bytes));
    BN_bn2binpad(result, padded.data(), bytes);
    SecureText hex(hexEncode(padded.data(), padded.size()));
    return hex.str().substr(hex.str().size() - digits) + "h";
}

int remainder(const char* base, const char* exponent, const char* modulus, char* out,
              int64_t* len) {
    if (len == nullptr) return fail(CC_ERR_INVALID, named("len is NULL"));
    Bignum b, e, m;
    if (int rc = parseNumber(base, "the base", b)) return rc;
    if (int rc = parseNumber(exponent, "the exponent", e)) return rc;
    if (int rc = parseNumber(modulus, "the modulus", m)) return rc;
    if (BN_is_zero(m.get())) return fail(CC_ERR_INVALID, named("the modulus must not be 0"));
    const int64_t needed = static_cast<int64_t>((BN_num_bits(m.get()) + 3) / 4) + 2;
    if (int rc = checkRoom(kFunction, needed, out, len)) return rc;

    // The exponent is a secret: with an odd modulus OpenSSL then takes its constant-time path.
    if (BN_is_odd(m.get())) BN_set_flags(e.get(), BN_FLG_CONSTTIME);
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
    Bignum r(BN_new());
    if (!ctx || !r || BN_mod_exp(r.get(), b.get(), e.get(), m.get(), ctx.get()) != 1) {
        return fail(CC_ERR_INTERNAL, named("exponentiation failed: " + takeOpensslError()));
    }
    SecureText text(remainderText(r.get(), m.get()));
    return deliverText(kFunction, text.str(), out, len);
}

}  // namespace

}  // namespace cc

extern "C" int ccGetRemainderFromGEM(const char* base, const char* exponent, const char* modulus,
                                     char* out, int64_t* len) {
    return cc::guarded("ccGetRemainderFromGEM",
                       [&] { return cc::remainder(base, exponent, modulus, out, len); });
}
