#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/date_mask.h"
#include "platform/utf16.h"

namespace rt {
namespace {

TEST(DateMaskTest, ReplacesEveryTokenZeroPadded) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 9;
    tm.tm_min = 7;
    tm.tm_sec = 2;
    EXPECT_EQ(formatDate("%yyyy-%mm-%dd %hh:%ii:%ss-", tm), "2024-03-05 09:07:02-");
    EXPECT_EQ(formatDate("%yy/%dd%%x", tm), "24/05%%x");
    EXPECT_EQ(formatDate("", tm), "");
}

TEST(Utf16Test, RoundTripsAndCountsUnits) {
    struct Case {
        const char* utf8;
        size_t units;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},
        {"\xE2\x82\xAC", 1},
        {"\xF0\x9F\x98\x80", 2},
        {"a\xF0\x9F\x98\x80z", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16Length(c.utf8), c.units) << c.utf8;
        EXPECT_EQ(utf8ToUtf16(c.utf8).size(), c.units);
        EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(c.utf8)), c.utf8);
        EXPECT_TRUE(isValidUtf8(c.utf8));
    }
    EXPECT_EQ(utf8OffsetOfUnit("a\xF0\x9F\x98\x80z", 3), 5u);
    EXPECT_EQ(utf8OffsetOfUnit("ab", 10), 2u);
}

TEST(Utf16Test, MalformedInputBecomesReplacementCharacters) {
    for (const char* bad :
         {"\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
        const std::u16string u = utf8ToUtf16(bad);
        ASSERT_FALSE(u.empty());
        EXPECT_EQ(u[0], u'\xFFFD');
    }
    EXPECT_TRUE(isValidUtf8("\xEF\xBF\xBD"));
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // Made well-formed: each byte that is no UTF-8 becomes one U+FFFD, the rest stays.
    EXPECT_EQ(validUtf8("Preis \xC3\x28 und \xFF Ende"),
              "Preis \xEF\xBF\xBD( und \xEF\xBF\xBD Ende");
    EXPECT_EQ(validUtf8("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(validUtf8("€ 12,50 Привет 中文 😀 \xEF\xBF\xBD"),
              "€ 12,50 Привет 中文 😀 \xEF\xBF\xBD");
    EXPECT_EQ(utf16leBytes("A\xC3\xA9"), std::string("A\0\xE9\0", 4));
}

// Walking and cutting text by characters: a cut never falls inside a sequence, a byte that is
// no UTF-8 counts as one character of its own.
TEST(Utf16Test, CodePointsAndCutsThatKeepCharactersWhole) {
    const std::string text = "a\xe2\x82\xac\xd0\x96\xf0\x9f\x98\x80\xff\xe4\xb8\xad";
    std::vector<char32_t> points;
    for (size_t i = 0; i < text.size();) points.push_back(nextCodePoint(text, i));
    EXPECT_EQ(points, (std::vector<char32_t>{U'a', 0x20AC, 0x416, 0x1F600, 0xFFFD, 0x4E2D}));

    const struct {
        size_t count;
        size_t bytes;  // of the first `count` code points
    } firsts[] = {{0, 0}, {1, 1}, {2, 4}, {3, 6}, {4, 10}, {5, 11}, {6, 14}, {99, 14}};
    for (const auto& f : firsts)
        EXPECT_EQ(firstCodePoints(text, f.count), text.substr(0, f.bytes)) << f.count;

    // The longest beginning within the bytes that ends on a character's border.
    const size_t prefix[] = {0, 1, 1, 1, 4, 4, 6, 6, 6, 6, 10, 11, 11, 11, 14, 14};
    for (size_t limit = 0; limit < std::size(prefix); ++limit)
        EXPECT_EQ(utf8Prefix(text, limit), text.substr(0, prefix[limit])) << limit;
    // Stray continuation bytes are cut where they stand.
    EXPECT_EQ(utf8Prefix(std::string(10, '\x80'), 5), std::string(2, '\x80'));
}

// The conversions take whole blocks of ASCII and of two-byte characters at once and the rest one
// character at a time. Texts mixed from every kind of piece, at every offset against the blocks,
// must give what reading them one character at a time gives.
std::u16string unitsOneByOne(std::string_view utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = nextCodePoint(utf8, i);
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

TEST(Utf16Test, WholeBlocksAndSingleCharactersAgree) {
    const std::vector<std::string> pieces = {
        "a", "Zz 9", "\xC3\xA4", "\xD0\x96\xD0\xB8", "\xD7\xA9", "\xE2\x82\xAC", "\xE4\xB8\xAD",
        "\xF0\x9F\x98\x80", "\xEF\xBF\xBD",
        // no UTF-8: a stray continuation, a cut sequence, an overlong, a surrogate, FF
        "\x80", "\xC3", "\xC1\xBF", "\xC0\xAF", "\xED\xA0\x80", "\xFF"};
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        // Mostly runs of one kind, so that whole blocks occur, broken by single pieces.
        std::string text(random() % 5, 'p');
        const size_t runs = 1 + random() % 6;
        for (size_t r = 0; r < runs; ++r) {
            const std::string& piece = pieces[random() % pieces.size()];
            const size_t repeat = random() % 3 == 0 ? 1 + random() % 20 : 1;
            for (size_t k = 0; k < repeat; ++k) text += piece;
        }
        const std::u16string expected = unitsOneByOne(text);
        ASSERT_EQ(utf8ToUtf16(text), expected) << round;
        EXPECT_EQ(utf16Length(text), expected.size()) << round;
        bool valid = true;
        for (size_t i = 0; i < text.size();) {
            const size_t before = i;
            if (nextCodePoint(text, i) == 0xFFFD && text.compare(before, 3, "\xEF\xBF\xBD") != 0)
                valid = false;
        }
        EXPECT_EQ(isValidUtf8(text), valid) << round;
        // Back to UTF-8: the well-formed text, a character at a time.
        std::string back;
        for (size_t i = 0; i < text.size();) appendUtf8(back, nextCodePoint(text, i));
        EXPECT_EQ(utf16ToUtf8(expected), back) << round;
        EXPECT_EQ(utf8LengthOfUtf16(expected), back.size());
    }
    // Lone surrogates inside long runs of one kind.
    std::u16string units(20, u'\x0416');
    units[9] = 0xDC00;
    units += std::u16string(20, u'q') + char16_t(0xD800);
    std::string want;
    for (int i = 0; i < 9; ++i) want += "\xD0\x96";
    want += "\xEF\xBF\xBD";
    for (int i = 0; i < 10; ++i) want += "\xD0\x96";
    want += std::string(20, 'q') + "\xEF\xBF\xBD";
    EXPECT_EQ(utf16ToUtf8(units), want);
}

TEST(Utf16Test, TextLengthFromEveryStartAndEnd) {
    std::u16string buffer;
    for (size_t start = 0; start < 16; ++start) {
        for (size_t length = 0; length < 40; ++length) {
            buffer.assign(80, u'\x0416');
            buffer[start + length] = 0;
            EXPECT_EQ(utf16TextLength(buffer.c_str() + start), length) << start << " " << length;
        }
    }
}

}  // namespace
}  // namespace rt
