// The in-process helpers for the bulk bytes of container parts, against the crypto library:
// pieces deciphered independently, in any order, join to what the crypto library decrypts, for
// AES in CBC and ECB and for Twofish; damaged padding, broken blocks and a wrong key are refused; a
// piece's fingerprint matches its bytes as that piece only, under its own key only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/cbc_stream.h"
#include "crypto/hashes.h"
#include "crypto/segment_fingerprints.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/base64_hex.h"

namespace kv {
namespace {

const std::string kKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
const std::string kIv = "0F0E0D0C0B0A09080706050403020100";
constexpr size_t kBlock = SegmentDecipher::kBlock;

std::string bytesOf(size_t size) {
    std::string bytes;
    for (size_t i = 0; bytes.size() < size; ++i)
        bytes += "Grüße, Привет, 你好, שלום 🙂 " + std::to_string(i);
    bytes.resize(size);
    return bytes;
}

// The crypto library's cipher text of `plain`.
std::string encrypted(const std::string& algorithm, const std::string& plain) {
    int64_t error = 0;
    std::string cipher;
    EXPECT_TRUE(hexDecode(EncryptBytes(algorithm, plain, kKey, &error, kIv), cipher));
    EXPECT_EQ(error, 0);
    return cipher;
}

// Deciphers `cipher` cut in pieces of `piece` bytes, the last piece first; 0 and the plain text,
// or the first failure.
int decipherInPieces(const SegmentDecipher& decipher, std::string cipher, size_t piece,
                     std::string* plain) {
    auto* bytes = reinterpret_cast<unsigned char*>(cipher.data());
    const std::string original = cipher;
    std::vector<std::string> plains;
    std::vector<size_t> starts;
    for (size_t at = 0; at < cipher.size() || starts.empty(); at += piece) starts.push_back(at);
    plains.resize(starts.size());
    for (size_t k = starts.size(); k-- > 0;) {
        const size_t at = starts[k];
        const size_t size = std::min(piece, cipher.size() - at);
        const bool last = k + 1 == starts.size();
        const auto* before =
            at == 0 ? nullptr
                    : reinterpret_cast<const unsigned char*>(original.data()) + at - kBlock;
        size_t kept = 0;
        if (const int rc = decipher.decipher(before, bytes + at, size, last, &kept)) return rc;
        EXPECT_EQ(kept, last ? kept : size);
        plains[k].assign(reinterpret_cast<const char*>(bytes + at), kept);
    }
    plain->clear();
    for (const std::string& p : plains) *plain += p;
    return 0;
}

TEST(SegmentCipherTest, PiecesInAnyOrderJoinToTheCryptoLibrarysPlainText) {
    for (const std::string algorithm : {"cbc-aes-256", "ecb-aes-256", "cbc-tf-256"}) {
        SegmentDecipher decipher;
        ASSERT_EQ(decipher.begin(algorithm, kKey, algorithm != "ecb-aes-256" ? kIv : ""), 0);
        for (const size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17},
                                  size_t{100}, size_t{4096 + 3}}) {
            const std::string plain = bytesOf(size);
            const std::string cipher = encrypted(algorithm, plain);
            for (const size_t piece : {size_t{16}, size_t{48}, size_t{4096}}) {
                SCOPED_TRACE(algorithm + " " + std::to_string(size) + " in " +
                             std::to_string(piece));
                std::string got;
                ASSERT_EQ(decipherInPieces(decipher, cipher, piece, &got), 0);
                EXPECT_EQ(got, plain);
            }
        }
    }
}

TEST(SegmentCipherTest, RefusesWhatDoesNotDecipher) {
    std::string got;
    for (const std::string algorithm : {"cbc-aes-256", "cbc-tf-256"}) {
        SCOPED_TRACE(algorithm);
        SegmentDecipher decipher;
        ASSERT_EQ(decipher.begin(algorithm, kKey, kIv), 0);
        const std::string cipher = encrypted(algorithm, bytesOf(40));  // 48 bytes
        ASSERT_EQ(decipherInPieces(decipher, cipher, 16, &got), 0);
        ASSERT_EQ(got, bytesOf(40));
        std::string damaged = cipher;
        damaged[31] = static_cast<char>(damaged[31] ^ 0x5A);  // the last byte: pad 8 becomes 82
        EXPECT_EQ(decipherInPieces(decipher, damaged, 16, &got), 77);
        EXPECT_EQ(decipherInPieces(decipher, cipher.substr(0, 47), 48, &got), 77);  // a cut block
        EXPECT_EQ(decipherInPieces(decipher, "", 16, &got), 77);                    // no bytes
        // Middle pieces must be whole blocks too.
        std::string middle = cipher;
        size_t kept = 0;
        EXPECT_EQ(decipher.decipher(nullptr, reinterpret_cast<unsigned char*>(middle.data()), 20,
                                    false, &kept),
                  77);
        SegmentDecipher wrongKey;
        ASSERT_EQ(wrongKey.begin(algorithm, std::string(64, '0'), kIv), 0);
        EXPECT_EQ(decipherInPieces(wrongKey, cipher, 16, &got), 77);
    }

    SegmentDecipher other;
    EXPECT_EQ(other.begin("ecb-tf-256", kKey, kIv), 80);
    EXPECT_EQ(other.begin("cbc-aes-256", "00", kIv), 77);
    EXPECT_EQ(other.begin("cbc-aes-256", kKey, std::string(32, 'X')), 77);
    EXPECT_EQ(other.begin("cbc-aes-256", kKey, ""), 77);
    EXPECT_EQ(other.begin("cbc-tf-256", kKey, ""), 77);
    EXPECT_EQ(decipherInPieces(other, encrypted("cbc-aes-256", "x"), 16, &got), 77);  // not begun
    EXPECT_EQ(other.begin("ecb-aes-256", kKey, ""), 0);  // ECB has no IV
}

TEST(SegmentCipherTest, AFingerprintMatchesItsBytesAsItsPieceUnderItsKeyOnly) {
    SegmentFingerprints marks;
    Fingerprint unused{};
    EXPECT_FALSE(marks.take("x", 1, 0, &unused));  // no key yet
    ASSERT_TRUE(marks.begin());
    for (const size_t size : {size_t{0}, size_t{3}, size_t{64}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        const std::string bytes = bytesOf(size);
        Fingerprint mark{};
        ASSERT_TRUE(marks.take(bytes.data(), bytes.size(), 7, &mark));
        EXPECT_TRUE(marks.matches(bytes.data(), bytes.size(), 7, mark));
        EXPECT_FALSE(marks.matches(bytes.data(), bytes.size(), 8, mark));  // another piece
        if (size > 0) {
            for (const size_t at : {size_t{0}, size / 2, size - 1}) {
                std::string changed = bytes;
                changed[at] = static_cast<char>(changed[at] ^ 0x01);
                EXPECT_FALSE(marks.matches(changed.data(), changed.size(), 7, mark)) << at;
            }
            EXPECT_FALSE(marks.matches(bytes.data(), bytes.size() - 1, 7, mark));  // cut short
        }
        SegmentFingerprints other;
        ASSERT_TRUE(other.begin());
        EXPECT_FALSE(other.matches(bytes.data(), bytes.size(), 7, mark));  // another key
    }
}

}  // namespace
}  // namespace kv
