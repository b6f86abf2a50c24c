/*
 * Checks the quoted-printable encoder in both its modes: mode 0 gives bare text with soft breaks,
 * mode 1 gives encoded words for headers. The third argument is the column at which the first line
 * starts. Most folding tests split the result at CRLF and measure each piece; the one on invalid
 * UTF-8 also decodes the pieces and compares them with the input bytes. The header function is
 * checked for passing plain values through and for escaping line breaks.
 */
#include "mime/mime_encoders.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using kv::encodeHeaderValue;
using kv::encodeMimeWord;

// Splits at CRLF alone, so a bare "\n" stays inside its piece. The rest after the last CRLF is
// always added, even when empty, so n breaks give n + 1 pieces.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
        out.push_back(text.substr(pos, end - pos));
    out.push_back(text.substr(pos));
    return out;
}

TEST(EncodeMimeWord, QuotedPrintableFoldsAt72PlainCharactersPerLine) {
    // 200 characters split as 72 + 72 + 56; the last line has no soft break.
    const std::vector<std::string> got = lines(encodeMimeWord(std::string(200, 'a'), 0, 0));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::string(72, 'a') + "=");
    EXPECT_EQ(got[1], std::string(72, 'a') + "=");
    EXPECT_EQ(got[2], std::string(56, 'a'));
}

TEST(EncodeMimeWord, Examples) {
    EXPECT_EQ(encodeMimeWord("Gr\u00fc\u00dfe", 1, 9), "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=");
    // A dot at the end of a line is escaped, while the line end itself stays as it is in mode 0.
    EXPECT_EQ(encodeMimeWord("Hello.\n", 0, 0), "Hello=2E\n");
    EXPECT_EQ(encodeMimeWord("a_b=c?d e\tf", 0, 0), "a=5Fb=3Dc?d e=09f");
    // Compared with mode 0 above, "?" is now escaped too and a blank becomes "_", since both would
    // otherwise clash with the syntax of an encoded word.
    EXPECT_EQ(encodeMimeWord("a_b=c?d e", 1, 0), "=?UTF-8?Q?a=5Fb=3Dc=3Fd_e?=");
    EXPECT_EQ(encodeMimeWord("end \r\nnext", 0, 0), "end \r\nnext");
    EXPECT_EQ(encodeMimeWord("", 0, 0), "");
    EXPECT_EQ(encodeMimeWord("", 1, 5),
              "=?UTF-8?Q?"
              "?=");
    EXPECT_EQ(encodeHeaderValue("", 9), "");
    // A plain 7-bit value is neither encoded nor folded, whatever its length.
    EXPECT_EQ(encodeHeaderValue(std::string(300, 'x'), 9), std::string(300, 'x'));
}

TEST(EncodeMimeWord, LineEndOfTheTextRestartsTheCountWithoutReserve) {
    const std::string text = "x\n" + std::string(80, 'b');
    const std::vector<std::string> got = lines(encodeMimeWord(text, 0, 0));
    // The first piece holds both text lines because the bare "\n" does not split it. After it come
    // 73 characters and the "=", 74 columns in all.
    EXPECT_EQ(got[0], "x\n" + std::string(73, 'b') + "=");  // one more than the first line gets
}

TEST(EncodeMimeWord, NeverSplitsACharacterAndKeepsLinesShort) {
    std::string text;
    // Each euro sign takes nine characters once encoded, so the 40 of them alone need 360 and must
    // fold.
    for (int i = 0; i < 40; ++i) text += "\u20ac-";  // three-byte character and a plain one
    for (int mode : {0, 1}) {
        const std::string out = encodeMimeWord(text, mode, mode ? 9 : 0);
        const std::vector<std::string> got = lines(out);
        ASSERT_GT(got.size(), 1u);
        for (size_t i = 0; i < got.size(); ++i) {
            // The 9 columns already taken count against the first line only.
            const size_t width = got[i].size() + (mode && i == 0 ? 9 : 0);
            EXPECT_LE(width, 76u) << got[i];
            // A fold never falls between the bytes of the euro sign.
            if (i + 1 < got.size()) {
                // Strips what closes the line, "?=" in mode 1 or the soft break "=" in mode 0, so
                // that the body ends with the last encoded byte.
                const std::string body = got[i].substr(0, got[i].size() - (mode ? 2 : 1));
                EXPECT_FALSE(body.ends_with("=E2") || body.ends_with("=E2=82")) << got[i];
            }
            if (mode) {
                // Searching backwards from position 0 tests the prefix alone. Later lines start
                // with a blank, which marks them as continuations of the same header.
                EXPECT_EQ(got[i].rfind(i == 0 ? "=?UTF-8?Q?" : " =?UTF-8?Q?", 0), 0u);
                EXPECT_EQ(got[i].substr(got[i].size() - 2), "?=");
            }
        }
    }
}

// Bytes that are not UTF-8 still fold: every line stays within 76 characters and the words
// decode back to the bytes given.
TEST(EncodeMimeWord, InvalidUtf8KeepsLinesShort) {
    // The last text is written in several literals because a hex escape takes in every hex digit
    // after it: "\x80a" in one piece would be read as a single number.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"stray continuations", std::string(100, '\x80')},
        {"continuations after a character", "\xC3\xA4" + std::string(60, '\xBF') + "tail"},
        {"FE and FF", std::string(50, '\xFE') + std::string(50, '\xFF')},
        {"lead bytes without continuations", std::string(40, '\xE2') + std::string(40, 'a')},
        {"six-byte leads", std::string(30, '\xFC') + std::string(60, '\x80')},
        {"mixed", std::string("\x80"
                              "a\xBF"
                              "b\xC3") +
                      std::string(80, '\x9F') + "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        for (int mode : {0, 1}) {
            for (int64_t column : {0, 9, 40}) {
                const std::string out = encodeMimeWord(c.text, mode, column);
                const std::vector<std::string> got = lines(out);
                std::string decoded;
                for (size_t i = 0; i < got.size(); ++i) {
                    const size_t width = got[i].size() + (i == 0 ? column : 0);
                    EXPECT_LE(width, 76u) << c.name << " mode " << mode << ": " << got[i];
                    std::string body = got[i];
                    if (mode) {
                        const size_t start = body.find("=?UTF-8?Q?");
                        ASSERT_NE(start, std::string::npos) << body;
                        // The opening takes 10 characters and the closing 2, hence 12. Counting
                        // from the found start also skips the blank before a continued word.
                        body = body.substr(start + 10, body.size() - start - 12);
                    } else if (i + 1 < got.size()) {
                        body.pop_back();  // the soft break
                    }
                    for (size_t k = 0; k < body.size(); ++k) {
                        // An escape is "=" and two hex digits: "=E2" gives byte 0xE2, and the loop
                        // steps over all three characters.
                        if (body[k] == '=') {
                            decoded +=
                                static_cast<char>(std::stoi(body.substr(k + 1, 2), nullptr, 16));
                            k += 2;
                        } else {
                            // "_" stands for a blank only inside an encoded word; in mode 0 it is
                            // an ordinary character.
                            decoded += body[k] == '_' && mode ? ' ' : body[k];
                        }
                    }
                }
                EXPECT_EQ(decoded, c.text) << c.name << " mode " << mode;
            }
        }
    }
}

TEST(EncodeHeaderValue, LineBreaksNeverReachTheHeaderRaw) {
    // A 7-bit value with a line end is encoded; inside an encoded word CR and LF are escaped.
    EXPECT_EQ(encodeHeaderValue("a\r\nBcc: x@y", 9), "=?UTF-8?Q?a=0D=0ABcc:_x@y?=");
    // Unlike mode 0, which keeps line ends, mode 1 writes the "\n" as "=0A".
    EXPECT_EQ(encodeMimeWord("\u00e4\nb", 1, 0), "=?UTF-8?Q?=C3=A4=0Ab?=");
}

TEST(Utf8SequenceLength, Table) {
    // Zero marks bytes that can't start a sequence: continuations, 0xFE and 0xFF. The lengths 5
    // and 6 belong to lead bytes that modern UTF-8 no longer allows.
    const std::pair<unsigned char, int> cases[] = {{0x41, 1}, {0x80, 0}, {0xBF, 0}, {0xC3, 2},
                                                   {0xE2, 3}, {0xF0, 4}, {0xF8, 5}, {0xFC, 6},
                                                   {0xFE, 0}, {0xFF, 0}};
    for (const auto& [byte, length] : cases) EXPECT_EQ(kv::utf8SequenceLength(byte), length);
    EXPECT_TRUE(kv::isAscii7(""));
    EXPECT_TRUE(kv::isAscii7("plain ~"));
    EXPECT_FALSE(kv::isAscii7("caf\u00e9"));
}

}  // namespace
