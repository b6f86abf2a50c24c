#include <gtest/gtest.h>

#include <iterator>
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

}  // namespace
}  // namespace rt
