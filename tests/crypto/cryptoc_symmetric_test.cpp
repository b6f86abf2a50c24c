// libcryptoc's AES and Twofish byte, string and file ciphers: refusals with clear codes, never a
// wrong plain text returned as success, the negotiation's edge cases, and the file cipher's safe
// writing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "crypto/golden_vectors.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

using cctest::lib;
using cctest::negotiate;
using cctest::Outcome;

// The 64 digits stand for 32 bytes, 00 to 1F. The tests build their wrong keys by replacing the
// first or last byte, so the new value must differ from 00 or 1F, or the key would be the right
// one.
const std::string kKey = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const std::string kIv = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";

// negotiate runs the lambda twice, with a null buffer and then with a real one, so both calls see
// the same arguments. Capturing by reference is enough because both runs end before negotiate
// returns.
Outcome encryptString(const std::string& alg, const std::string& text, const std::string& key,
                      const std::string& iv, int pad = 1) {
    return negotiate([&](char* out, int64_t* len) {
        return lib().ccEncryptString(alg.c_str(), text.c_str(), key.c_str(), out, len, pad,
                                     iv.c_str());
    });
}

Outcome decryptString(const std::string& alg, const std::string& cipher, const std::string& key,
                      const std::string& iv, int pad = 1) {
    return negotiate([&](char* out, int64_t* len) {
        return lib().ccDecryptString(alg.c_str(), cipher.c_str(), key.c_str(), out, len, pad,
                                     iv.c_str());
    });
}

// The cipher text goes in as hex digits, and the length passed counts those digits, not the bytes
// they stand for: one 16-byte block has length 32.
Outcome decryptBytes(const std::string& alg, const std::string& cipher, const std::string& key,
                     const std::string& iv, int pad = 1) {
    return negotiate([&](char* out, int64_t* len) {
        return lib().ccDecryptBytes(alg.c_str(), cipher.data(), static_cast<int64_t>(cipher.size()),
                                    key.c_str(), out, len, pad, CC_FORMAT_HEX, iv.c_str());
    });
}

// One row of the refusal table: the arguments to pass, the code that must come back and a piece of
// text the error must contain. The field what only labels a failed check.
struct Refusal {
    const char* what;
    std::string alg, key, iv;
    int pad;
    int code;
    const char* inError;
};

TEST(CryptocSymmetric, BadArgumentsAreRefusedWithTheirCode) {
    // Two digits fewer, 62 in place of 64, are one whole byte less, so the digit count is even and
    // only the length is wrong.
    const std::string shortKey = kKey.substr(2);
    // Replacing one digit keeps the length at 64, so the refusal can come only from the character
    // G.
    const std::string badKey = "G" + kKey.substr(1);
    const Refusal cases[] = {
        {"Twofish without IV", "cbc-tf-256", kKey, "", 1, CC_ERR_INVALID, "IV of cbc-tf-256"},
        {"unknown cipher", "cbc-aes-128", kKey, kIv, 1, CC_ERR_UNSUPPORTED, "unknown cipher"},
        {"empty cipher name", "", kKey, kIv, 1, CC_ERR_UNSUPPORTED, "unknown cipher"},
        {"short key", "cbc-aes-256", shortKey, kIv, 1, CC_ERR_INVALID, "64 hexadecimal"},
        {"key not hex", "cbc-aes-256", badKey, kIv, 1, CC_ERR_INVALID, "64 hexadecimal"},
        {"missing IV", "cbc-aes-256", kKey, "", 1, CC_ERR_INVALID, "IV"},
        {"short IV", "cbc-aes-256", kKey, kIv.substr(1), 1, CC_ERR_INVALID, "IV"},
        {"pad scheme 3", "cbc-aes-256", kKey, kIv, 3, CC_ERR_INVALID, "pad scheme"},
    };
    // Each row spoils one argument and leaves the others valid, which ties the expected code to
    // that argument. The error must also name the function that was called.
    for (const auto& c : cases) {
        Outcome o = encryptString(c.alg, "text", c.key, c.iv, c.pad);
        EXPECT_EQ(o.rc, c.code) << c.what;
        EXPECT_NE(o.error.find(c.inError), std::string::npos) << c.what << ": " << o.error;
        EXPECT_NE(o.error.find("ccEncryptString"), std::string::npos) << o.error;
    }
}

// The hyphenated name works in either case, but the short name AESECB is accepted only in
// capitals, as the last check shows.
TEST(CryptocSymmetric, NamesAreReadWithoutRegardToCaseAndEcbIgnoresAnIv) {
    Outcome a = encryptString("ecb-aes-256", "same", kKey, "");
    // This call differs from the first in two ways, the case of the name and the IV. An equal
    // cipher text shows that neither has an effect.
    Outcome b = encryptString("ECB-AES-256", "same", kKey, kIv);
    Outcome c = encryptString("AESECB", "same", kKey, "");
    ASSERT_EQ(a.rc, 0) << a.error;
    EXPECT_EQ(b.text, a.text);
    EXPECT_EQ(c.text, a.text);
    EXPECT_EQ(encryptString("aesecb", "same", kKey, "").rc, CC_ERR_UNSUPPORTED);
}

TEST(CryptocSymmetric, DamagedOrForeignCipherTextsNeverDecryptToSuccess) {
    Outcome good = encryptString("cbc-aes-256", "a secret of some length", kKey, kIv);
    ASSERT_EQ(good.rc, 0);
    // The text has 23 bytes, which padding fills up to 32, and each byte gives two hex digits: 64.
    // The damaged variants below rely on this length, index 63 being the last digit.
    ASSERT_EQ(good.text.size(), 64u);

    struct Case {
        const char* what;
        std::string cipher;
        const char* inError;
    };
    const std::string wrongKey = "FF" + kKey.substr(2);
    std::string lastBlockFlipped = good.text;
    // Choosing between 0 and 1 by the current digit makes sure the digit changes and stays valid
    // hex. In CBC a change in the last cipher block garbles the whole last plain block, where the
    // padding sits.
    lastBlockFlipped[63] = lastBlockFlipped[63] == '0' ? '1' : '0';
    // The rows fail at successive stages: 63 digits make no whole bytes, ZZ keeps the length but
    // is not hex, 30 digits make 15 bytes and so no whole block, and the last row is well formed
    // until its padding is checked.
    const Case cases[] = {
        {"odd digit count", good.text.substr(1), "hexadecimal"},
        {"not hex", "ZZ" + good.text.substr(2), "hexadecimal"},
        {"not whole blocks", good.text.substr(0, 30), "16-byte"},
        {"empty", "", "16-byte"},
        {"last byte changed", lastBlockFlipped, "padding"},
    };
    // Both interfaces must refuse the same input with the same code; the error text is compared
    // for the string interface only.
    for (const auto& c : cases) {
        Outcome s = decryptString("cbc-aes-256", c.cipher, kKey, kIv);
        EXPECT_EQ(s.rc, CC_ERR_INVALID) << c.what;
        EXPECT_NE(s.error.find(c.inError), std::string::npos) << c.what << ": " << s.error;
        Outcome b = decryptBytes("cbc-aes-256", c.cipher, kKey, kIv);
        EXPECT_EQ(b.rc, CC_ERR_INVALID) << c.what;
    }
    // A wrong key: this key and text give a bad padding; the byte interface says the same.
    Outcome w = decryptBytes("cbc-aes-256", good.text, wrongKey, kIv);
    EXPECT_EQ(w.rc, CC_ERR_INVALID);
    EXPECT_NE(w.error.find("padding"), std::string::npos) << w.error;
    EXPECT_EQ(decryptString("cbc-aes-256", good.text, wrongKey, kIv).rc, CC_ERR_INVALID);
}

TEST(CryptocSymmetric, WrongKeysFailThePaddingCheckAlmostAlways) {
    // With PKCS#7 a wrong key passes the check only when the last plain byte happens to form a
    // valid padding; across many keys the failures must clearly dominate and no wrong key may
    // give back the original text.
    Outcome good = encryptString("cbc-aes-256", "attack at dawn", kKey, kIv);
    int refused = 0;
    // The first key byte runs from 01 to C8 and so never takes the value 00 of the real key. All
    // inputs are fixed, so the count is the same on each run.
    for (int i = 1; i <= 200; ++i) {
        char prefix[3];
        // Two digits and the terminating zero fill the three characters exactly; the largest
        // value, 200, is C8.
        std::snprintf(prefix, sizeof prefix, "%02X", i);
        std::string key = std::string(prefix) + kKey.substr(2);
        Outcome o = decryptString("cbc-aes-256", good.text, key, kIv);
        if (o.rc == CC_ERR_INVALID) ++refused;
        // A refused call leaves the text empty, so this check matters for the few keys whose
        // garbled output happens to end in a valid padding.
        EXPECT_NE(o.text, "attack at dawn");
    }
    // A random last block ends in a valid padding about once in 256 times, so fewer than one of
    // the 200 keys is expected to pass. The bound leaves room for ten.
    EXPECT_GE(refused, 190);
}

// Without padding the caller must supply whole blocks: the first text has 11 bytes and is refused,
// the second has 16 and is accepted.
TEST(CryptocSymmetric, NoPaddingNeedsWholeBlocks) {
    Outcome o = encryptString("cbc-aes-256", "not sixteen", kKey, kIv, CC_PAD_NONE);
    EXPECT_EQ(o.rc, CC_ERR_INVALID);
    EXPECT_NE(o.error.find("16-byte"), std::string::npos) << o.error;
    Outcome whole = encryptString("cbc-aes-256", "exactly sixteen!", kKey, kIv, CC_PAD_NONE);
    ASSERT_EQ(whole.rc, 0) << whole.error;
    // 16 bytes give 32 digits, so no block was added. With PKCS#7 the same text would grow by a
    // full block of padding, to 64 digits.
    EXPECT_EQ(whole.text.size(), 32u);
    EXPECT_EQ(decryptString("cbc-aes-256", whole.text, kKey, kIv, CC_PAD_NONE).text,
              "exactly sixteen!");
}

// These calls go to the library directly, because negotiate always offers a buffer that is large
// enough and would hide the cases tested here.
TEST(CryptocSymmetric, NegotiationEdges) {
    int64_t len = 0;
    // A size answer needs no buffer and sets no error text.
    ASSERT_EQ(
        lib().ccEncryptString("cbc-aes-256", "abc", kKey.c_str(), nullptr, &len, 1, kIv.c_str()),
        CC_ERR_SIZE);
    // The 3 bytes are padded to one block of 16, which makes 32 hex digits, and the terminating
    // zero brings the size to 33.
    EXPECT_EQ(len, 33);
    // A buffer one byte short is refused with 68, the size needed, and nothing written.
    std::vector<char> buffer(32, 'x');
    // The length works both ways: it tells the library how much room there is and comes back as
    // the size needed. 32 would hold the digits but not the terminating zero.
    len = 32;
    EXPECT_EQ(lib().ccEncryptString("cbc-aes-256", "abc", kKey.c_str(), buffer.data(), &len, 1,
                                    kIv.c_str()),
              CC_ERR_SIZE);
    EXPECT_EQ(len, 33);
    EXPECT_EQ(std::string(buffer.data(), 32), std::string(32, 'x'));
    EXPECT_NE(std::string(lib().ccGetError()).find("too small"), std::string::npos);
    // A null length or null data with a length are invalid arguments, not size answers.
    EXPECT_EQ(
        lib().ccEncryptString("cbc-aes-256", "abc", kKey.c_str(), nullptr, nullptr, 1, kIv.c_str()),
        CC_ERR_INVALID);
    // The calls from here on pass a null buffer, which with valid arguments would be a size query.
    // Bad arguments must therefore be noticed before a size is answered.
    len = 0;
    EXPECT_EQ(lib().ccEncryptBytes("cbc-aes-256", nullptr, 5, kKey.c_str(), nullptr, &len, 1, 20,
                                   kIv.c_str()),
              CC_ERR_INVALID);
    EXPECT_EQ(lib().ccEncryptBytes("cbc-aes-256", "abc", -1, kKey.c_str(), nullptr, &len, 1, 20,
                                   kIv.c_str()),
              CC_ERR_INVALID);
    // Data, length and key are valid here; only the format differs from the calls above, 22 in
    // place of 20.
    EXPECT_EQ(lib().ccEncryptBytes("cbc-aes-256", "abc", 3, kKey.c_str(), nullptr, &len, 1, 22,
                                   kIv.c_str()),
              CC_ERR_INVALID);
    EXPECT_EQ(
        lib().ccEncryptString("cbc-aes-256", nullptr, kKey.c_str(), nullptr, &len, 1, kIv.c_str()),
        CC_ERR_INVALID);
}

TEST(CryptocSymmetric, EmptyTextEncryptsToOneBlock) {
    Outcome o = encryptString("cbc-aes-256", "", kKey, kIv);
    ASSERT_EQ(o.rc, 0);
    // PKCS#7 always adds at least one byte, so an empty text becomes a full block of padding: 16
    // bytes, 32 digits.
    EXPECT_EQ(o.text.size(), 32u);
    Outcome back = decryptString("cbc-aes-256", o.text, kKey, kIv);
    // The code has to be checked as well as the text, since a refused call also leaves the text
    // empty.
    EXPECT_EQ(back.rc, 0);
    EXPECT_EQ(back.text, "");
}

TEST(CryptocSymmetric, ErrorTextsBelongToTheirThread) {
    Outcome failed = encryptString("cbc-aes-128", "x", kKey, kIv);
    ASSERT_EQ(failed.rc, CC_ERR_UNSUPPORTED);
    std::string other;
    // Joining at once makes the thread finish before its result is read. Its successful call must
    // not clear the error text that the first thread still holds.
    std::thread([&] {
        other = lib().ccGetError();  // a new thread has no error yet
        encryptString("cbc-aes-256", "x", kKey, kIv);
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_NE(std::string(lib().ccGetError()).find("cbc-aes-128"), std::string::npos);
    // A successful call clears the calling thread's text.
    ASSERT_EQ(encryptString("cbc-aes-256", "x", kKey, kIv).rc, 0);
    EXPECT_STREQ(lib().ccGetError(), "");
}

// --- file cipher ----------------------------------------------------------------------------

int encryptFile(const std::string& src, const std::string& dst, const std::string& key = kKey,
                const std::string& alg = "cbc-aes-256") {
    // The file functions return their status directly, with no size query. The pad scheme 2 is
    // also what the comparison with the byte interface passes, so that both outputs can be equal.
    return lib().ccEncryptFile(alg.c_str(), src.c_str(), key.c_str(), dst.c_str(), 2, kIv.c_str());
}

int decryptFile(const std::string& src, const std::string& dst, const std::string& key = kKey) {
    return lib().ccDecryptFile("cbc-aes-256", src.c_str(), key.c_str(), dst.c_str(), 2,
                               kIv.c_str());
}

// Lists a folder so that a test can compare it with the exact names it expects; a leftover
// temporary file shows up whatever it is called.
std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    // A directory iterator gives its entries in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CryptocFileCipher, FailedDecryptionLeavesNoPartialPlainTextAndKeepsTheOldFile) {
    kvtest::TempDir dir;
    std::string plain(3 * 1024 * 1024 + 7, 'p');  // several pieces of the stream
    kvtest::writeFile(dir.file("plain"), plain);
    ASSERT_EQ(encryptFile(dir.file("plain"), dir.file("cipher")), 0) << lib().ccGetError();
    kvtest::writeFile(dir.file("target"), "previous content");

    // A wrong key is found only at the very end, after megabytes of output were written.
    const std::string wrongKey = "00" + kKey.substr(2, 60) + "FF";
    EXPECT_EQ(decryptFile(dir.file("cipher"), dir.file("target"), wrongKey), CC_ERR_INVALID);
    EXPECT_NE(std::string(lib().ccGetError()).find("padding"), std::string::npos);
    EXPECT_EQ(kvtest::readFile(dir.file("target")), "previous content");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"cipher", "plain", "target"}));

    // A cipher text cut short is refused the same way.
    std::string cut = kvtest::readFile(dir.file("cipher"));
    // Whole blocks less 5 bytes leave 11 bytes of the last block, so the end of the file can be
    // neither decrypted nor checked for padding.
    cut.resize(cut.size() - 5);
    kvtest::writeFile(dir.file("cut"), cut);
    EXPECT_EQ(decryptFile(dir.file("cut"), dir.file("new")), CC_ERR_INVALID);
    EXPECT_FALSE(std::filesystem::exists(dir.file("new")));

    // The target that survived the failed attempt is now replaced, which shows that the failure
    // left it usable.
    ASSERT_EQ(decryptFile(dir.file("cipher"), dir.file("target")), 0) << lib().ccGetError();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(kvtest::readFile(dir.file("target")) == plain);
}

// The pieces are written behind the cipher on a thread of its own: a write that fails there is
// still the caller's failure, with its text, and nothing of the output stays.
TEST(CryptocFileCipher, AWriteThatFailsMidwayFailsTheCallWithItsText) {
    kvtest::TempDir dir;
    std::string plain(5 * 1024 * 1024 + 3, 'w');
    kvtest::writeFile(dir.file("plain"), plain);
    kvtest::writeFile(dir.file("target"), "previous content");
    {
        // The limit lies 100 bytes above 2 MiB, so two pieces of 1 MiB fit and a later one fails.
        // The enclosing block ends the limit's lifetime before the full 5 MiB are written below.
        kvtest::FileSizeLimit full(2 * 1024 * 1024 + 100);
        EXPECT_EQ(encryptFile(dir.file("plain"), dir.file("target")), CC_ERR_CREATE);
        EXPECT_NE(std::string(lib().ccGetError()).find("cannot write the destination"),
                  std::string::npos)
            << lib().ccGetError();
    }
    EXPECT_EQ(kvtest::readFile(dir.file("target")), "previous content");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"plain", "target"}));
    ASSERT_EQ(encryptFile(dir.file("plain"), dir.file("cipher")), 0) << lib().ccGetError();
    ASSERT_EQ(decryptFile(dir.file("cipher"), dir.file("target")), 0) << lib().ccGetError();
    EXPECT_TRUE(kvtest::readFile(dir.file("target")) == plain);
}

TEST(CryptocFileCipher, PathProblemsGiveTheirCodes) {
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("plain"), "some bytes");
    std::filesystem::create_directory(dir.file("folder"));

    EXPECT_EQ(encryptFile(dir.file("missing"), dir.file("out")), CC_ERR_OPEN);
    EXPECT_NE(std::string(lib().ccGetError()).find(dir.file("missing")), std::string::npos);
    // A folder as the source gives the same code as a missing file, while a folder as the
    // destination counts as a failure to create.
    EXPECT_EQ(encryptFile(dir.file("folder"), dir.file("out")), CC_ERR_OPEN);
    EXPECT_EQ(encryptFile(dir.file("plain"), dir.file("no/such/folder/out")), CC_ERR_CREATE);
    EXPECT_EQ(encryptFile(dir.file("plain"), dir.file("folder")), CC_ERR_CREATE);
    EXPECT_EQ(encryptFile(dir.file("plain"), dir.file("out"), kKey, "cbc-aes-192"),
              CC_ERR_UNSUPPORTED);
    EXPECT_EQ(encryptFile(dir.file("plain"), dir.file("out"), "abc"), CC_ERR_INVALID);
    // Called directly because the helper takes a std::string, which cannot carry a null path.
    EXPECT_EQ(lib().ccEncryptFile("cbc-aes-256", nullptr, kKey.c_str(), dir.file("x").c_str(), 2,
                                  kIv.c_str()),
              CC_ERR_INVALID);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"folder", "plain"}));
}

TEST(CryptocFileCipher, FolderThatTakesNoNewFilesGives70) {
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("plain"), "x");
    // Nobody, root included, creates files in /proc.
    EXPECT_EQ(encryptFile(dir.file("plain"), "/proc/cryptoc-test-output"), CC_ERR_CREATE);
    EXPECT_NE(std::string(lib().ccGetError()).find("/proc"), std::string::npos);
}

// The source has to be read to its end before the result takes its place. The 8 bytes become one
// block of 16, and the way back restores them.
TEST(CryptocFileCipher, SourceAndDestinationMayBeTheSameFile) {
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("f"), "in place");
    ASSERT_EQ(encryptFile(dir.file("f"), dir.file("f")), 0) << lib().ccGetError();
    EXPECT_EQ(kvtest::readFile(dir.file("f")).size(), 16u);
    ASSERT_EQ(decryptFile(dir.file("f"), dir.file("f")), 0) << lib().ccGetError();
    EXPECT_EQ(kvtest::readFile(dir.file("f")), "in place");
}

// The pieces follow the file's size up to 1 MiB: sizes around a block, the smallest piece and a
// whole piece, and files of one, two and three pieces.
TEST(CryptocFileCipher, WritesTheSameCipherTextAsTheByteInterface) {
    kvtest::TempDir dir;
    const size_t mib = 1 << 20;
    for (const size_t size : {size_t{0}, size_t{15}, size_t{16}, size_t{4095}, size_t{4097},
                              size_t{70000}, mib - 1, mib, mib + 1, 2 * mib + 17}) {
        SCOPED_TRACE(size);
        std::string plain;
        // 7 and 256 share no factor, so the pattern passes through all 256 byte values before it
        // repeats. It includes zero bytes, which is why the length is passed explicitly.
        for (size_t i = 0; i < size; ++i) plain.push_back(static_cast<char>(i * 7));
        kvtest::writeFile(dir.file("plain"), plain);
        ASSERT_EQ(encryptFile(dir.file("plain"), dir.file("cipher")), 0);
        auto bytes = negotiate([&](char* out, int64_t* len) {
            return lib().ccEncryptBytes("cbc-aes-256", plain.data(),
                                        static_cast<int64_t>(plain.size()), kKey.c_str(), out, len,
                                        2, CC_FORMAT_HEX, kIv.c_str());
        });
        // The file holds raw bytes and the byte interface returns hex digits, so the file's
        // content is converted before the two are compared.
        EXPECT_EQ(cctest::bytesToHex(kvtest::readFile(dir.file("cipher"))), bytes.text);
        ASSERT_EQ(decryptFile(dir.file("cipher"), dir.file("back")), 0) << lib().ccGetError();
        EXPECT_TRUE(kvtest::readFile(dir.file("back")) == plain);
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("cipher").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits: only the owner may read and
    // write the output.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
