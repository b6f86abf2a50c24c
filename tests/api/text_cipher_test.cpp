// cryptoEncrypt and cryptoDecrypt of texts in every script, in both text encodings, through the
// real library. "cbc-aes-256" is enciphered in the library's own process and the deciphering of
// all three ciphers too; the crypto library answers the rest (other spellings of the names among
// them, which it accepts as well). So a name in capitals takes the crypto library's road for the
// same work, and its result is the one every text must give.
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/library_fixture.h"

namespace kvtest {
namespace {

const std::string kKey = "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF";
const std::string kIv = "F0E1D2C3B4A5968778695A4B3C2D1E0F";

// Texts in every script, cut and grown so that their UTF-8 bytes end on each side of a cipher
// block and run long enough for the conversions' whole blocks. Invalid UTF-8 and lone surrogates
// are tested apart: a text of this table reads the same in both encodings.
std::vector<std::string> internationalTexts() {
    std::vector<std::string> texts = {
        "x",
        "\xE2\x82\xAC",                                                                // €
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80",  // Привет,
                                                                                       // мир
        "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6",                   // 中文字符
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",  // שלום עולם
        "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",                           // مرحبا
        "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",                   // 😀👍🏽
        "Gr\xC3\xBC\xC3\x9F\x65 aus K\xC3\xB6ln, 5 \xE2\x82\xAC \xE2\x80\x94 "
        "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80",
        "\xEF\xBF\xBD is a character of its own",  // U+FFFD written out
    };
    // 15, 16 and 17 bytes, with a multi-byte character across the end of the first block.
    texts.push_back(std::string(13, 'a') + "\xD0\x96");
    texts.push_back(std::string(14, 'a') + "\xD0\x96");
    texts.push_back(std::string(14, 'a') + "\xE2\x82\xAC");
    texts.push_back(std::string(31, 'b') + "\xF0\x9F\x98\x80" + "c");
    // Long runs of one kind and of mixed kinds.
    std::string cyrillic, mixed;
    for (int i = 0; i < 300; ++i) cyrillic += "\xD0\x96\xD0\xB8";
    for (int i = 0; i < 200; ++i) mixed += texts[7] + texts[4] + texts[2];
    texts.push_back(cyrillic);
    texts.push_back(mixed);
    return texts;
}

class TextCipherTest : public LibraryTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        setUtf8(GetParam());
    }

    // The result and last error of one call, read in the current mode.
    struct Outcome {
        std::string text;
        int64_t code;
    };
    Outcome encrypt(const std::string& algorithm, const std::string& plain,
                    const std::string& iv = kIv) {
        std::string text = R(lib().cryptoEncrypt(T(algorithm), T(plain), T(kKey), T(iv)));
        return {std::move(text), lastError()};
    }
    Outcome decrypt(const std::string& algorithm, const std::string& cipher,
                    const std::string& iv = kIv, const std::string& key = kKey) {
        std::string text = R(lib().cryptoDecrypt(T(algorithm), T(cipher), T(key), T(iv)));
        return {std::move(text), lastError()};
    }
};

TEST_P(TextCipherTest, GoldenVectorsOfTheStringCipher) {
    std::ifstream in(std::string(KV_TEST_DATA_DIR) + "/crypto/golden_vectors.json");
    ASSERT_TRUE(in);
    const nlohmann::json golden = nlohmann::json::parse(in);
    ASSERT_FALSE(golden["cipher_string"].empty());
    for (const auto& v : golden["cipher_string"]) {
        const std::string algorithm = v["algorithm"], text = v["text"], cipher = v["cipher"];
        const std::string key = v["key"], iv = v["iv"];
        EXPECT_EQ(R(lib().cryptoEncrypt(T(algorithm), T(text), T(key), T(iv))), cipher) << text;
        EXPECT_EQ(lastError(), 0);
        std::string lower = cipher;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const std::string& form : {cipher, lower}) {
            EXPECT_EQ(R(lib().cryptoDecrypt(T(algorithm), T(form), T(key), T(iv))), text) << form;
            EXPECT_EQ(lastError(), 0);
        }
    }
}

TEST_P(TextCipherTest, EveryScriptGivesTheCryptoLibrarysCipherTextAndComesBack) {
    for (const std::string& text : internationalTexts()) {
        const Outcome library = encrypt("CBC-AES-256", text);
        ASSERT_EQ(library.code, 0) << text;
        // n bytes give the hex of 16 * (n / 16 + 1) bytes: the size the call hands out.
        EXPECT_EQ(library.text.size(), 32 * (text.size() / 16 + 1)) << text;
        const Outcome here = encrypt("cbc-aes-256", text);
        EXPECT_EQ(here.code, 0);
        EXPECT_EQ(here.text, library.text) << text;
        for (const std::string name : {"cbc-aes-256", "CBC-AES-256"}) {
            const Outcome back = decrypt(name, here.text);
            EXPECT_EQ(back.code, 0) << name;
            EXPECT_EQ(back.text, text) << name;
        }
        // The library enciphers these two; both deciphering roads must read them alike.
        for (const std::string name : {"ecb-aes-256", "cbc-tf-256"}) {
            std::string upper = name;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const std::string iv = name == "ecb-aes-256" ? "" : kIv;
            const Outcome sealed = encrypt(name, text, iv);
            ASSERT_EQ(sealed.code, 0) << name;
            EXPECT_EQ(sealed.text, encrypt(upper, text, iv).text) << name;
            EXPECT_EQ(decrypt(name, sealed.text, iv).text, text) << name;
            EXPECT_EQ(decrypt(upper, sealed.text, iv).text, text) << name;
        }
    }
}

TEST_P(TextCipherTest, BrokenTextArgumentsAreEncipheredAsReplacementCharacters) {
    // Lone surrogates (UTF-16) and bytes that are no UTF-8 (UTF-8 mode) become U+FFFD before
    // they are enciphered, short and inside long texts alike.
    const std::string run(40, 'r');
    const std::string replaced =
        "a\xEF\xBF\xBD"
        "b";
    const std::string longReplaced = run + "\xD0\x96\xEF\xBF\xBD" + run;
    std::vector<std::pair<const kessvo_char*, std::string>> cases;
    if (utf8_) {
        cases = {{T("a\xFF"
                    "b"),
                  replaced},
                 {T(run + "\xD0\x96\xC3" + run), longReplaced},
                 {T("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}};
    } else {
        static const std::u16string lone =
            u"a\xD800"
            u"b";
        static const std::u16string longLone =
            std::u16string(40, u'r') + u"\x0416\xDC00" + std::u16string(40, u'r');
        cases = {{lone.c_str(), replaced}, {longLone.c_str(), longReplaced}};
    }
    for (const auto& [argument, expected] : cases) {
        const std::string cipher =
            R(lib().cryptoEncrypt(T("cbc-aes-256"), argument, T(kKey), T(kIv)));
        EXPECT_EQ(lastError(), 0);
        EXPECT_EQ(cipher, encrypt("CBC-AES-256", expected).text) << expected;
        EXPECT_EQ(decrypt("cbc-aes-256", cipher).text, expected);
    }
}

// The IV that turns the first plain block `from` into `to` (CBC: the first block is the
// deciphered block XOR the IV).
std::string ivTurning(const std::string& from, const std::string& to) {
    static const char digits[] = "0123456789ABCDEF";
    std::string iv;
    for (size_t i = 0; i < 16; ++i) {
        const unsigned byte = std::stoul(kIv.substr(2 * i, 2), nullptr, 16) ^
                              static_cast<unsigned char>(from[i]) ^
                              static_cast<unsigned char>(to[i]);
        iv += digits[byte >> 4];
        iv += digits[byte & 15];
    }
    return iv;
}

TEST_P(TextCipherTest, PlainBytesThatAreNoTextEndAtAZeroOrBecomeReplacementCharacters) {
    // Deciphered with another IV, a text's cipher text gives a first block no text could hold.
    const std::string first(16, 'z');
    const std::string rest = "tail \xD0\x96 \xE4\xB8\xAD";
    const std::string cipher = encrypt("cbc-aes-256", first + rest).text;
    struct Case {
        std::string block;  // the first plain block
        std::string utf16;  // what the text reads as in UTF-16 mode (written as UTF-8)
        std::string utf8;   // the bytes handed out in UTF-8 mode
    };
    const std::string z13(13, 'z');
    const std::vector<Case> cases = {
        {std::string("ab\0", 3) + z13, "ab", "ab"},  // a zero byte ends the text
        {std::string("\0", 1) + "b" + std::string(14, 'z'), "", ""},
        {"\xFF"
         "ok" +
             z13,
         "\xEF\xBF\xBD"
         "ok" +
             z13 + rest,
         "\xFF"
         "ok" +
             z13 + rest},
        {"\xE2\x82" + std::string(14, 'z'),
         "\xEF\xBF\xBD\xEF\xBF\xBD" + std::string(14, 'z') + rest,
         "\xE2\x82" + std::string(14, 'z') + rest},
    };
    for (const Case& c : cases) {
        const std::string iv = ivTurning(first, c.block);
        const Outcome here = decrypt("cbc-aes-256", cipher, iv);
        EXPECT_EQ(here.code, 0);
        EXPECT_EQ(here.text, utf8_ ? c.utf8 : c.utf16);
        EXPECT_EQ(decrypt("CBC-AES-256", cipher, iv).text, here.text);
    }
}

TEST_P(TextCipherTest, CipherTextsTheCryptoLibraryRefuses) {
    const std::string good = encrypt("cbc-aes-256", "Привет").text;
    ASSERT_FALSE(good.empty());
    const std::vector<std::string> broken = {
        good.substr(1),                              // an odd number of digits
        good.substr(0, 30),                          // not a whole block
        "G" + good.substr(1),                        // no hex digit
        good.substr(0, 16) + " " + good.substr(17),  // a blank
        good.substr(0, 29) + "\xE2\x82\xAC",         // €, not a digit
    };
    for (const std::string& cipher : broken) {
        const Outcome here = decrypt("cbc-aes-256", cipher);
        EXPECT_EQ(here.text, "") << cipher;
        EXPECT_EQ(here.code, 77) << cipher;
    }
    // A wrong key fails the padding check (or, once in 256 keys, gives other bytes).
    const std::string otherKey(64, 'E');
    const Outcome wrong = decrypt("cbc-aes-256", good, kIv, otherKey);
    EXPECT_NE(wrong.text, "Привет");
    if (wrong.code != 0) {
        EXPECT_EQ(wrong.code, 77);
    }
    EXPECT_EQ(decrypt("cbc-aes-256", good, "").code, 77);  // no IV
    EXPECT_EQ(decrypt("cbc-aes-256", good, std::string(32, 'Q')).code, 77);
    EXPECT_EQ(decrypt("no-such-cipher", good).code, 80);
    EXPECT_EQ(encrypt("cbc-aes-256", "text", "").code, 77);
    EXPECT_EQ(encrypt("cbc-aes-256", "text", std::string(31, '0')).code, 77);
    EXPECT_EQ(encrypt("no-such-cipher", "text").code, 80);
    if (!utf8_) {
        const char16_t lone[] = {u'0', u'0', 0xD800, u'0', 0};
        EXPECT_EQ(R(lib().cryptoDecrypt(T("cbc-aes-256"), lone, T(kKey), T(kIv))), "");
        EXPECT_EQ(lastError(), 77);
    }
}

TEST_P(TextCipherTest, AResultPassedStraightBackIsReadBeforeItIsReplaced) {
    for (const std::string& text : internationalTexts()) {
        const std::string expected = encrypt("cbc-aes-256", text).text;
        // The pointer of one call's result is the next call's argument: valid until that call
        // has read it.
        const kessvo_char* sealed = lib().cryptoEncrypt(T("cbc-aes-256"), T(text), T(kKey), T(kIv));
        EXPECT_EQ(R(lib().cryptoDecrypt(T("cbc-aes-256"), sealed, T(kKey), T(kIv))), text);
        const kessvo_char* again = lib().cryptoEncrypt(T("cbc-aes-256"), T(text), T(kKey), T(kIv));
        const std::string digest = R(lib().cryptoHashOfString(T("sha-256"), again));
        EXPECT_EQ(digest, R(lib().cryptoHashOfString(T("sha-256"), T(expected))));
        // A plain result handed back whole, and from inside it (past four ASCII characters).
        const kessvo_char* opened =
            lib().cryptoDecrypt(T("cbc-aes-256"), T(expected), T(kKey), T(kIv));
        EXPECT_EQ(R(lib().cryptoEncrypt(T("cbc-aes-256"), opened, T(kKey), T(kIv))), expected);
        const std::string longer = encrypt("cbc-aes-256", "0123" + text).text;
        const kessvo_char* prefixed =
            lib().cryptoDecrypt(T("cbc-aes-256"), T(longer), T(kKey), T(kIv));
        const kessvo_char* inside =
            utf8_
                ? reinterpret_cast<const kessvo_char*>(reinterpret_cast<const char*>(prefixed) + 4)
                : prefixed + 4;
        EXPECT_EQ(R(lib().cryptoEncrypt(T("cbc-aes-256"), inside, T(kKey), T(kIv))), expected);
        // A cipher result handed back from inside it: past its first block, with that block as
        // the IV, it deciphers to the text after the first 16 bytes.
        const kessvo_char* sealedAgain =
            lib().cryptoEncrypt(T("cbc-aes-256"), T("0123456789abcdef" + text), T(kKey), T(kIv));
        const std::string firstBlock = R(sealedAgain).substr(0, 32);
        const kessvo_char* pastABlock = utf8_ ? reinterpret_cast<const kessvo_char*>(
                                                    reinterpret_cast<const char*>(sealedAgain) + 32)
                                              : sealedAgain + 32;
        EXPECT_EQ(R(lib().cryptoDecrypt(T("cbc-aes-256"), pastABlock, T(kKey), T(firstBlock))),
                  text);
        EXPECT_EQ(lastError(), 0);
    }
}

TEST_P(TextCipherTest, LargeTextsOfMixedScripts) {
    // Past a MiB: the blocks the exports write into are mapped apart from the heap.
    std::string text;
    while (text.size() < (size_t{1} << 20) + 4096) text += internationalTexts()[7] + "\n";
    const Outcome here = encrypt("cbc-aes-256", text);
    ASSERT_EQ(here.code, 0);
    EXPECT_EQ(here.text, encrypt("CBC-AES-256", text).text);
    const Outcome back = decrypt("cbc-aes-256", here.text);
    EXPECT_EQ(back.code, 0);
    EXPECT_TRUE(back.text == text);
    EXPECT_EQ(R(lib().cryptoHashOfString(T("sha-256"), T(text))),
              R(lib().cryptoHashOfString(T("SHA-256"), T(text))));
}

INSTANTIATE_TEST_SUITE_P(Modes, TextCipherTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Utf8" : "Utf16"; });

}  // namespace
}  // namespace kvtest
