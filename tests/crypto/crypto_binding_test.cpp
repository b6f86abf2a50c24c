// The crypto wrappers over the real libcryptoc.so found beside the test program.
#include <gtest/gtest.h>

#include "crypto/cryptoc_loader.h"
#include "crypto/hashes.h"
#include "crypto/public_key.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/logger.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

// AES-256 takes a 32-byte key, which is 64 hex digits here. The IV below is one 16-byte AES block,
// so 32 digits.
const std::string kKey(64, 'A');
const std::string kIv = "000102030405060708090A0B0C0D0E0F";

TEST(CryptoBindingTest, LoadsTheLibraryBesideTheProgram) {
    ASSERT_EQ(ensureCryptoLoaded(), 0) << cryptoc().libraryPath;
    EXPECT_NE(cryptoc().libraryPath.find("/lib/libcryptoc.so"), std::string::npos);
}

TEST(CryptoBindingTest, DigestsMatchKnownAnswers) {
    // Starting at -1 makes a later 0 proof that the wrapper wrote the error itself.
    int64_t error = -1;
    EXPECT_EQ(HashOfString("", "sha-256", &error, 20),
              "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(HashOfString("abc", "sha-1", &error, 20), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // "ä€" is five UTF-8 bytes: C3 A4 E2 82 AC.
    const std::string bytes = "\xC3\xA4\xE2\x82\xAC";
    // This wrapper takes the algorithm first and has no error or format argument, so agreeing with
    // the explicit call shows that it yields the same upper-case hex form as format 20.
    EXPECT_EQ(HashOfUtf8String("sha-256", "\xC3\xA4\xE2\x82\xAC"),
              HashOfMemory(bytes.data(), 5, "sha-256", &error, 20));

    const int64_t handle = HashInit("sha-256", &error);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(HashUpdate(handle, "a", 1), 0);
    // The split into "a" and "bc" must not matter; the digest depends on the joined bytes alone.
    EXPECT_EQ(HashUpdate(handle, "bc", 2), 0);
    EXPECT_EQ(HashFinish(handle, &error, 20), HashOfString("abc", "sha-256", &error, 20));
}

TEST(CryptoBindingTest, FileDigestAndMissingFile) {
    TempDir dir;
    writeFile(dir.file("f"), "abc");
    int64_t error = -1;
    EXPECT_EQ(HashOfFile(dir.file("f"), "sha-1", &error, 20),
              "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(HashOfFile(dir.file("missing"), "sha-256", &error, 20), "");
    EXPECT_NE(error, 0);
}

TEST(CryptoBindingTest, RandomHexHasTheAskedLength) {
    int64_t error = -1;
    // The argument counts bits, not bytes or digits: 256 bits are 32 bytes and so 64 digits.
    // Below, 16384 bits give 2048 bytes and 4096 digits.
    const std::string a = GenerateRandomHEX(256, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, GenerateRandomHEX(256, &error));
    EXPECT_EQ(GenerateRandomHEX(16384, &error).size(), 4096u);
}

TEST(CryptoBindingTest, StringAndByteCipherTextsInterchange) {
    // The literal is split because a hex escape swallows the hex digits that follow it: without
    // the break, 9F and the letter e would be read as one number.
    const std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xF0\x9F\x98\x80 and more";
    // The first element has to name its pair type, since nothing can be deduced from bare braces;
    // the second is converted to that type.
    for (const auto& [alg, iv] :
         {std::pair<std::string, std::string>{"cbc-aes-256", kIv}, {"ecb-aes-256", ""}}) {
        int64_t error = -1;
        const std::string cipher = EncryptString(alg, text, kKey, &error, iv);
        ASSERT_EQ(error, 0) << alg;
        EXPECT_EQ(DecryptString(alg, cipher, kKey, &error, iv), text);
        // DecryptBytes returns the plain bytes as hex, which hexToUtf8 turns back into the text.
        // With key and IV fixed, both modes are deterministic, so the cipher texts can be compared
        // directly.
        EXPECT_EQ(hexToUtf8(DecryptBytes(alg, cipher, kKey, &error, iv)), text);
        EXPECT_EQ(EncryptBytes(alg, text, kKey, &error, iv), cipher) << "one form for both";
    }
    int64_t error = -1;
    EXPECT_EQ(EncryptString("cbc-aes-256", "", kKey, &error, kIv), "");
    EXPECT_EQ(error, 0);
}

TEST(CryptoBindingTest, WrongKeyBadHexAndUnknownCipherFailCleanly) {
    int64_t error = 0;
    const std::string cipher = EncryptString("cbc-aes-256", "secret text", kKey, &error, kIv);
    ASSERT_EQ(error, 0);
    const std::string otherKey(64, 'B');
    const std::string wrong = DecryptString("cbc-aes-256", cipher, otherKey, &error, kIv);
    // CBC with padding carries no check of the key: the noise from a wrong key can end in bytes
    // that pass as padding, roughly once in 256 keys. Either an error or a different text is
    // therefore accepted.
    EXPECT_TRUE(error != 0 || wrong != "secret text");
    DecryptString("cbc-aes-256", "XYZ", kKey, &error, kIv);
    EXPECT_NE(error, 0);
    EncryptString("cbc-aes-512", "x", kKey, &error, kIv);
    EXPECT_NE(error, 0);
    // "ABCD" is two bytes of key where the cipher needs 32.
    EncryptString("cbc-aes-256", "x", "ABCD", &error, kIv);
    EXPECT_NE(error, 0);
}

TEST(CryptoBindingTest, FileCipherRoundTripAndErrorText) {
    TempDir dir;
    std::string content(100000, '\0');
    // The cast keeps i * 7 modulo 256. As 7 is odd, each run of 256 bytes holds every byte value
    // once, zero included.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    writeFile(dir.file("plain"), content);
    int64_t error = -1;
    // The file functions return an error text, so an empty result is the good outcome; the failing
    // call below returns a reason.
    EXPECT_EQ(EncryptFile("cbc-aes-256", dir.file("plain"), kKey, dir.file("enc"), &error, kIv),
              "");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(DecryptFile("cbc-aes-256", dir.file("enc"), kKey, dir.file("dec"), &error, kIv), "");
    EXPECT_EQ(readFile(dir.file("dec")), content);
    const std::string text =
        EncryptFile("cbc-aes-256", dir.file("missing"), kKey, dir.file("x"), &error, kIv);
    EXPECT_NE(error, 0);
    EXPECT_FALSE(text.empty());
}

TEST(CryptoBindingTest, HexToUtf8Rules) {
    // A lone last digit is dropped: 41 gives "A" and the second 4 is ignored.
    EXPECT_EQ(hexToUtf8("414"), "A");
    EXPECT_EQ(hexToUtf8(""), "");
    EXPECT_EQ(hexToUtf8("6162"), "ab");
    EXPECT_EQ(hexToUtf8("c3a4"), "\xC3\xA4");
    // The text ends at the first zero byte, so the 41 42 after it are lost.
    EXPECT_EQ(hexToUtf8("41004142"), "A");
}

TEST(CryptoBindingTest, RemainderHasTheModulusDigitCount) {
    int64_t error = -1;
    EXPECT_EQ(GetRemainderFromGEM("2", "A", "B", &error), "1");  // 1024 mod 11
    EXPECT_EQ(error, 0);
    // 8 is padded to the four digits of FFFF. Callers that hash or compare the text depend on
    // these leading zeros.
    EXPECT_EQ(GetRemainderFromGEM("2", "3", "FFFF", &error), "0008");
    EXPECT_EQ(GetRemainderFromGEM("2", "3", "0", &error), "");
    EXPECT_NE(error, 0);
}

}  // namespace
}  // namespace kv
