/*
 * Checks how the loader chooses and binds the crypto library, and how the wrappers then call it,
 * by steering it to stub libraries. The loaded table, the candidate list and the log settings
 * outlive a single test, so the base fixture resets them on both sides. A test first sets its
 * candidates, then triggers loading through ensureCryptoLoaded or a wrapper, and last reads the
 * error code and the log. The derived fixture loads the complete stub, sets its replies in advance
 * and inspects the arguments it received.
 */
#include "crypto/cryptoc_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crypto/hashes.h"
#include "crypto/public_key.h"
#include "foundation/logger.h"
#include "platform/dynlib.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

const std::string kStubs = std::string(KV_BINARY_DIR) + "/lib/stubs/";

class CryptoLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The table may still be filled by earlier code in the same process, and a filled table
        // would keep the new candidates from being tried.
        resetCryptoTableForTesting();
        SetLogFilePath(dir.file("crypto.log"));
        SetLogLevel(5);
    }
    void TearDown() override {
        // Logging stops before the path is cleared, and both happen before the folder that holds
        // the log is removed along with the fixture.
        SetLogLevel(0);
        SetLogFilePath("");
        // A leftover override would reach later tests, such as the one that expects the default
        // candidates.
        setCryptoLibraryCandidatesForTesting({});
        resetCryptoTableForTesting();
    }
    std::string log() const { return kvtest::readFile(dir.file("crypto.log")); }
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa". The log is read afresh on each call.
    size_t count(const std::string& needle) const {
        size_t n = 0;
        const std::string text = log();
        for (auto pos = text.find(needle); pos != std::string::npos;
             pos = text.find(needle, pos + 1))
            ++n;
        return n;
    }
    kvtest::TempDir dir;
};

TEST_F(CryptoLoaderTest, UnloadableCandidateGives75AndIsRetriedEachCall) {
    const std::string missing = dir.file("nowhere/libcryptoc.so");
    setCryptoLibraryCandidatesForTesting({missing, dir.file("also-missing.so")});
    int64_t error = 0;
    EXPECT_EQ(HashOfString("x", "sha-256", &error, 20), "");
    EXPECT_EQ(error, 75);
    // A second wrapper call makes a second attempt, which is why the message below is expected
    // twice.
    EXPECT_EQ(GenerateRandomHEX(256, &error), "");
    EXPECT_EQ(error, 75);
    // The last candidate is handed to the loader even though it does not exist as a file.
    EXPECT_EQ(count("InitCryptoDLL(cryptoc:208): Cant use " + dir.file("also-missing.so") +
                    ". Please download the latest program version and re-install."),
              2u);
}

TEST_F(CryptoLoaderTest, FolderAtFirstPlaceIsPassedOverButBrokenFileIsNot) {
    const std::string folder = dir.file("libcryptoc.so");
    // The folder bears the library's name but is no file, so the search moves on to the stub.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    setCryptoLibraryCandidatesForTesting({folder, kStubs + "libcryptoc_stub_full.so"});
    EXPECT_EQ(ensureCryptoLoaded(), 0);
    EXPECT_EQ(cryptoc().libraryPath, kStubs + "libcryptoc_stub_full.so");

    // Without this reset the stub loaded above would stay in use and the junk file would never be
    // looked at.
    resetCryptoTableForTesting();
    const std::string junk = dir.file("junk.so");
    kvtest::writeFile(junk, "not a library");
    setCryptoLibraryCandidatesForTesting({junk, kStubs + "libcryptoc_stub_full.so"});
    // An existing file settles the choice even if it cannot be loaded; the working stub behind it
    // is not tried. A damaged installation is thus reported and not hidden by another copy.
    EXPECT_EQ(ensureCryptoLoaded(), 75);
    EXPECT_EQ(count("Cant use " + junk + "."), 1u);
}

TEST_F(CryptoLoaderTest, CandidatesAreTheLoadersOwnFolderThenBesideTheProgramThenTheBareName) {
    // Here the loader is linked into the test program, so its own folder is the program's.
    const std::string programFolder = rt::executableFolder();
    // The last entry has no slash, so the system's dynamic loader looks for it along its own
    // search path.
    EXPECT_EQ(cryptoLibraryCandidates(),
              (std::vector<std::string>{programFolder + "libcryptoc.so",
                                        programFolder + "../lib/libcryptoc.so", "libcryptoc.so"}));
}

TEST_F(CryptoLoaderTest, CutOffLibraryIsRefusedNotMapped) {
    const std::string whole = kvtest::readFile(kStubs + "libcryptoc_stub_full.so");
    ASSERT_GT(whole.size(), 4096u);
    const std::string cut = dir.file("libcryptoc.so");
    // The first 4096 bytes still contain a valid ELF header, but the segments it leads to lie past
    // the end of the file. Touching pages mapped there would kill the process with SIGBUS, so the
    // refusal has to come before mapping.
    kvtest::writeFile(cut, whole.substr(0, 4096));
    setCryptoLibraryCandidatesForTesting({cut, kStubs + "libcryptoc_stub_full.so"});
    int64_t error = 0;
    EXPECT_EQ(GenerateRandomHEX(256, &error), "");
    EXPECT_EQ(error, 75);
    EXPECT_EQ(count("Cant use " + cut + "."), 1u);
}

TEST_F(CryptoLoaderTest, LibraryWithoutNewKeyStaysOpenAndGives75) {
    setCryptoLibraryCandidatesForTesting({kStubs + "libcryptoc_stub_without_newkey.so", "x"});
    EXPECT_EQ(ensureCryptoLoaded(), 75);
    // The second call gives the same code but adds no log line, unlike a library that could not be
    // opened, where each call logs again.
    EXPECT_EQ(ensureCryptoLoaded(), 75);
    EXPECT_EQ(count("InitCryptoDLL(cryptoc:201): Cant find Generate25519Key. Please update your "
                    "cryptoc package to version 6.1.0 or higher."),
              1u);
}

TEST_F(CryptoLoaderTest, LibraryWithoutRsaDecryptGives75Silently) {
    setCryptoLibraryCandidatesForTesting({kStubs + "libcryptoc_stub_without_rsadecrypt.so", "x"});
    EXPECT_EQ(ensureCryptoLoaded(), 75);
    EXPECT_EQ(log(), "");
}

class CryptoConventionTest : public CryptoLoaderTest {
  protected:
    void SetUp() override {
        // The base set-up has to run first: it clears the table, and loading before that would be
        // undone.
        CryptoLoaderTest::SetUp();
        setCryptoLibraryCandidatesForTesting({kStubs + "libcryptoc_stub_full.so", "x"});
        ASSERT_EQ(ensureCryptoLoaded(), 0);
        // Looking the functions up through the loaded table's own handle makes sure that they
        // control the same library instance the wrappers call.
        script =
            reinterpret_cast<void (*)(int64_t, int)>(dlsym(cryptoc().libraryHandle, "stubScript"));
        lastCall =
            reinterpret_cast<const char* (*)()>(dlsym(cryptoc().libraryHandle, "stubLastCall"));
        setErrorText = reinterpret_cast<void (*)(const char*)>(
            dlsym(cryptoc().libraryHandle, "stubSetErrorText"));
        ASSERT_TRUE(script && lastCall && setErrorText);
        // Starts each test from ordinary replies, since the stub may stay loaded with the previous
        // test's script. The first number sets the size announced, where -1 leaves it to the stub;
        // the second is the return code of the second call.
        script(-1, 0);
    }
    void (*script)(int64_t, int) = nullptr;
    const char* (*lastCall)() = nullptr;
    void (*setErrorText)(const char*) = nullptr;
};

TEST_F(CryptoConventionTest, RemainderAppendsAndStripsTheMarker) {
    int64_t error = -1;
    // The stub's fixed answer is "9", not the true remainder 1, so the test is about the texts
    // passed and returned and not the arithmetic.
    EXPECT_EQ(GetRemainderFromGEM("2", "A", "B", &error), "9");
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(lastCall(), "GEM 2h Ah Bh");
}

TEST_F(CryptoConventionTest, ZeroLengthSizeQueryIsAFailure) {
    script(0, 0);
    int64_t error = 0;
    setErrorText("  padded reason  ");
    const std::string result = RSAEncrypt("AB", "KEY", &error);
    // On failure RSAEncrypt returns the library's error text, with the blanks at both ends
    // removed, so callers must look at error before using the result.
    EXPECT_EQ(result, "padded reason");
    EXPECT_NE(error, 0);
    EXPECT_EQ(count("RSAEncrypt(cryptoc:1028): cc_RSAEncrypt MessageHEX:"), 1u);
    EXPECT_EQ(count("RSAEncrypt(cryptoc:1030): cc_RSAEncrypt error code: "), 1u);
}

TEST_F(CryptoConventionTest, SecondCallFailureIsReportedWithItsCode) {
    // The size query goes well and the fetch fails with 80, which has to reach the caller
    // unchanged.
    script(-1, 80);
    int64_t error = 0;
    EXPECT_EQ(HashOfString("x", "sha-256", &error, 20), "");
    EXPECT_EQ(error, 80);
    EXPECT_EQ(count("HashOfString(cryptoc:438): cc_StringHash error code: "), 1u);
}

TEST_F(CryptoConventionTest, Curve25519BufferHoldsTheAnnouncedBytes) {
    // 101 is an arbitrary announced size, and the recorded call shows that the wrapper allocated
    // exactly that much.
    script(101, 0);
    int64_t error = 0;
    EXPECT_EQ(Curve25519Encrypt("m", "own", "peer", &error, 21), "BLOCK");
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(lastCall(), "25519Encrypt m own peer 21 buffer=101");
}

TEST_F(CryptoConventionTest, NewKeyGetsA130CharacterBuffer) {
    int64_t error = -1;
    EXPECT_EQ(Generate25519Key(&error, 21), "KEYPAIR");
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(lastCall(), "NewKey 130 21");
}

TEST_F(CryptoConventionTest, ErrorTextIsCappedAt512BytesAndTrimmed) {
    const std::string longText = " " + std::string(600, 'e');
    setErrorText(longText.c_str());
    // The cut comes before the trimming: 512 bytes keep the blank and 511 letters, and removing
    // the blank leaves 511. Trimming first would leave 512.
    EXPECT_EQ(cryptoLastErrorText(), std::string(511, 'e'));
}

TEST_F(CryptoConventionTest, RandomCountsOutsideTheRangeAreRefused) {
    int64_t error = 0;
    EXPECT_EQ(GenerateRandomHEX(12, &error), "");
    EXPECT_EQ(error, 77);
    EXPECT_EQ(
        count("GenerateRandomHEX(cryptoc:286): Unsupported bitlength must be divisible by 8: '12'"),
        1u);
    // 16392 is divisible by 8 and passes the first check, but makes 2049 bytes, one more than the
    // limit. Hence the log names bytes here and bits above.
    EXPECT_EQ(GenerateRandomHEX(16392, &error), "");
    EXPECT_EQ(error, 77);
    EXPECT_EQ(count("ccGenerateRandom(cryptoc:244): Unsupported length: '2049'"), 1u);
    EXPECT_EQ(GenerateRandomHEX(0, &error), "");
    EXPECT_EQ(error, 0);
}

}  // namespace
}  // namespace kv
