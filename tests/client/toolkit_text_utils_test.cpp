// Text and system utilities of the client toolkit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "client/app/container_opening.h"
#include "client/toolkit/text_utils.h"
#include "foundation/base64_hex.h"
#include "foundation/logger.h"
#include "mime/html_entities.h"
#include "platform/utf16.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

// Pins down exact results of the client's text and system helpers, mostly with tables of input and
// expected output. The HTML tests feed textToHtml's output to decodeHtmlEntities and
// textFromTextHtml, so a change to the escaping must be matched in the way back. Tests that touch
// files work in temporary folders of their own. The printer tests put a scripted lpstat first in
// PATH, and the header test redirects the logger. Both are process-wide settings, so such tests
// must not run side by side in one process.
TEST(TextToHtml, Cases) {
    const std::pair<const char*, const char*> cases[] = {
        {"a < b & c", "a &lt; b &amp; c"},
        {"say \"hi\" 'Bob'", "say &quot;hi&quot; &#39;Bob&#39;"},
        {"x\r\ny", "x<br>\ny"},
        {"x\ry\nz", "x<br>\ny<br>\nz"},
        {"   ", "&nbsp;&nbsp; "},
        {"    ", "&nbsp;&nbsp;&nbsp;&nbsp;"},
        {"\xc2\xa9", "&copy;"},
        {"\xc2\xae", "&reg;"},
        {"\xc3\x97\xc2\xa1\xc2\xa0\xc2\xac\xc2\xad\"",
         "\xc3\x97\xc2\xa1\xc2\xa0\xc2\xac\xc2\xad&quot;"},
        {"\xc3\xa9\xc2\xbd\xc3\xb7", "&eacute;&frac12;&divide;"},
        {"a\tb", "a<span style='white-space:pre'>\t</span>b"},
        {"\xf0\x9f\x98\x80>", "\xf0\x9f\x98\x80&gt;"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(textToHtml(in), out) << in;
}

TEST(TextToHtml, EveryConvertedLatin1CharacterDecodesBack) {
    // Counting the conversions guards against a table that silently loses names: a character that
    // is merely copied skips the checks inside the loop, so only the total below would show it.
    int converted = 0;
    for (char32_t c = 0xA0; c <= 0xFF; ++c) {
        std::string one;
        rt::appendUtf8(one, c);
        const std::string html = textToHtml(one);
        if (html != one) {
            ++converted;
            EXPECT_EQ(html.front(), '&');
            EXPECT_EQ(kv::decodeHtmlEntities(html), one) << html;
        }
    }
    EXPECT_EQ(converted, 96 - 5);  // all but U+00A0, A1, AC, AD and D7
}

// Received text of every script, and bytes that are no UTF-8 at all, shows as it was sent: only
// Latin-1 has names, everything else is copied whole, a broken byte becomes U+FFFD.
TEST(TextToHtml, TextOfAnyScriptAndBrokenBytes) {
    const std::string fffd = "\xef\xbf\xbd";
    // Broken input is replaced byte by byte, not sequence by sequence: E2 82 before "<" gives two
    // U+FFFD, and the "<" is still escaped rather than swallowed as the missing third byte.
    const std::pair<std::string, std::string> cases[] = {
        {"\xe2\x82\xac 12,50", "\xe2\x82\xac 12,50"},  // €
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
         "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"\xe4\xb8\xad\xe6\x96\x87<b>", "\xe4\xb8\xad\xe6\x96\x87&lt;b&gt;"},  // 中文
        {"\xe2\x80\xae\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 txt.exe",       // U+202E, Arabic
         "\xe2\x80\xae\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 txt.exe"},
        {"\xe2\x81\xa7\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\xe2\x81\xa9",  // U+2067 Hebrew U+2069
         "\xe2\x81\xa7\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\xe2\x81\xa9"},
        {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd  \xf0\x9f\x98\x80",  // 👍🏽  😀
         "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd&nbsp;&nbsp;\xf0\x9f\x98\x80"},
        {"\xc5\xbf \xc4\x80 \xc3\xbf",
         "\xc5\xbf \xc4\x80 &yuml;"},  // U+017F, U+0100 past the table
        {fffd + "x", fffd + "x"},
        {"a\xff"
         "b",
         "a" + fffd + "b"},                               // a byte that is never UTF-8
        {"\x80\xbf", fffd + fffd},                        // stray continuation bytes
        {"caf\xe9 <", "caf" + fffd + " &lt;"},            // Latin-1, not UTF-8
        {"\xc3", fffd},                                   // cut at the end
        {"\xe2\x82<", fffd + fffd + "&lt;"},              // cut before a sign
        {"\xc0\xaf", fffd + fffd},                        // overlong "/"
        {"\xed\xa0\x80", fffd + fffd + fffd},             // a surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    // The failing input is printed as hex because some cases are not valid UTF-8 and would garble
    // the test output.
    for (const auto& [in, out] : cases) {
        const std::string html = textToHtml(in);
        EXPECT_EQ(html, out) << utf8ToHex(in);
        EXPECT_TRUE(rt::isValidUtf8(html)) << utf8ToHex(in);
    }
}

TEST(TextToHtml, EveryCharacterComesBackFromTheFragment) {
    std::string all;
    // Surrogates are skipped since they have no valid UTF-8 form. ASCII is left out because tabs
    // and line ends become tags there, which decoding character references alone would not turn
    // back.
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF) rt::appendUtf8(all, c);
    const std::string html = textToHtml(all);
    EXPECT_TRUE(rt::isValidUtf8(html));
    EXPECT_EQ(kv::decodeHtmlEntities(html), all);
}

TEST(TextToHtml, LongLinesOfAnyScript) {
    // The units take one, three, four and two bytes, so a line reaches up to 400,000 bytes. None
    // of them needs escaping, hence the text must come back unchanged.
    for (const std::string unit : {"x", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xd7\xa9"}) {
        std::string line;
        for (int i = 0; i < 100000; ++i) line += unit;
        EXPECT_EQ(textToHtml(line), line);
        // The long text behind the break shows that conversion goes on correctly after an escape
        // and a line end.
        EXPECT_EQ(textToHtml(line + "<\n" + line), line + "&lt;<br>\n" + line);
    }
    // The worst growth for broken input: 100,000 bytes turn into 300,000, three for each U+FFFD.
    const std::string broken(100000, '\xff');
    std::string expected;
    for (int i = 0; i < 100000; ++i) expected += "\xef\xbf\xbd";
    EXPECT_EQ(textToHtml(broken), expected);
}

// Plain text that holds angle brackets, markup or references shows as it was written: what looks
// like a tag is escaped, and the typed text comes back from the fragment.
TEST(TextToHtml, MarkupInPlainTextShowsAsWritten) {
    // Input is never taken for HTML, even if it already holds references: a typed "&" is escaped
    // again, so the reader sees the reference's letters and not the character it names.
    const std::pair<std::string, std::string> cases[] = {
        {"A < b and", "A &lt; b and"},
        {"<not a tag>", "&lt;not a tag&gt;"},
        {"Alice Example <alice@example.com>", "Alice Example &lt;alice@example.com&gt;"},
        {"<p>para</p>", "&lt;p&gt;para&lt;/p&gt;"},
        {"line<br>\nnext", "line&lt;br&gt;<br>\nnext"},
        {"&copy; &amp; &lt;b&gt;", "&amp;copy; &amp;amp; &amp;lt;b&amp;gt;"},  // as typed
        {"AT&T \xe2\x82\xac&\xd0\x96 \xe4\xb8\xad&#20013;",
         "AT&amp;T \xe2\x82\xac&amp;\xd0\x96 \xe4\xb8\xad&amp;#20013;"},
        // Quotes stay text in an attribute value of either quote, and no "target=" or "class="
        // that a page rewrites is left in the fragment.
        {"target='_blank' class=\"moz-signature\"",
         "target=&#39;_blank&#39; class=&quot;moz-signature&quot;"},
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \"\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\"",
         "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d &quot;\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a&quot;"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e <\xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0>",
         "Gr&uuml;&szlig;e &lt;\xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0&gt;"},
        {"\xe4\xb8\xad<\xe6\x96\x87>", "\xe4\xb8\xad&lt;\xe6\x96\x87&gt;"},
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d <\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a>",
         "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d &lt;\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a&gt;"},
        {"<\xf0\x9f\x98\x80>", "&lt;\xf0\x9f\x98\x80&gt;"},
        {"<\xff>", "&lt;\xef\xbf\xbd&gt;"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(textToHtml(in), out) << in;
}

// The text behind a conversion comes back whole; HTML that is no conversion is left alone.
TEST(TextFromTextHtml, TextsComeBackAndWrittenHtmlDoesNot) {
    // These texts use line feeds only, because other line ends do not survive the round trip. The
    // empty text is included as it must give an empty string, not a missing value.
    const std::string texts[] = {
        "",
        "Mit freundlichen Gr\xc3\xbc\xc3\x9f"
        "en\nAlice",
        "A < b and c > d",
        "<not a tag>\n<alice@example.com>",
        "<p>typed markup</p>",
        "  two\tblanks   and a tab \xc2\xa0 no-break",
        "\xc2\xa9 \xc2\xbd \xc3\xb7 \xc3\x97 \xc2\xa1",
        "\xe2\x82\xac \xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0 "
        "\xe7\x88\xb1\xe4\xb8\xbd\xe4\xb8\x9d",
        "\xe2\x80\xae\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7",
        "\xf0\x9f\x8c\x8d\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\n\n",
        "AT&T &amp;",
        "&lt;b&gt; &copy; &#39; \"q\" 'a' &nbsp;",
        "\xd0\x90&\xd0\x91 \xe4\xb8\xad&\xe6\x96\x87 \xf0\x9f\x98\x80&amp;",
    };
    for (const std::string& text : texts) {
        const std::optional<std::string> back = textFromTextHtml(textToHtml(text));
        // The assertion has to come before the dereference below, as reading an empty optional is
        // undefined.
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, text);
    }
    // Line ends of every kind come back as line feeds.
    EXPECT_EQ(textFromTextHtml(textToHtml("a\r\nb\rc")), "a\nb\nc");

    // None of these can be output of textToHtml, which is how written HTML is told from converted
    // text. Three blanks, for example, come out as two no-break references and a plain blank,
    // never with the plain blank in the middle.
    const std::string written[] = {
        "<b>Alice</b>",
        "line<br>next",  // a break without its line feed
        "<br>",
        "&nbsp; &nbsp;x",  // blanks textToHtml never writes so
        "Gr\xc3\xbc\xc3\x9f"
        "e",  // a Latin-1 letter textToHtml would have named
        "<alice@example.com>",
        "a\nb",  // a bare line feed
        "\xff broken",
        "<span style='white-space:pre'>x</span>",
    };
    for (const std::string& html : written) EXPECT_FALSE(textFromTextHtml(html)) << html;
}

// What earlier versions of the program made of typed text (settings files keep it): "&" and the
// quotes as typed. It is read back as that text; where both readings fit, the present one wins.
TEST(TextFromTextHtml, ConversionsOfEarlierVersionsComeBack) {
    // A bare "&" or quote rules out the present conversion, and then "&amp;" stays as typed, as at
    // the end of the fifth case. In the last case nothing rules it out, so "&amp;lt;" becomes
    // "&lt;", where the earlier reading would have kept all of it.
    const std::pair<std::string, std::string> cases[] = {
        {"Tom & Jerry<br>\nBob", "Tom & Jerry\nBob"},
        {"&nbsp;&nbsp;1 &lt; 2 & 3", "  1 < 2 & 3"},
        {"say \"hi\" 'x'", "say \"hi\" 'x'"},
        {"a &amp b", "a &amp b"},
        {"Gr&uuml;&szlig;e & &lt;3 &amp;",
         "Gr\xc3\xbc\xc3\x9f"
         "e & <3 &amp;"},
        {"\xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0 & "
         "\xe7\x88\xb1<br>\n\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d "
         "\"\xf0\x9f\x8c\x8d\"",
         "\xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0 & "
         "\xe7\x88\xb1\n\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d "
         "\"\xf0\x9f\x8c\x8d\""},
        // Both readings fit: the present conversion's.
        {"x &amp;lt; y &lt;", "x &lt; y <"},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(textFromTextHtml(html), text) << html;
}

TEST(UrlDecode, Cases) {
    // An escape stands for one Latin-1 character, not for a UTF-8 byte: %C3%A9 gives U+00C3 and
    // U+00A9, which take four bytes. A malformed escape still uses up two characters after the
    // percent sign: "%zz!" leaves "!", and "%4G" yields the value 4 from its one valid digit.
    const std::pair<const char*, const char*> cases[] = {
        {"a+b%20c", "a b c"}, {"%41%42", "AB"}, {"%C3%A9", "\xc3\x83\xc2\xa9"},
        {"%zz!", "!"},        {"%4G", "\x04"},  {"abc%", "abc"},
        {"%4", "\x04"},       {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(urlDecode(in), out) << in;
}

TEST(Utf8ToHex, Cases) {
    // The digits are those of the UTF-8 bytes in upper case, so a two-byte character gives four
    // digits.
    EXPECT_EQ(utf8ToHex("\xc3\xa9"), "C3A9");
    EXPECT_EQ(utf8ToHex("AB"), "4142");
    EXPECT_EQ(utf8ToHex(""), "");
}

TEST(Base64DecodeText, RoundTripsAndEdges) {
    for (const char* text : {"plain", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80 smile", "a"}) {
        EXPECT_EQ(Base64DecodeText(kv::base64EncodeString(text)), text);
        // The same data in the URL-safe alphabet with a line break in the middle must decode
        // alike, as encoded text may arrive folded and in either alphabet.
        std::string urlSafe = kv::base64EncodeString(text);
        std::replace(urlSafe.begin(), urlSafe.end(), '+', '-');
        std::replace(urlSafe.begin(), urlSafe.end(), '/', '_');
        urlSafe.insert(urlSafe.size() / 2, "\r\n");
        EXPECT_EQ(Base64DecodeText(urlSafe), text);
    }
    EXPECT_EQ(Base64DecodeText(""), "");
    // The decoded bytes are read as little-endian 16-bit units: 41 00 gives "A", and 42 has no
    // second byte.
    EXPECT_EQ(Base64DecodeText(kv::base64Encode(std::string("A\0B", 3))), "A");  // odd byte dropped
}

TEST(ClearFolder, DeletesFilesOnly) {
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("a.txt"), "a");
    kvtest::writeFile(dir.file(".hidden"), "h");
    ::mkdir(dir.file("sub").c_str(), 0700);
    kvtest::writeFile(dir.file("sub/b.txt"), "b");
    // The link points out of the cleared folder, so deleting through it would destroy a file
    // elsewhere.
    kvtest::TempDir outside;
    kvtest::writeFile(outside.file("target"), "t");
    ASSERT_EQ(::symlink(outside.file("target").c_str(), dir.file("link").c_str()), 0);

    // If the name were joined to the path without adding a slash, no file inside would be found.
    EXPECT_EQ(ClearFolder(dir.path()), 0);  // without the trailing slash
    EXPECT_EQ(kvtest::modeOf(dir.file("a.txt")), -1);
    EXPECT_EQ(kvtest::modeOf(dir.file(".hidden")), -1);
    // The target still exists, so -1 can only mean that the link itself is gone.
    EXPECT_EQ(kvtest::modeOf(dir.file("link")), -1);
    EXPECT_EQ(kvtest::readFile(outside.file("target")), "t");  // the link's target stays
    EXPECT_EQ(kvtest::readFile(dir.file("sub/b.txt")), "b");
    kvtest::writeFile(dir.file("c"), "c");
    EXPECT_EQ(ClearFolder(dir.path() + "/"), 0);
    EXPECT_EQ(kvtest::modeOf(dir.file("c")), -1);
    // A folder that does not exist counts as already cleared and gives 0.
    EXPECT_EQ(ClearFolder(dir.file("missing")), 0);
}

TEST(AddAttachmentFolder, OffersFilesDirectlyInside) {
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("a.txt"), "a");
    kvtest::writeFile(dir.file(".hidden"), "h");
    ::mkdir(dir.file("sub").c_str(), 0700);
    kvtest::writeFile(dir.file("sub/b.txt"), "b");
    // Both spellings must offer identical paths, so a slash is added only where it is missing.
    for (const std::string& folder : {dir.path(), dir.path() + "/"}) {
        std::vector<std::string> offered;
        AddAttachmentFolder(7, folder, [&](int64_t gadget, const std::string& path) {
            EXPECT_EQ(gadget, 7);
            offered.push_back(path);
        });
        // Directory order is unspecified, so the paths are sorted before comparing; "." sorts
        // before "a".
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, (std::vector<std::string>{dir.file(".hidden"), dir.file("a.txt")}));
    }
    bool called = false;
    AddAttachmentFolder(7, dir.file("missing"),
                        [&](int64_t, const std::string&) { called = true; });
    EXPECT_FALSE(called);
}

// Makes the printer functions run a script in place of the system's lpstat, so results do not
// depend on the printers of the machine. Call install before the function under test; calling it
// again replaces the output.
class FakeLpstat : public ::testing::Test {
  protected:
    // Installs an "lpstat" that prints `output` whatever its arguments.
    void install(const std::string& output) {
        // The output sits inside single quotes in the script, so it may contain line feeds but no
        // single quote. The "%s" format keeps percent signs and backslashes in it literal.
        kvtest::writeFile(bin_.file("lpstat"), "#!/bin/sh\nprintf '%s' '" + output + "'\n");
        ::chmod(bin_.file("lpstat").c_str(), 0755);
    }
    // Must stay declared before path_, whose initializer uses this folder; members are initialized
    // in order of declaration.
    kvtest::TempDir bin_;
    kvtest::ScopedEnv path_{"PATH", bin_.path() + ":/usr/bin:/bin"};
};

TEST_F(FakeLpstat, PrinterNames) {
    // The first and third lines count only because their times contain colons; the line without
    // one is skipped. The name is what stands between the first and second blank.
    install(
        "printer P1 is idle.  enabled since Sat 12 Dec 2026 09:00:00\nno colon here\n"
        "printer P3 disabled since Sat 12 Dec 2026 10:00:00 -\n");
    EXPECT_EQ(GetPrinterNames(), "P1,P3");
    // Two blanks in a row enclose an empty name, which keeps its place in the list: P1, nothing,
    // P3.
    install("printer P1 x:\nprinter  y:\nprinter P3 z:\n");
    EXPECT_EQ(GetPrinterNames(), "P1,,P3");
    install("");
    EXPECT_EQ(GetPrinterNames(), "");
}

TEST_F(FakeLpstat, DefaultPrinter) {
    install("system default destination: Office_Laser\n");
    EXPECT_EQ(GetDefaultPrinter(), "Office_Laser");
    // Without a colon there is no name to take, so the result is empty rather than the message.
    install("no system default destination\n");
    EXPECT_EQ(GetDefaultPrinter(), "");
}

TEST(LpstatMissing, GivesEmptyTexts) {
    kvtest::TempDir empty;
    // PATH holds nothing but an empty folder, so lpstat cannot be started at all, unlike the case
    // where it runs and prints nothing.
    kvtest::ScopedEnv path("PATH", empty.path());
    EXPECT_EQ(GetPrinterNames(), "");
    EXPECT_EQ(GetDefaultPrinter(), "");
}

TEST(GetHeadersFromKvc, Cases) {
    kvtest::TempDir dir;
    // U+00FF in UTF-8. The header ends at the first FF byte, and the result carries this character
    // at its end even if the file has no such byte or is empty.
    const std::string y = "\xc3\xbf";
    struct Case {
        std::string bytes;
        std::string header;
    };
    // Bytes after the FF never show up in the result. A leading byte order mark is dropped and the
    // UTF-8 behind it kept, while a lone E4, which is no valid UTF-8, is read as Latin-1.
    const Case cases[] = {
        {"\xff"
         "Type=mail",
         y},
        {"", y},
        {"\xff\xfeT\0", y},
        {"Type=mail\nTo=a@b.c\n\xff\x01\x02", "Type=mail\nTo=a@b.c\n" + y},
        {"\xef\xbb\xbfType=\xc3\xa9\xff", "Type=\xc3\xa9" + y},
        {"Name=\xe4\xff", "Name=\xc3\xa4" + y},
    };
    for (const Case& c : cases) {
        kvtest::writeFile(dir.file("c.kvc"), c.bytes);
        EXPECT_EQ(getHeadersFromKVC(dir.file("c.kvc")), c.header);
    }
    // With no FF byte to stop at, the header is cut at 32,768 bytes, and the end character is
    // still added.
    kvtest::writeFile(dir.file("big.kvc"), std::string(100000, 'a'));
    EXPECT_EQ(getHeadersFromKVC(dir.file("big.kvc")), std::string(32768, 'a') + y);

    kv::SetLogFilePath(dir.file("log.txt"));
    // Logging has to be on before the failing calls, since the log is the one place where the two
    // failures differ: both return an empty text, without the end character that an empty file
    // gets.
    kv::SetLogLevel(kv::kLogCrit);
    EXPECT_EQ(getHeadersFromKVC(dir.file("missing.kvc")), "");
    EXPECT_EQ(getHeadersFromKVC(dir.path()), "");
    // Switched off again so that later tests do not write to a log in this test's temporary
    // folder.
    kv::SetLogLevel(kv::kLogNone);
    const std::string log = kvtest::readFile(dir.file("log.txt"));
    EXPECT_NE(log.find("getHeadersFromKVC(Utils:930): file size of [" + dir.file("missing.kvc") +
                       "] is [-1]"),
              std::string::npos);
    // The folder passed as a file is reported as -2, apart from the -1 for a missing file.
    EXPECT_NE(log.find("is [-2]"), std::string::npos);
}

}  // namespace
}  // namespace kv::client
