#include "foundation/base64_hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct CodecCase {
    std::string bytes;
    std::string base64;
};

TEST(Base64Codec, RoundTripsKnownVectors) {
    const std::vector<CodecCase> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\x00\xff\xfe\x3e\x3f"s, "AP/+Pj8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kv::base64Encode(c.bytes), c.base64) << c.base64;
        std::string decoded = "junk";
        EXPECT_TRUE(kv::base64Decode(c.base64, decoded)) << c.base64;
        EXPECT_EQ(decoded, c.bytes) << c.base64;
    }
}

TEST(Base64Codec, AllByteValuesRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    std::string decoded;
    ASSERT_TRUE(kv::base64Decode(kv::base64Encode(all), decoded));
    EXPECT_EQ(decoded, all);
}

TEST(Base64Codec, DecodeSkipsWhiteSpaceAndAcceptsMissingPadding) {
    const std::vector<CodecCase> cases = {
        {"foobar", "Zm9v\r\nYmFy\n"},
        {"foobar", " Zm 9v\tYm Fy "},
        {"fo", "Zm8"},
        {"f", "Zg"},
        {"f", "Zg=\n="},
    };
    for (const auto& c : cases) {
        std::string decoded;
        EXPECT_TRUE(kv::base64Decode(c.base64, decoded)) << c.base64;
        EXPECT_EQ(decoded, c.bytes) << c.base64;
    }
}

TEST(Base64Codec, DecodeRejectsMalformedInput) {
    for (const char* bad : {"Zm9v!", "Zm9-", "Zm9_", "Z", "Zm9vY", "=",
                            "Zg===", "Zm9v=", "Zg==Zm9v", "Z=g=", "Zm\x80v", "Zm8=x"}) {
        std::string decoded = "previous";
        EXPECT_FALSE(kv::base64Decode(bad, decoded)) << bad;
        EXPECT_TRUE(decoded.empty()) << bad;
    }
}

TEST(HexCodec, EncodesUpperCaseAndDecodesEitherCase) {
    EXPECT_EQ(kv::hexEncode(""), "");
    EXPECT_EQ(kv::hexEncode("\x00\x0a\xff\x7f"s), "000AFF7F");
    std::string out;
    ASSERT_TRUE(kv::hexDecode("000aFf7F", out));
    EXPECT_EQ(out, "\x00\x0a\xff\x7f"s);
    ASSERT_TRUE(kv::hexDecode("", out));
    EXPECT_EQ(out, "");
}

// The codec into the caller's memory takes 16 bytes (32 digits) at once and the rest one by one;
// every length and every place of a bad digit, in bytes and in UTF-16 units.
TEST(HexCodec, IntoCallersMemoryAtEveryLengthAndBadPlace) {
    std::string bytes;
    for (size_t n = 0; n < 70; ++n) {
        const std::string hex = kv::hexEncode(bytes);
        ASSERT_EQ(hex.size(), 2 * n);
        std::u16string units(2 * n, u'\0');
        kv::hexEncodeInto(reinterpret_cast<const unsigned char*>(bytes.data()), n, units.data());
        EXPECT_EQ(units, std::u16string(hex.begin(), hex.end()));
        std::string lower = hex;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string out(n, '\0');
        EXPECT_TRUE(kv::hexDecodeInto(lower, reinterpret_cast<unsigned char*>(out.data())));
        EXPECT_EQ(out, bytes);
        EXPECT_TRUE(kv::hexDecodeInto(std::u16string_view(units),
                                      reinterpret_cast<unsigned char*>(out.data())));
        EXPECT_EQ(out, bytes);
        for (size_t bad = 0; bad < hex.size(); ++bad) {
            for (const char16_t unit :
                 {u'g', u'/', u':', u'@', u' ', u'\0', u'\x0130', u'\x8030'}) {
                std::u16string wrong(units);
                wrong[bad] = unit;
                EXPECT_FALSE(kv::hexDecodeInto(std::u16string_view(wrong),
                                               reinterpret_cast<unsigned char*>(out.data())));
                if (unit < 0x80) {
                    std::string wrong8(hex);
                    wrong8[bad] = static_cast<char>(unit);
                    EXPECT_FALSE(
                        kv::hexDecodeInto(wrong8, reinterpret_cast<unsigned char*>(out.data())));
                }
            }
        }
        bytes += static_cast<char>(n * 37 + 11);
    }
    EXPECT_FALSE(kv::hexDecodeInto("ABC", nullptr));
}

// Bytes placed at the end of the memory their digits go to (the last half of a digit string, the
// last quarter of a UTF-16 one) come out as if they had been elsewhere, at every length across
// the encoder's pieces.
TEST(HexCodec, IntoTheMemoryTheBytesLieIn) {
    std::string bytes;
    for (size_t n = 0; n < 70; ++n) {
        const std::string hex = kv::hexEncode(bytes);
        std::string digits(2 * n, '\0');
        std::copy(bytes.begin(), bytes.end(), digits.begin() + n);
        kv::hexEncodeInto(reinterpret_cast<const unsigned char*>(digits.data() + n), n,
                          digits.data());
        EXPECT_EQ(digits, hex) << n;
        std::u16string units(2 * n, u'\0');
        char* memory = reinterpret_cast<char*>(units.data());
        std::copy(bytes.begin(), bytes.end(), memory + 3 * n);
        kv::hexEncodeInto(reinterpret_cast<const unsigned char*>(memory + 3 * n), n, units.data());
        EXPECT_EQ(units, std::u16string(hex.begin(), hex.end())) << n;
        bytes += static_cast<char>(n * 53 + 7);
    }
}

TEST(HexCodec, RejectsOddLengthAndNonDigits) {
    for (const char* bad : {"abc", "0g", "zz", " 0a", "0x0A", "\xc3\xa4"}) {
        std::string out = "previous";
        EXPECT_FALSE(kv::hexDecode(bad, out)) << bad;
        EXPECT_TRUE(out.empty()) << bad;
    }
}

struct TextCase {
    std::string text;
    std::string base64;
};

// The memory of the text is its UTF-16LE image: two bytes per unit, four for a non-BMP character.
TEST(Base64EncodeString, EncodesUtf16LeMemory) {
    const std::vector<TextCase> cases = {
        {"", ""},
        {"A", "QQA="},
        {"AB", "QQBCAA=="},
        {"\xc3\xa4", "5AA="},              // U+00E4
        {"\xf0\x9f\x98\x80", "PdgA3g=="},  // U+1F600, a surrogate pair
        {"a\xc3\xa4\xf0\x9f\x98\x80", "YQDkAD3YAN4="},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::base64EncodeString(c.text), c.base64) << c.base64;
}

TEST(Base64EncodeString, BytesPackedIntoTextMemoryGainOneZeroWhenOdd) {
    EXPECT_EQ(kv::base64EncodeBytesAsText("ABC"), kv::base64Encode("ABC\0"s));
    EXPECT_EQ(kv::base64EncodeBytesAsText("ABCD"), kv::base64Encode("ABCD"));
    EXPECT_EQ(kv::base64EncodeBytesAsText(""), "");
    // The text ends at its first zero unit.
    EXPECT_EQ(kv::base64EncodeBytesAsText("AB\0\0CD"s), kv::base64Encode("AB"));
    EXPECT_EQ(kv::base64EncodeBytesAsText("A\0\0\0"s), kv::base64Encode("A\0"s));
    // A zero byte in a unit's high half does not end it.
    EXPECT_EQ(kv::base64EncodeBytesAsText("A\0BC"s), kv::base64Encode("A\0BC"s));
}

struct DecodeCase {
    std::string base64;
    int encoding;
    std::string text;
};

TEST(Base64DecodeString, ReadsBytesInTheGivenEncoding) {
    const std::vector<DecodeCase> cases = {
        {"", kv::kEncodingUtf8, ""},
        {"QUJD", kv::kEncodingLatin1, "ABC"},
        {"QUJD", kv::kEncodingUtf8, "ABC"},
        {"QUJD\n", kv::kEncodingUtf8, "ABC"},
        {"QU\r\nJ\tD", kv::kEncodingUtf8, "ABC"},
        {"QUIA", kv::kEncodingUtf8, "AB"},  // the zero byte ends the text
        {"QUIAQ0Q=", kv::kEncodingLatin1, "AB"},
        {"5A==", kv::kEncodingLatin1, "\xc3\xa4"},  // byte 0xE4 as Latin-1
        {"5A==", 7, "\xc3\xa4"},                    // unknown encodings read Latin-1
        {"w6Tigqw=", kv::kEncodingUtf8, "\xc3\xa4\xe2\x82\xac"},
        {"5A==", kv::kEncodingUtf8, "\xef\xbf\xbd"},  // invalid UTF-8 becomes U+FFFD
        {"QQA=", kv::kEncodingUtf16, "A"},
        {"QQBCAA==", kv::kEncodingUtf16, "AB"},
        {"YQDkAD3YAN4=", kv::kEncodingUtf16, "a\xc3\xa4\xf0\x9f\x98\x80"},
        {"YQDkAD3YAN4AAEEA", kv::kEncodingUtf16, "a\xc3\xa4\xf0\x9f\x98\x80"},  // zero unit ends
        {"QUI=", kv::kEncodingUtf16, "\xe4\x89\x81"},                           // U+4241
        {"QUJD", kv::kEncodingUtf16,
         "\xe4\x89\x81"
         "C"},                                              // odd byte gets a zero high byte
        {"PdgA", kv::kEncodingUtf16, "\xef\xbf\xbd"},       // unpaired high surrogate
        {"-_8=", kv::kEncodingLatin1, "\xc3\xbb\xc3\xbf"},  // URL-safe letters: 0xFB 0xFF
        {"+/8=", kv::kEncodingLatin1, "\xc3\xbb\xc3\xbf"},
        {"QU!JD", kv::kEncodingUtf8, "ABC"},   // foreign characters are ignored
        {"QQ==QUJD", kv::kEncodingUtf8, "A"},  // padding ends the data
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kv::base64DecodeString(c.base64, c.encoding), c.text)
            << c.base64 << " / " << c.encoding;
    }
}

TEST(Base64DecodeString, RoundTripsTextsThroughUtf16) {
    for (const char* text : {"A", "Grüße", "\xe6\x97\xa5\xe6\x9c\xac", "x\xf0\x9f\x98\x80y"}) {
        EXPECT_EQ(kv::base64DecodeString(kv::base64EncodeString(text), kv::kEncodingUtf16), text);
    }
}

TEST(HexByteValue, ReadsEveryCharacterByTheFormula) {
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"", 0},   {"ff", 255}, {"FF", 255}, {"0100", 256}, {"7fffffff", 0x7fffffff},
        {"G", 16}, {"Z", 35},   {"g", 16},   {"1g", 32},    {"FFFFFFFFFFFFFFFF", -1},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(kv::hexByteValue(text), value) << text;
    // Characters below "0" count negative; very long texts wrap without overflow traps.
    EXPECT_EQ(kv::hexByteValue(" "), -16);
    EXPECT_EQ(kv::hexByteValue("1234567890ABCDEF1234567890ABCDEF"),
              static_cast<int64_t>(0x1234567890ABCDEFULL));
}

TEST(HexToMemory, FillsOneBytePerPair) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0aFF10", "\x0a\xff\x10"},
        {"abc", "\xab\x0c"},  // a last single digit stands alone
        {"", ""},
        {"7", "\x07"},
        {"00", "\x00"s},
        {"zz", "\x53"},  // 35 * 16 + 35 = 595, low 8 bits kept
        // U+00E4 is one unit: (228 - 48 - 21) * 16 + 1 = 0x9F1.
        {"\xc3\xa4\x31", "\xf1"},
    };
    for (const auto& [hex, bytes] : cases) {
        EXPECT_EQ(kv::hexToMemory(hex), bytes) << hex;
        std::string buffer(bytes.size() + 1, '\x5a');
        EXPECT_EQ(kv::hexToMemory(hex, reinterpret_cast<unsigned char*>(buffer.data())), 0);
        EXPECT_EQ(buffer.substr(0, bytes.size()), bytes) << hex;
        EXPECT_EQ(buffer.back(), '\x5a') << "wrote past " << bytes.size() << " bytes for " << hex;
    }
}

TEST(HexToMemory, NonBmpCharacterCountsAsTwoUnits) {
    // U+1F600 is D83D DE00: one pair, so one byte, and the next pair starts after it.
    std::string bytes = kv::hexToMemory(
        "\xf0\x9f\x98\x80"
        "0a");
    ASSERT_EQ(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x0a);
}

TEST(HexToMemory, NullBufferIsIgnored) {
    EXPECT_EQ(kv::hexToMemory("0a", nullptr), 0);
}

struct HeaderCase {
    std::string header;
    std::string key;
    std::string value;
};

TEST(GetHeaderValue, FindsKeysAtLineStartWithoutRegardToCase) {
    const std::string twoLines = "FileCount=2\nType=t1\n";
    const std::vector<HeaderCase> cases = {
        {twoLines, "filecount", "2"},
        {twoLines, "TYPE", "t1"},
        {twoLines, "Cipher", ""},
        {twoLines, "", ""},
        {"", "Type", ""},
        {"Type=abc", "Type", "abc"},          // last line without a line feed
        {"Type=  v  \n", "Type", "v"},        // blanks trimmed
        {"Type=\t v\r\n", "Type", "\t v\r"},  // other white space stays
        {"Type=\n", "Type", ""},
        {"Type=a=b\n", "Type", "a=b"},
        {"Type=first\nType=second\n", "type", "first"},
        {"Fnam_1=Gr\xc3\xbc\xc3\x9f"
         "e.pdf\nFnam_10=x\n",
         "Fnam_1",
         "Gr\xc3\xbc\xc3\x9f"
         "e.pdf"},
        {"Fnam_1=a\nFnam_10=x\n", "Fnam_10", "x"},
        {"Fnam_10=x\n", "Fnam_1", ""},  // a longer key is not this key
        {"Type\nType=y\n", "Type", "y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kv::getHeaderValue(c.header, c.key), c.value) << c.header << " / " << c.key;
    }
}

// A key inside another key or inside a value never shadows the line of the real key: a subject
// holding "FileCount=" must not change the file count read from the header.
TEST(GetHeaderValue, IgnoresKeysInsideOtherKeysAndValues) {
    EXPECT_EQ(kv::getHeaderValue("SubType=x\nType=y\n", "Type"), "y");
    const std::string header = "Subject=see FileCount=99 here\nFileCount=2\nFnam_0=a.txt\n";
    EXPECT_EQ(kv::getHeaderValue(header, "FileCount"), "2");
    EXPECT_EQ(kv::getHeaderValue("Subject=x Type=evil\n", "Type"), "");
}

}  // namespace
