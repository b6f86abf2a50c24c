// libcryptoc's digests, incremental hash handles, file digests, random bytes and codecs.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "crypto/golden_vectors.h"
#include "support/temp_dir.h"

namespace {

using cctest::lib;
using cctest::negotiate;
using cctest::Outcome;

const std::string kAbcSha256 = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

// The lambda leaves buffer and length open, so the same call can ask for the size and then fetch
// the text. Format 20 gives the same text as CC_FORMAT_HEX, which lets results be compared with
// fileHash.
Outcome memoryHash(const std::string& bytes, const char* alg = "sha-256", int format = 20) {
    return negotiate([&](char* out, int64_t* len) {
        return lib().ccMemoryHash(bytes.data(), static_cast<int64_t>(bytes.size()), alg, format,
                                  out, len);
    });
}

// A successful finish uses the handle up, so call this once for each hash; a second call returns
// CC_ERR_INVALID.
Outcome finish(int64_t handle, int format = CC_FORMAT_HEX) {
    return negotiate(
        [&](char* out, int64_t* len) { return lib().ccHashFinish(handle, format, out, len); });
}

TEST(CryptocDigest, IncrementalHashEqualsOneCallAndSizeQueryDoesNotEndIt) {
    int64_t handle = 0;
    // The algorithm name is given in upper case here and in lower case elsewhere; both are
    // accepted.
    ASSERT_EQ(lib().ccHashInit("SHA-256", &handle), 0);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(lib().ccHashUpdate(handle, "a", 1), 0);
    ASSERT_EQ(lib().ccHashUpdate(handle, "", 0), 0);
    // A null pointer is accepted as long as the length is 0. Neither empty update may change the
    // digest checked below.
    ASSERT_EQ(lib().ccHashUpdate(handle, nullptr, 0), 0);
    // Asking for the size twice leaves the hash running.
    int64_t len = 0;
    ASSERT_EQ(lib().ccHashFinish(handle, CC_FORMAT_HEX, nullptr, &len), CC_ERR_SIZE);
    ASSERT_EQ(lib().ccHashFinish(handle, CC_FORMAT_HEX, nullptr, &len), CC_ERR_SIZE);
    // So does a buffer that is too small.
    char tiny[8];
    len = sizeof tiny;
    ASSERT_EQ(lib().ccHashFinish(handle, CC_FORMAT_HEX, tiny, &len), CC_ERR_SIZE);
    // The length comes back as the size needed: 32 digest bytes make 64 digits, plus one for the
    // terminator.
    EXPECT_EQ(len, 65);
    // Updating after three refused finishes shows that none of them closed the digest; had one
    // done so, the result could not be that of "abc".
    ASSERT_EQ(lib().ccHashUpdate(handle, "bc", 2), 0);
    Outcome digest = finish(handle);
    ASSERT_EQ(digest.rc, 0) << digest.error;
    EXPECT_EQ(digest.text, kAbcSha256);

    // The handle is gone afterwards, and is never handed out again.
    EXPECT_EQ(lib().ccHashUpdate(handle, "x", 1), CC_ERR_INVALID);
    // The text is read straight after the failing call, before another library call can replace
    // it.
    EXPECT_NE(std::string(lib().ccGetError()).find("unknown or finished"), std::string::npos);
    EXPECT_EQ(finish(handle).rc, CC_ERR_INVALID);
    int64_t next = 0;
    ASSERT_EQ(lib().ccHashInit("sha-1", &next), 0);
    // Were the number reused, a caller holding the old handle would feed a stranger's hash.
    // Nothing is fed to this one, so the value below is SHA-1 of zero bytes.
    EXPECT_NE(next, handle);
    EXPECT_EQ(finish(next).text, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(CryptocDigest, HandleMisuseIsRefused) {
    // A start value other than 0 shows that a failed init clears the handle, so that callers
    // cannot go on with a leftover number.
    int64_t handle = 77;
    EXPECT_EQ(lib().ccHashInit("md5", &handle), CC_ERR_UNSUPPORTED);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(lib().ccHashInit("sha-256", nullptr), CC_ERR_INVALID);
    EXPECT_EQ(lib().ccHashUpdate(0, "x", 1), CC_ERR_INVALID);
    EXPECT_EQ(lib().ccHashUpdate(-5, "x", 1), CC_ERR_INVALID);

    ASSERT_EQ(lib().ccHashInit("sha-256", &handle), 0);
    // Null is refused here because the length claims four bytes.
    EXPECT_EQ(lib().ccHashUpdate(handle, nullptr, 4), CC_ERR_INVALID);
    EXPECT_EQ(lib().ccHashUpdate(handle, "x", -1), CC_ERR_INVALID);
    // An unknown format ends the hash too: the handle is released on every failure.
    int64_t len = 0;
    EXPECT_EQ(lib().ccHashFinish(handle, 7, nullptr, &len), CC_ERR_INVALID);
    EXPECT_EQ(lib().ccHashUpdate(handle, "x", 1), CC_ERR_INVALID);
}

TEST(CryptocDigest, HandlesOnManyThreadsStaySeparate) {
    // The vector has its full size before the first thread starts. Each thread writes its own
    // element, so no lock is needed, but growing the vector meanwhile would break the references.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // The index is captured by value, because the loop changes t while the threads run.
        threads.emplace_back([&results, t] {
            int64_t handle = 0;
            // A failed init leaves the slot empty, which then fails the comparison on the main
            // thread.
            if (lib().ccHashInit("sha-256", &handle) != 0) return;
            // Thread 0 passes length 0 and must end with the digest of no bytes, while the others
            // hash 6000 bytes each. State leaking between handles would change one of the results.
            for (int i = 0; i < 2000; ++i) lib().ccHashUpdate(handle, "abc", t == 0 ? 0 : 3);
            results[t] = finish(handle).text;
        });
    }
    // Joining comes first, as reading the results earlier would race with the writers.
    for (auto& th : threads) th.join();
    EXPECT_EQ(results[0], memoryHash("").text);
    std::string repeated;
    for (int i = 0; i < 2000; ++i) repeated += "abc";
    for (size_t t = 1; t < results.size(); ++t) EXPECT_EQ(results[t], memoryHash(repeated).text);
}

Outcome fileHash(const std::string& path, const char* alg = "sha-256") {
    return negotiate([&](char* out, int64_t* len) {
        return lib().ccFileHash(path.c_str(), alg, CC_FORMAT_HEX, out, len);
    });
}

TEST(CryptocDigest, FileDigestStreamsAndRefusesWhatIsNoFile) {
    kvtest::TempDir dir;
    // The size, 5242883 bytes, is odd, so reading in blocks of an even size ends with a short
    // block.
    std::string big(5 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
    kvtest::writeFile(dir.file("big"), big);
    kvtest::writeFile(dir.file("empty"), "");
    EXPECT_EQ(fileHash(dir.file("big")).text, memoryHash(big).text);
    EXPECT_EQ(fileHash(dir.file("big"), "sha-1").text, memoryHash(big, "sha-1").text);
    EXPECT_EQ(fileHash(dir.file("empty")).text, memoryHash("").text);

    // A missing file fails already in the size query, with 69 and the path in the text.
    int64_t len = 0;
    EXPECT_EQ(lib().ccFileHash(dir.file("missing").c_str(), "sha-256", 20, nullptr, &len),
              CC_ERR_OPEN);
    EXPECT_NE(std::string(lib().ccGetError()).find(dir.file("missing")), std::string::npos);
    // On Linux a folder can be opened for reading and fails only when read, yet it has to be
    // reported as an open failure like the missing file.
    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_EQ(lib().ccFileHash(dir.file("folder").c_str(), "sha-256", 20, nullptr, &len),
              CC_ERR_OPEN);
    // The file exists, so the refusal is about the algorithm, and it comes already with the size
    // query.
    EXPECT_EQ(lib().ccFileHash(dir.file("big").c_str(), "sha-512", 20, nullptr, &len),
              CC_ERR_UNSUPPORTED);
    EXPECT_EQ(lib().ccFileHash("", "sha-256", 20, nullptr, &len), CC_ERR_INVALID);
}

TEST(CryptocDigest, OneCallDigestRefusals) {
    int64_t len = 0;
    EXPECT_EQ(lib().ccStringHash("abc", "sha-384", 20, nullptr, &len), CC_ERR_UNSUPPORTED);
    EXPECT_NE(std::string(lib().ccGetError()).find("sha-384"), std::string::npos);
    // A missing algorithm counts as an unknown one, whereas a missing text, below, is an invalid
    // argument.
    EXPECT_EQ(lib().ccStringHash("abc", nullptr, 20, nullptr, &len), CC_ERR_UNSUPPORTED);
    EXPECT_EQ(lib().ccStringHash("abc", "sha-256", 19, nullptr, &len), CC_ERR_INVALID);
    EXPECT_EQ(lib().ccStringHash(nullptr, "sha-256", 20, nullptr, &len), CC_ERR_INVALID);
    EXPECT_EQ(lib().ccMemoryHash(nullptr, 3, "sha-256", 20, nullptr, &len), CC_ERR_INVALID);
    EXPECT_EQ(lib().ccStringHash("abc", "sha-256", 20, nullptr, nullptr), CC_ERR_INVALID);
}

// The count is in bytes, unlike the bits that GenerateRandomHEX takes.
Outcome random(int64_t count, int format = CC_FORMAT_HEX) {
    return negotiate(
        [&](char* out, int64_t* len) { return lib().ccGenerateRandom(count, format, out, len); });
}

TEST(CryptocRandom, CountsAndForms) {
    EXPECT_EQ(random(-1).rc, CC_ERR_INVALID);
    EXPECT_EQ(random(2049).rc, CC_ERR_INVALID);
    // 2048 is the largest count accepted, and the refusal names the count that was asked for.
    EXPECT_NE(random(2049).error.find("2049"), std::string::npos);
    Outcome none = random(0);
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(none.text, "");
    Outcome most = random(2048);
    ASSERT_EQ(most.rc, 0);
    EXPECT_EQ(most.text.size(), 4096u);
    EXPECT_EQ(most.text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // 32 bytes are 256 bits at 5 bits a character: 51 characters hold 255, so a 52nd is needed.
    EXPECT_EQ(random(32, CC_FORMAT_25519).text.size(), 52u);
    std::set<std::string> seen;
    // With 128 random bits a value, a repeat among 50 is practically impossible, so a smaller set
    // means a broken generator.
    for (int i = 0; i < 50; ++i) seen.insert(random(16).text);
    EXPECT_EQ(seen.size(), 50u);
}

TEST(CryptocCodec, MalformedTextsAreRefused) {
    struct Case {
        const char* text;
        int format;
    };
    // A z-base-32 character holds 5 bits. One byte takes 2 characters and two bytes take 4, which
    // rules out lengths 1 and 3. "yb" is 00000 00001: eight bits of data, then the spare bits 01,
    // which have to be zero so that each byte string has one spelling.
    const Case bad[] = {
        {"ABC", CC_FORMAT_HEX},    // odd digit count
        {"0G", CC_FORMAT_HEX},     // not a digit
        {"0 ", CC_FORMAT_HEX},     // blank
        {"y", CC_FORMAT_25519},    // no byte count has 1 character
        {"yyy", CC_FORMAT_25519},  // nor 3
        {"yb", CC_FORMAT_25519},   // unused trailing bits set
        {"y0", CC_FORMAT_25519},   // 0 is not in the alphabet
        {"yl", CC_FORMAT_25519},   // nor l
    };
    for (const auto& c : bad) {
        int64_t len = 0;
        // The size query already checks the whole text, so a caller learns of bad input before
        // allocating a buffer.
        EXPECT_EQ(lib().ccDecodeBytes(c.text, c.format, nullptr, &len), CC_ERR_INVALID) << c.text;
    }
    int64_t len = 0;
    EXPECT_EQ(lib().ccDecodeBytes("ab", 30, nullptr, &len), CC_ERR_INVALID);
    // Upper-case z-base-32 and lower-case hex are read.
    unsigned char byte = 0;
    len = 1;
    // 9 is 11111 and H is 11100, so the first eight bits are FF and the two spare bits are zero.
    ASSERT_EQ(lib().ccDecodeBytes("9H", CC_FORMAT_25519, &byte, &len), 0);
    EXPECT_EQ(byte, 0xFF);
    ASSERT_EQ(lib().ccDecodeBytes("ab", CC_FORMAT_HEX, &byte, &len), 0);
    EXPECT_EQ(byte, 0xAB);
}

}  // namespace
