// The text exports when their in-place cipher fails part-way, which only a test build can make
// happen (OpenSSL failing between the blocks): the export fails with 99 and never hands out a
// cipher text made of the half-enciphered block. The exports are linked into this program with
// the library's internals, so that the test can arm the failure points of the test build.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "foundation/fault_injection.h"
#include "kessvo.h"
#include "platform/utf16.h"
#include "support/international_texts.h"

namespace {

constexpr int64_t kInternalError = 99;
const std::string kKey = "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF";
const std::string kIv = "F0E1D2C3B4A5968778695A4B3C2D1E0F";

class CipherFaults : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { kessvoSetSingleByteEncoded(GetParam() ? 1 : 0); }
    void TearDown() override {
        kv::disarmFaultForTesting();
        kessvoSetSingleByteEncoded(0);
    }

    // A text argument in the current encoding; it lives as long as the test.
    const kessvo_char* T(const std::string& utf8) {
        if (GetParam()) {
            bytes_.push_back(utf8);
            return reinterpret_cast<const kessvo_char*>(bytes_.back().c_str());
        }
        units_.push_back(rt::utf8ToUtf16(utf8));
        return units_.back().c_str();
    }
    std::string R(const kessvo_char* result) const {
        if (GetParam()) return reinterpret_cast<const char*>(result);
        return rt::utf16ToUtf8(std::u16string_view(result));
    }

    std::string encrypt(const std::string& algorithm, const std::string& plain) {
        return R(cryptoEncrypt(T(algorithm), T(plain), T(kKey), T(kIv)));
    }

  private:
    std::deque<std::string> bytes_;
    std::deque<std::u16string> units_;
};

TEST_P(CipherFaults, EncryptionThatFailsPartWayFailsTheCall) {
    for (const kvtest::InternationalText& row : kvtest::internationalTexts()) {
        SCOPED_TRACE(row.name);
        // The crypto library's road (the name in capitals) gives the text's own cipher text.
        const std::string expected = encrypt("CBC-AES-256", row.sent);
        ASSERT_EQ(kessvoLastError(), 0);
        ASSERT_FALSE(expected.empty());

        kv::armFaultForTesting(0, kv::InjectedFault::kFailure);
        const std::string failed = encrypt("cbc-aes-256", row.sent);
        const int64_t code = kessvoLastError();
        ASSERT_TRUE(kv::disarmFaultForTesting()) << "the cipher did not pass its failure point";
        EXPECT_EQ(code, kInternalError);
        EXPECT_EQ(failed, "") << "a cipher text of the half-enciphered block was handed out";

        // Nothing is left behind: the next call enciphers the text, which deciphers again.
        const std::string again = encrypt("cbc-aes-256", row.sent);
        EXPECT_EQ(kessvoLastError(), 0);
        EXPECT_EQ(again, expected);
        EXPECT_EQ(R(cryptoDecrypt(T("cbc-aes-256"), T(again), T(kKey), T(kIv))), row.shown);
        EXPECT_EQ(kessvoLastError(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(BothEncodings, CipherFaults, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Utf8" : "Utf16"; });

}  // namespace
