// The PDF object lexer over bytes in memory: strings with their escapes and the end look-ahead,
// hex strings, names, direct objects, arrays, comments, tokens and the byte primitives.
#include "invoice/pdf_lexer.h"

#include <gtest/gtest.h>

#include "pdf_test_support.h"

namespace kv {
namespace {

using kvtest::LexerDoc;

// Feeds byte strings held in memory to the lexer functions and checks what comes back, what
// doc.status says (0, or 99 for refused input) and, through rest(), how far the cursor moved. The
// table tests give each input a fresh LexerDoc, because status, lastInteger and the cursor live in
// the document and would carry over. latin() builds the expected strings by widening each byte to
// one UTF-16 unit; its unsigned char loop variable keeps bytes from 0x80 up from being
// sign-extended.
std::u16string latin(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(c);
    return out;
}

struct StringCase {
    std::string input;
    std::u16string value;
    std::string rest;  // what is left to read afterwards
};

TEST(PdfLexer, StringsAndEscapes) {
    // An escape takes at most three octal digits: \1012 is 65 ("A") and then a plain "2", while
    // \777 stays 511 because units are not cut to a byte. A ")" followed by \n\r/ ends the string
    // even with a parenthesis still open or a backslash before it, so a path ending in a backslash
    // survives. An unknown escape keeps its backslash, \000 vanishes, and an escaped line break
    // vanishes with the line ends after it. In hex, other characters are skipped and an odd last
    // digit is padded with 0: 414 gives 41 40, "A@".
    const StringCase cases[] = {
        {"(a(b)z) x", latin("a(b)z"), " x"},
        {"(a\\)b)", latin("a)b"), ""},
        {"(a\\(b)c", latin("a(b"), "c"},
        {"((x)\n\r/Key", latin("(x"), "\n\r/Key"},
        {"(D:\\dir\\)\n\r/Next", latin("D:\\dir\\"), "\n\r/Next"},
        {"(\\101)", latin("A"), ""},
        {"(\\1012)", latin("A2"), ""},
        {"(\\12x)", latin("\nx"), ""},
        {"(\\777)", std::u16string(1, char16_t(511)), ""},
        {"(a\\qb)", latin("a\\qb"), ""},
        {"(a\\\r\n\nb)", latin("ab"), ""},
        {"(a\\\nb)", latin("ab"), ""},
        {"(\\n\\r\\t\\b\\f\\\\)", latin("\n\r\t\b\f\\"), ""},
        {"(a\\000b)", latin("ab"), ""},
        {"(open", latin("open"), ""},
        {"<48656C6c6F> ", latin("Hello"), " "},
        {"<4 1>", latin("A"), ""},
        {"<414>", latin("A@"), ""},
        {"<>", u"", ""},
        {"<4\n1 zz>", latin("A"), ""},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.input);
        LexerDoc d(c.input);
        EXPECT_EQ(tpp_parseString(&d.doc), c.value);
        EXPECT_EQ(d.doc.status, 0);
        EXPECT_EQ(d.rest(), c.rest);
    }
    // Input that opens with neither "(" nor "<" is refused, but its first byte is already
    // consumed, so a caller can't retry from the same place.
    LexerDoc bad("x(y)");
    EXPECT_EQ(tpp_parseString(&bad.doc), u"");
    EXPECT_EQ(bad.doc.status, 99);
    EXPECT_EQ(bad.rest(), "(y)");
}

TEST(PdfLexer, Names) {
    // "#" is decoded only with two hex digits after it: #42 becomes "B", "#4 " stays as written. A
    // decoded blank (#20) belongs to the name, a literal one ends it. A lone "/" is a valid empty
    // name, so only the status tells it from the refusal below.
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {"/A#42C", {"ABC", ""}},
        {"/A#4 x", {"A#4", " x"}},
        {"/Name%x y", {"Name%x", " y"}},
        {"/Type/Page", {"Type", "/Page"}},
        {"/A#20B ", {"A B", " "}},
        {"/a{b}c\tx", {"a{b}c", "\tx"}},
        {"/", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        LexerDoc d(c.first);
        EXPECT_EQ(tpp_parseDictName(&d.doc), c.second.first);
        EXPECT_EQ(d.doc.status, 0);
        EXPECT_EQ(d.rest(), c.second.second);
    }
    LexerDoc bad("Name");
    EXPECT_EQ(tpp_parseDictName(&bad.doc), "");
    EXPECT_EQ(bad.doc.status, 99);
}

struct ObjectCase {
    std::string input;
    int status;
    int64_t lastInteger;
    std::string rest;
};

TEST(PdfLexer, DirectObjects) {
    // A reference is not put together here: "123 0 R" yields 123 and leaves " 0 R" to the caller.
    // Only unsigned plain integers reach lastInteger; signed, real and malformed numbers are
    // accepted but leave it 0. endobj and endstream succeed without being consumed. After an
    // array's closing bracket, blanks and a comment are skipped too. 23 nines saturate at
    // INT64_MAX.
    const ObjectCase cases[] = {
        {"123 0 R", 0, 123, " 0 R"},
        {"-5 ", 0, 0, " "},
        {"+7 ", 0, 0, " "},
        {"1.5 ", 0, 0, " "},
        {"12E3 ", 0, 0, " "},
        {"1-2 ", 0, 0, " "},
        {"nullx", 0, 0, "x"},
        {"nul ", 99, 0, ""},
        {"true]", 0, 0, "]"},
        {"fals", 99, 0, ""},
        {"]", 99, 0, "]"},
        {"endobj", 0, 0, "endobj"},
        {"endstream x", 0, 0, "endstream x"},
        {"R x", 0, 0, " x"},
        {"", 99, 0, ""},
        {"  % note\n5 ", 0, 5, " "},
        {"%\xff\x80 comment\r7", 0, 7, ""},
        {"[1 (a]b) [2 (y)] <</K [3]>> /X] % c\n/Next", 0, 0, "/Next"},
        {"<</A 1>> x", 0, 1, "x"},  // the last integer inside stays
        {"<41> ", 0, 0, " "},
        {"(str) ", 0, 0, " "},
        {"/Nm ", 0, 0, " "},
        {"word ", 0, 0, " "},
        {"[1 2", 99, 0, ""},
        {"99999999999999999999999 ", 0, INT64_MAX, " "},
    };
    for (const ObjectCase& c : cases) {
        SCOPED_TRACE(c.input);
        LexerDoc d(c.input);
        d.doc.parseState = kStateNone;
        EXPECT_EQ(tpp_parseDirObject(&d.doc, "test"), c.status);
        EXPECT_EQ(d.doc.lastInteger, c.lastInteger);
        // For refused inputs the rest column is not compared, except for a lone "]", which must
        // stay unread although the status is 99.
        if (c.status == 0 || c.input == "]") {
            EXPECT_EQ(d.rest(), c.rest);
        }
    }
    // "nul" followed by a blank consumes the four bytes it compared.
    LexerDoc nul("nul x");
    EXPECT_EQ(tpp_parseDirObject(&nul.doc, "k"), 99);
    EXPECT_EQ(nul.rest(), "x");
}

TEST(PdfLexer, NestingIsBounded) {
    // The brackets are balanced, so the refusal can only come from the depth.
    LexerDoc arrays(std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_EQ(tpp_parseDirObject(&arrays.doc, "deep"), 99);
    std::string dicts;
    for (int i = 0; i < 5000; ++i) dicts += "<</A ";
    LexerDoc nested(dicts);
    nested.doc.parseState = kStateNone;
    EXPECT_EQ(tpp_parseDirObject(&nested.doc, "deep"), 99);
    // Nesting within the limit is read.
    LexerDoc fine(std::string(60, '[') + std::string(60, ']') + " x");
    EXPECT_EQ(tpp_parseDirObject(&fine.doc, "ok"), 0);
    // The blank after the outermost bracket is gone as well, as in the array case of
    // DirectObjects.
    EXPECT_EQ(fine.rest(), "x");
}

TEST(PdfLexer, TokensAndPrimitives) {
    LexerDoc d("obj<<");
    EXPECT_EQ(tpp_readToken(&d.doc), "obj");
    EXPECT_EQ(d.rest(), "<<");
    LexerDoc c("% comment\n123 0 R");
    EXPECT_EQ(tpp_readToken(&c.doc), "123");
    LexerDoc slash("/x");
    // A delimiter in first place gives an empty token and stays unread, so a loop over tokens must
    // step past it itself or it would never advance.
    EXPECT_EQ(tpp_readToken(&slash.doc), "");
    EXPECT_EQ(slash.rest(), "/x");
    LexerDoc end("  abc");
    EXPECT_EQ(tpp_readToken(&end.doc), "abc");
    // Reading at the end returns kTppEnd without moving: the position stays 5, the length of the
    // input.
    EXPECT_EQ(tpp_readByte(&end.doc), kTppEnd);
    EXPECT_EQ(tpp_peekByte(&end.doc), kTppEnd);
    EXPECT_EQ(end.position(), 5);
    EXPECT_EQ(tpp_atEnd(&end.doc), 1);

    // The explicit length is needed, since building the string from the literal alone would stop
    // at the zero byte.
    LexerDoc text(std::string("ab\0d", 4));
    tpp_seekTo(&text.doc, 2);
    EXPECT_EQ(tpp_readText(&text.doc, 4, 0, 0), "");
    // The offset counts from the start of the data, not from the cursor at 2. Only three bytes
    // remain from offset 1 and the text is cut at the zero, which leaves "b"; passing false, as
    // below, keeps the zero byte.
    EXPECT_EQ(tpp_readText(&text.doc, 4, 1, 1), "b");
    EXPECT_EQ(tpp_readText(&text.doc, 4, 1, 0, false), std::string("ab\0d", 4));

    // A token longer than the work buffer is refused, never copied past it.
    LexerDoc longToken(std::string(200000, 'x'));
    EXPECT_EQ(tpp_readToken(&longToken.doc), "");
    EXPECT_EQ(longToken.doc.status, 99);
    // Long value texts are read in pieces through the buffer.
    LexerDoc longText(std::string(150000, 'y'));
    EXPECT_EQ(tpp_readText(&longText.doc, 150000, 1, 0).size(), 150000u);
}

TEST(PdfLexer, CharacterClassesAndDigits) {
    for (int ch : {int{' '}, int{'\r'}, int{'\n'}, int{'\t'}, int{'<'}, int{'>'}, int{'['},
                   int{']'}, int{'('}, int{')'}, int{'/'}, kTppEnd})
        EXPECT_EQ(tpp_isDelimiter(ch), 1) << ch;
    // The set is narrower than in the PDF standard, where zero and form feed are white space and
    // braces and "%" are delimiters. Names such as /a{b}c and /Name%x rely on this.
    for (int ch : {0, 12, int{'{'}, int{'}'}, int{'%'}, int{'a'}})
        EXPECT_EQ(tpp_isDelimiter(ch), 0) << ch;
    // 7*64 + 7*8 + 7 = 511. Conversion stops at the first character that is no digit of the base,
    // and a value past the range is held at INT64_MAX, so that result can't be told from the
    // genuine maximum.
    EXPECT_EQ(tpp_digitsToInt(std::string("777"), 8), 511);
    EXPECT_EQ(tpp_digitsToInt(std::string("fF"), 16), 255);
    EXPECT_EQ(tpp_digitsToInt(std::string("12x4"), 10), 12);
    EXPECT_EQ(tpp_digitsToInt(std::string(""), 10), 0);
    EXPECT_EQ(tpp_digitsToInt(std::string("9223372036854775808"), 10), INT64_MAX);
    EXPECT_EQ(tpp_digitsToInt(std::string("9223372036854775807"), 10), INT64_MAX);
    EXPECT_EQ(tpp_decodeHex(u"  414 "), u"A@");
}

}  // namespace
}  // namespace kv
