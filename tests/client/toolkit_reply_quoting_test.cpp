// Quoting a received text for a reply.
#include <gtest/gtest.h>

#include <random>

#include "client/toolkit/reply_quoting.h"
#include "platform/utf16.h"

namespace kv::client {
namespace {

TEST(MakeZitat, LinesAndLineEnds) {
    EXPECT_EQ(MakeZitat("word", "> ", 113), "\r> word");
    EXPECT_EQ(MakeZitat("word\n", "> ", 113), "\r> word");
    EXPECT_EQ(MakeZitat("a\n\nb", "> ", 113), "\r> a\r> \r> b");
    EXPECT_EQ(MakeZitat("", "> ", 113), "");
    const std::string expected = "\r> one\r> two\r> \r> three";
    for (const char* text : {"one\r\ntwo\r\n\r\nthree", "one\ntwo\n\nthree", "one\rtwo\r\rthree"})
        EXPECT_EQ(MakeZitat(text, "> ", 113), expected);
}

TEST(MakeZitat, LongLines) {
    const std::string exact(113, 'x');
    EXPECT_EQ(MakeZitat(exact, ">", 113), "\r>" + exact);
    EXPECT_EQ(MakeZitat(std::string(200, 'x'), ">", 113),
              "\r>" + std::string(113, 'x') + "\r>" + std::string(87, 'x'));

    // A blank at position 98 lies before the search start (99): hard cut after 113.
    std::string early = std::string(97, 'a') + " " + std::string(100, 'b');
    EXPECT_EQ(MakeZitat(early, ">", 113), "\r>" + early.substr(0, 113) + "\r>" + early.substr(113));

    struct Case {
        size_t position;  // 1-based position of the break character
        char character;
        size_t firstPiece;
    };
    const Case cases[] = {{113, '-', 113}, {114, ':', 113},  {100, '|', 100},
                          {99, '/', 99},   {105, '\\', 105}, {106, ' ', 106}};
    for (const Case& c : cases) {
        std::string line(200, 'z');
        line[c.position - 1] = c.character;
        const std::string quoted = MakeZitat(line, ">", 113);
        EXPECT_EQ(quoted.substr(0, c.firstPiece + 2), "\r>" + line.substr(0, c.firstPiece))
            << c.position;
        EXPECT_EQ(quoted.substr(c.firstPiece + 2, 2), "\r>") << c.position;
    }

    // Only first occurrences count; the largest of them within the width wins.
    std::string two(200, 'q');
    two[99] = ' ';
    two[109] = ' ';
    two[104] = '-';
    EXPECT_EQ(MakeZitat(two, ">", 113).substr(0, 107), "\r>" + two.substr(0, 105));
}

TEST(MakeZitat, WidthCountsUtf16UnitsAndManyLines) {
    const std::string e = "\xc3\xa9";
    std::string line;
    for (int i = 0; i < 5; ++i) line += e;
    EXPECT_EQ(MakeZitat(line, "> ", 3), "\r> " + e + e + e + "\r> " + e + e);
    EXPECT_EQ(MakeZitat("abc", "> ", 0), "\r> a\r> b\r> c");

    const std::string many(40000, '\n');
    const std::string quoted = MakeZitat(many, "> ", 113);
    EXPECT_EQ(quoted.size(), 40000u * 3);
}

// The rule as it reads, searching the whole rest of the line for each piece: the reference for
// texts without characters beyond U+FFFF.
std::string quotedAsTheRuleReads(const std::string& line, const std::string& prefix, size_t width) {
    const std::u16string units = rt::utf8ToUtf16(line);
    std::u16string_view rest = units;
    std::u16string out;
    const std::u16string quote = rt::utf8ToUtf16(prefix);
    while (!rest.empty()) {
        size_t take = rest.size();
        if (rest.size() > width) {
            size_t best = 0;
            for (const char16_t c : std::u16string_view(u" -:|/\\")) {
                const size_t found = rest.find(c, width > 15 ? width - 15 : 0);
                if (found != std::u16string_view::npos && found + 1 <= width)
                    best = std::max(best, found + 1);
            }
            take = best ? best : width;
        }
        out += u'\r' + quote + std::u16string(rest.substr(0, take));
        rest.remove_prefix(take);
    }
    return rt::utf16ToUtf8(out);
}

TEST(MakeZitat, BreaksAsTheRuleOnLinesOfAnyScript) {
    const std::vector<std::string> pieces = {"a",           "\xe2\x82\xac",
                                             "\xd0\x96",    "\xe4\xb8\xad",
                                             "\xd8\xb9",    "\xe2\x80\xae",
                                             " ",           "-",
                                             ":",           "|",
                                             "/",           "\\",
                                             "\xef\xbf\xbd"};
    std::mt19937 random(28);
    for (int round = 0; round < 3000; ++round) {
        std::string line;
        const size_t length = 1 + random() % 400;
        for (size_t i = 0; i < length; ++i) {
            // Mostly letters, so that pieces often have no break character at all.
            const size_t pick = random() % 8 ? random() % 6 : random() % pieces.size();
            line += pieces[pick];
        }
        const size_t width = 1 + random() % 130;
        ASSERT_EQ(MakeZitat(line, "> ", int64_t(width)), quotedAsTheRuleReads(line, "> ", width))
            << line << " width " << width;
    }
    // 800,000 characters on one line (every break character in every word, so that the
    // reference, which searches the rest of the line, finds each soon).
    std::string words;
    while (words.size() < 800000) words += "Wort\xe2\x82\xac \xe4\xb8\xad\xe6\x96\x87-a:b|c/d\\e";
    EXPECT_EQ(MakeZitat(words, ">", 113), quotedAsTheRuleReads(words, ">", 113));
}

// A hard cut never parts the two halves of an emoji: the piece ends before it, or a width of one
// takes it whole.
TEST(MakeZitat, CharactersBeyondTheBasicPlaneStayWhole) {
    const std::string smile = "\xf0\x9f\x98\x80";  // two UTF-16 units
    std::string line;
    for (int i = 0; i < 100; ++i) line += smile;
    const std::string quoted = MakeZitat(line, "> ", 113);
    EXPECT_TRUE(rt::isValidUtf8(quoted));
    EXPECT_EQ(quoted.find("\xef\xbf\xbd"), std::string::npos);
    std::string first;
    for (int i = 0; i < 56; ++i) first += smile;
    std::string second;
    for (int i = 0; i < 44; ++i) second += smile;
    EXPECT_EQ(quoted, "\r> " + first + "\r> " + second);
    EXPECT_EQ(MakeZitat("a" + smile + smile, ">", 1), "\r>a\r>" + smile + "\r>" + smile);
    EXPECT_EQ(MakeZitat("ab" + smile + "c", ">", 3), "\r>ab\r>" + smile + "c");
}

}  // namespace
}  // namespace kv::client
