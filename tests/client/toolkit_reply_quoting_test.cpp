// Quoting a received text for a reply.
#include <gtest/gtest.h>

#include "client/toolkit/reply_quoting.h"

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

}  // namespace
}  // namespace kv::client
