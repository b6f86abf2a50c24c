#include "foundation/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

// A byte buffer followed by two zero bytes, as every caller hands one in.
struct Bytes {
    explicit Bytes(std::vector<unsigned char> b) : data(std::move(b)) {
        size = static_cast<int64_t>(data.size());
        data.push_back(0);
        data.push_back(0);
        data.push_back(0);
    }
    const void* ptr() const { return data.data(); }
    std::vector<unsigned char> data;
    int64_t size;
};

struct DetectCase {
    std::vector<unsigned char> bytes;
    const char* name;
};

TEST(DetectTextEncoding, ByBytePattern) {
    const std::vector<DetectCase> cases = {
        {{0x48, 0x69}, "utf-8"},
        {{}, "utf-8"},
        {{0x63, 0x61, 0x66, 0xE9}, "iso"},
        {{0x63, 0x61, 0x66, 0xC3, 0xA9}, "utf-8"},
        {{0xEF, 0xBB, 0xBF, 0x41}, "utf-8bom"},
        {{0xFF, 0xFE, 0x41, 0x00}, "utf-16LE-bom"},
        {{0xFE, 0xFF, 0x00, 0x41}, "utf-16BE-bom"},
        {{0x41, 0x00, 0x42, 0x00}, "utf-8"},  // UTF-16LE without mark stops at the first zero
        {{0x61, 0xC3}, "iso"},                // lead byte cut by the end of the range
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, "utf-8"},
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, "utf-8"},
        {{0x80}, "iso"},
        {{0x61, 0xFE, 0x62}, "iso"},
        {{0x61, 0xFF, 0x62}, "iso"},
        {{0xF0, 0x9F, 0x98, 0x80}, "utf-8"},
        {{0xE2, 0x82, 0x41}, "iso"},
        {{0x41, 0x00, 0xE9}, "utf-8"},  // nothing after a zero byte is judged
    };
    for (const auto& c : cases) {
        const Bytes b(c.bytes);
        EXPECT_EQ(detectTextEncoding(b.ptr(), b.size > 0 ? b.size : 0), c.name)
            << "case of " << c.bytes.size() << " bytes, expected " << c.name;
        EXPECT_EQ(detectTextEncoding(b.ptr(), 0), c.name) << "length 0, expected " << c.name;
    }
}

TEST(DetectTextEncoding, RangeLimitsTheScanAndTheMarks) {
    const Bytes cut({0x61, 0xC3, 0xA9});
    EXPECT_EQ(detectTextEncoding(cut.ptr(), 2), "iso") << "the continuation lies beyond the range";
    EXPECT_EQ(detectTextEncoding(cut.ptr(), 3), "utf-8");
    const Bytes mark({0xEF, 0xBB, 0xBF});
    EXPECT_EQ(detectTextEncoding(mark.ptr(), 2), "iso") << "a mark counts only inside the range";
    EXPECT_EQ(detectTextEncoding(nullptr, 5), "utf-8");
}

struct DecodeCase {
    std::vector<unsigned char> bytes;
    int64_t length;  // -1: the buffer's size
    std::string text;
};

TEST(DecodeTextBuffer, DecodesByDetectedName) {
    const std::vector<DecodeCase> cases = {
        {{0x63, 0x61, 0x66, 0xE9}, -1, "caf\xC3\xA9"},
        {{0x63, 0x61, 0x66, 0xC3, 0xA9}, -1, "caf\xC3\xA9"},
        {{0xEF, 0xBB, 0xBF, 0x41}, -1, "A"},
        {{0xFF, 0xFE, 0x41, 0x00}, -1, "A"},
        {{0xFE, 0xFF, 0x00, 0x41}, -1, "A"},
        {{0x41, 0x00, 0x42, 0x00}, 0, "A"},
        {{0x61, 0x00, 0x62}, -1, "a"},  // stops at a zero byte in the range
        {{0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00}, -1, "A"},
        {{0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, -1, "\xF0\x9F\x98\x80"},  // surrogate pair
        {{0xFF, 0xFE, 0x41, 0x00, 0x42}, -1, "A"},  // an odd last byte is dropped
        {{0xFF, 0xFE, 0x41, 0x00, 0x42}, 0, "AB"},  // length 0 reads it with the zero behind
        {{0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00},
         -1,
         "\xEF\xBF\xBD"
         "A"},  // lone surrogate
        {{0xF8, 0x88, 0x80, 0x80, 0x80},
         -1,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xEF, 0xBB, 0xBF}, -1, ""},
        {{0xFF, 0xFE}, -1, ""},
    };
    for (const auto& c : cases) {
        const Bytes b(c.bytes);
        EXPECT_EQ(decodeTextBuffer(b.ptr(), c.length < 0 ? b.size : c.length), c.text)
            << "expected " << c.text;
    }
}

TEST(DecodeTextBuffer, NamedDecodingAndUnknownNames) {
    const Bytes b({0x41, 0xE9});
    EXPECT_EQ(decodeTextBufferAs("ascii", b.ptr(), b.size), "A\xC3\xA9");
    EXPECT_EQ(decodeTextBufferAs("iso", b.ptr(), 0), "A\xC3\xA9");
    EXPECT_EQ(decodeTextBufferAs("utf-32", b.ptr(), b.size), "");
    const Bytes shortOne({0x41});
    EXPECT_EQ(decodeTextBufferAs("utf-16LE-bom", shortOne.ptr(), 0), "");
    EXPECT_EQ(decodeTextBufferAs("utf-8bom", shortOne.ptr(), 0), "");
    EXPECT_EQ(decodeTextBufferAs("utf-8bom", shortOne.ptr(), 1), "");
    EXPECT_EQ(decodeTextBuffer(nullptr, 3), "");
}

TEST(IsUtf8, TextAndString) {
    const Bytes latin({0x63, 0xE9});
    const Bytes marked({0xEF, 0xBB, 0xBF, 0xE9});
    EXPECT_EQ(isUtf8Text(latin.ptr(), latin.size), 0);
    EXPECT_EQ(isUtf8Text(marked.ptr(), marked.size), 1);
    EXPECT_EQ(isUtf8String(""), 1);
    EXPECT_EQ(isUtf8String("A"), 1);
    EXPECT_EQ(isUtf8String("\x7F"
                           "abc"),
              1);
    EXPECT_EQ(isUtf8String("\xC3\xA9t\xC3\xA9"), 0);  // U+00E9 first
    EXPECT_EQ(isUtf8String("\xC3\xBF"), 0);           // U+00FF first
    EXPECT_EQ(isUtf8String("\xEF\xBB\xBF"
                           "abc"),
              0);  // U+FEFF first
}

TEST(Utf8BufferLength, CountsToTheFirstZero) {
    const char buffer[] = {0x61, 0x62, 0x63, 0x00, 0x64};
    EXPECT_EQ(utf8BufferLength(buffer), 3);
    EXPECT_EQ(utf8BufferLength(""), 0);
    EXPECT_EQ(utf8BufferLength(nullptr), 0);
    EXPECT_EQ(convertToUtf8("x\xC3\xA9"), "x\xC3\xA9");
}

TEST(IconvConvert, ComposesDecomposedText) {
    EXPECT_EQ(iconvConvert("e\xCC\x81"), "\xC3\xA9");  // e + U+0301
    EXPECT_EQ(iconvConvert("Cafe\xCC\x81 A\xCC\x88pfel"), "Caf\xC3\xA9 \xC3\x84pfel");
    EXPECT_EQ(iconvConvert("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"), "\xED\x95\x9C");  // Hangul
    EXPECT_EQ(iconvConvert("plain.txt"), "plain.txt");
    EXPECT_EQ(iconvConvert("\xF0\x9F\x98\x80 x"), "\xF0\x9F\x98\x80 x");
    EXPECT_EQ(iconvConvert(""), "");
}

TEST(IconvConvert, InvalidUtf8GivesTheEmptyText) {
    EXPECT_EQ(iconvConvert("caf\xE9"), "");
    EXPECT_EQ(iconvConvert("\xED\xA0\x80"), "");  // encoded surrogate
    EXPECT_EQ(iconvConvert("a\xC3"), "");
}

TEST(Iconv, ConvertsGrowsAndRejects) {
    EXPECT_EQ(openIconv("UTF-8", "NO-SUCH-ENCODING"), nullptr);
    closeIconv(nullptr);

    iconv_t toUtf32 = openIconv("UTF-8", "UTF-32LE");
    ASSERT_NE(toUtf32, nullptr);
    const std::string input(1000, 'a');  // four output bytes per input byte: the block must grow
    std::string out;
    ASSERT_EQ(convertWithIconv(toUtf32, input, &out), 0);
    ASSERT_EQ(out.size(), 4000u);
    EXPECT_EQ(out.substr(0, 8), std::string("a\0\0\0a\0\0\0", 8));
    EXPECT_EQ(convertWithIconv(toUtf32, "bad \xFF", &out), 77);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(convertWithIconv(toUtf32, "a\xC3", &out), 77) << "incomplete input";
    closeIconv(toUtf32);

    iconv_t fromLatin1 = openIconv("ISO-8859-1", "UTF-8");
    ASSERT_NE(fromLatin1, nullptr);
    ASSERT_EQ(convertWithIconv(fromLatin1, "caf\xE9", &out), 0);
    EXPECT_EQ(out, "caf\xC3\xA9");
    closeIconv(fromLatin1);
    EXPECT_EQ(convertWithIconv(nullptr, "x", &out), 77);
}

}  // namespace
}  // namespace kv
