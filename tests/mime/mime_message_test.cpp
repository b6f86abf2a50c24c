/*
 * Builds messages from kv::MailMessage values and checks the finished MIME text from several
 * sides. Exact substring searches pin the raw bytes, golden files pin whole messages, and a Python
 * check compares the parsed message with a list of expectations, where an empty result means a
 * pass. Building is not read-only: the address lists and the file list in the MailMessage come
 * back rewritten, and some tests read them afterwards. The last tests leave whole messages aside
 * and look at file types, log lines and the address list helpers directly.
 */
#include "mime/mime_message.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "foundation/logger.h"
#include "mime/html_text.h"
#include "mime/mime_encoders.h"
#include "mime_test_support.h"

namespace {

using kvtest::built;
using kvtest::Expectations;
using kvtest::headerLines;

class MimeMessage : public kvtest::MimeEnvironment {
  protected:
    // Writes the bytes into the fixture's directory and returns the full path, which is what the
    // files list of a message expects. Several paths are joined with a single "|".
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.file(name);
        kvtest::writeFile(path, bytes);
        return path;
    }

    // Compares with tests/mime/golden/NAME; KV_UPDATE_GOLDEN=1 rewrites the file instead.
    static void expectGolden(const std::string& name, const std::string& message) {
        // In update mode the message is written and then read back at once, so the comparison
        // passes for that run and the new file has to be inspected by hand. An empty golden file
        // counts as missing. The ASSERT leaves only this function; the calling test goes on.
        const std::string path = std::string(KV_TEST_DATA_DIR) + "/mime/golden/" + name;
        if (std::getenv("KV_UPDATE_GOLDEN")) kvtest::writeFile(path, message);
        const std::string golden = kvtest::readFile(path);
        ASSERT_FALSE(golden.empty()) << "missing golden file " << path;
        EXPECT_EQ(message, golden) << name;
    }

    std::string check(const std::string& message, const Expectations& expect) {
        return kvtest::checkWithPython(dir_, message, expect);
    }
};

// Gives the same bytes for the same n and seed, so golden files stay stable. With seed 1 the
// values start 7, 138, 13: the third is 2 * 131 + 7 = 269, cut to its low eight bits. The i / 7
// term shifts the pattern slowly, and the values go above 127, so an attachment treated as text
// would show.
std::string bytesOf(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 7) & 0xFF);
    return s;
}

TEST_F(MimeMessage, PlainBodyWithFilesAndMemoryAttachment) {
    const std::string notes = "Line one.\nLine two_3=x\n";
    // The lengths leave unfinished Base64 lines. A line of 72 characters holds 54 bytes, so 200
    // bytes give three full lines and 38 bytes over (one "=" of padding), while the 55 bytes of
    // memo give one full line and a single byte (two "=").
    const std::string data = bytesOf(200, 1);
    const std::string memo = bytesOf(55, 2);
    kv::MailMessage m;
    m.fromName = "Alice Example";
    m.fromAddress = "alice@example.org";
    m.replyToName = "Help Desk";
    m.replyToAddress = "help@example.org";
    // Stray separators on purpose: a leading blank, a semicolon between entries and a comma at the
    // end here, leading semicolons in cc. The build writes the tidied lists back into m, which is
    // why both fields are compared again after built().
    m.to = " bob@example.net; carol@example.net,";
    m.cc = ";;dave@example.net";
    // A tab, a line feed followed by a blank, and three blanks in a row each have to come out as
    // one blank.
    m.subject = "Quarterly\treport\n for   Q1";
    m.body = "Hello Bob.\nSee the files.\r\nBye";
    m.files = file("notes.txt", notes) + "|" + file("data.bin", data);
    m.attachments.push_back(
        {memo.data(), 0, static_cast<int64_t>(memo.size()), "memo.pdf", "application/pdf"});
    // Null data with a length of 10 is left out without failing the message, so the expected part
    // count is 3 and not 4. A non-null pointer with length 0 is a different case and gives an
    // empty attachment.
    m.attachments.push_back({nullptr, 0, 10, "skipped.bin", "application/octet-stream"});
    const std::string message = built(m);
    EXPECT_EQ(m.to, "bob@example.net, carol@example.net");
    EXPECT_EQ(m.cc, "dave@example.net");
    expectGolden("plain_attachments.eml", message);
    // The Date value here is a constant and the golden file is compared byte for byte, so the test
    // depends on the fixture giving the same time and the same random values in each run.
    Expectations expect;
    expect.header("From", "Alice Example <alice@example.org>")
        .header("To", "bob@example.net, carol@example.net")
        .header("Cc", "dave@example.net")
        .header("Reply-To", "Help Desk <help@example.org>")
        .header("Subject", "Quarterly report for Q1")
        .header("Date", "Tue, 05 Mar 2024 09:07:02 +0100")
        .header("X-Mailer", "kessvoSMTPAgent")
        .text("Hello Bob.\nSee the files.\nBye")
        .attachment("notes.txt", notes, "text/plain")
        .attachment("data.bin", data, "application/x-fake")
        .attachment("memo.pdf", memo, "application/pdf")
        .parts(3);
    EXPECT_EQ(check(message, expect), "");
}

TEST_F(MimeMessage, HtmlBodyGetsAPlainAlternative) {
    kv::MailMessage m;
    m.fromName = "J\u00f6rg M\u00fcller";
    m.fromAddress = "joerg@example.de";
    m.to = "anna@example.de";
    m.subject = "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 Bericht";
    m.body =
        "<HTML><head><title>T</title></head><body><p>Hallo&nbsp;Anna,</p><ul><li>eins</li>"
        "<li>zwei</li></ul><script>alert('x')</script><p>Siehe <a "
        "href=\"https://example.de/b\">Bericht</a>.</p></body></html>";
    const std::string message = built(m);
    expectGolden("html_alternative.eml", message);
    // Derives the expected plain text with the library's own functions: unwanted elements are
    // removed first, then the rest is turned into text. The literal comparison below keeps this
    // from only testing the functions against themselves. It shows the script gone with its
    // content, list items marked with "* " and the link's address in brackets after its text.
    const std::string plain =
        kv::HtmlToText(kv::removeHtmlElements(m.body, "applet|script|object|iframe",
                                              "script|noframes|noscript|object|iframe"),
                       0);
    EXPECT_EQ(plain, "Hallo Anna,\n\n* eins\n* zwei\n\nSiehe Bericht (https://example.de/b) .\n");
    // With no reply-to address set, Reply-To carries the bare sender address without the display
    // name. The part count covers attachments only, so the plain and HTML alternatives leave it at
    // 0.
    Expectations expect;
    expect.header("From", "J\u00f6rg M\u00fcller <joerg@example.de>")
        .header("Subject", "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 Bericht")
        .header("Reply-To", "joerg@example.de")
        .noHeader("Cc")
        .text(plain)
        .html(m.body)
        .parts(0);
    EXPECT_EQ(check(message, expect), "");
}

// The plain alternative starts with what the page shows. A page like the reading window's (a
// stylesheet right after its body tag, the sender's own document with a head inside) gives no
// style or title; what the sender wrote as references reads as the HTML part shows it.
TEST_F(MimeMessage, PlainAlternativeShowsWhatThePageShows) {
    // Each pair holds a body and its expected plain text. In the second page references are
    // decoded exactly once: "&amp;lt;" becomes "&lt;" and stops there. "&#60;b&#62;" becomes a
    // visible "<b>", so tags have to be removed before references are decoded; the other way
    // round, that text would be taken for a tag and lost.
    const std::pair<const char*, const char*> pages[] = {
        {"<html>\n<head></head>\n<body style=\"margin:3pt;\">\n<style>\nbody { font-family: "
         "Arial; }\n</style>\n<html><head><title>Angebot</title></head><body><p>Preis: 12,50 "
         "\u20ac \u041f\u0440\u0438\u0432\u0435\u0442</p></body></html></body></html>",
         " Preis: 12,50 \u20ac \u041f\u0440\u0438\u0432\u0435\u0442\n"},
        {"<html><body><p>a &amp;lt; b</p><p>&#60;b&#62;kept&#60;/b&#62; x &#60; y &#62; z</p>"
         "<p>\u041f&#38;lt;\u4e2d &amp;nbsp;\u05e9</p></body></html>",
         "a &lt; b\n<b>kept</b> x < y > z\n\u041f&lt;\u4e2d &nbsp;\u05e9\n"},
    };
    for (const auto& [body, text] : pages) {
        kv::MailMessage m;
        m.fromAddress = "anna@example.de";
        m.to = "joerg@example.de";
        m.subject = "Angebot";
        m.body = body;
        Expectations expect;
        expect.text(text).html(m.body).parts(0);
        EXPECT_EQ(check(built(m), expect), "") << body;
    }
}

// A body its caller declares HTML goes out as text/html with the plain alternative, whatever its
// form; a fragment in a document of its own, a whole document as it is. Undeclared, the first
// 128 characters decide as before.
TEST_F(MimeMessage, BodyDeclaredHtmlGoesOutAsOneHtmlDocument) {
    const std::string fragment =
        "<p>Gr\u00fc\u00dfe \u20ac \u041f\u0440\u0438\u0432\u0435\u0442 \u4f60\u597d "
        "\u05e9\u05dc\u05d5\u05dd \U0001F600 <b>fett</b></p>";
    const std::string shown =
        "Gr\u00fc\u00dfe \u20ac \u041f\u0440\u0438\u0432\u0435\u0442 \u4f60\u597d "
        "\u05e9\u05dc\u05d5\u05dd \U0001F600 fett";
    // The comment holds 200 "=" characters, so the html tag lies well past the first 128
    // characters and detection alone would not find it. Only the declaration makes this body HTML.
    // The tag is also written in mixed case.
    const std::string document = "<!-- " + std::string(200, '=') + " -->\n<!DOCTYPE html>\n\n" +
                                 "<Html lang=\"de\"><body>" + fragment + "</body></Html>\n\n";
    // The third row sends the same fragment as the first without declaring it. It has no html tag,
    // so it goes out as plain text with its tags visible. The last row has no real markup at all,
    // yet the declaration still decides.
    const struct {
        const char* name;
        std::string body;
        bool declared;
        bool html;  // sent as text/html with the plain alternative
    } cases[] = {
        {"fragment declared", fragment, true, true},
        {"document after a long preamble declared", document, true, true},
        {"fragment not declared", fragment, false, false},
        {"text with angle brackets declared", "A < b \u0026 <not a tag> " + shown, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kv::MailMessage m;
        m.fromAddress = "anna@example.de";
        m.to = "joerg@example.de";
        m.subject = "Vorlage";
        m.body = c.body;
        m.bodyIsHtml = c.declared;
        const std::string message = built(m);
        EXPECT_EQ(message.find("multipart/alternative") != std::string::npos, c.html);
        Expectations expect;
        // "<Html" in this spelling occurs only in the whole document, so the search tells that
        // case apart. There the expectation is the inner fragment; for the other declared bodies
        // it is the body as given.
        if (c.html)
            expect.htmlDocument(c.body.find("<Html") == std::string::npos ? c.body : fragment);
        else
            expect.text(c.body);
        EXPECT_EQ(check(message, expect), "");
        if (c.html) {
            // The plain alternative shows the text without a tag.
            const size_t start = message.find("Content-Type: text/plain");
            // Cuts out the plain part, from its Content-Type line up to that of the HTML part.
            // This relies on the plain alternative coming first, as readers are meant to prefer
            // the last alternative they can show.
            const std::string plain =
                message.substr(start, message.find("Content-Type: text/html") - start);
            EXPECT_EQ(plain.find("<p>"), std::string::npos) << plain;
            EXPECT_EQ(plain.find("<b>"), std::string::npos) << plain;
            // "fett" is the last word of each declared body, so finding it shows that the
            // conversion did not stop early, for example at the emoji or at a loose "<".
            EXPECT_NE(plain.find("fett"), std::string::npos) << plain;
        }
    }
}

TEST_F(MimeMessage, EmptyFilesAndDifficultNamesSurvive) {
    kv::MailMessage m;
    m.fromAddress = "a@example.org";
    m.to = "b@example.org";
    m.subject = "names";
    m.body = "see attachments";
    m.files = file("empty file.txt", "") + "|" + file("My \"Report\".pdf", "%PDF-1.4\n");
    const std::string backslash = "C:\\temp\\x.bin";
    const std::string umlaut = "Gr\u00fc\u00dfe an alle aus dem sch\u00f6nen K\u00f6ln.txt";
    // Written raw into a header, this file name would end the line and start a header called X-E.
    // The parser has to give the name back complete, with its line end, and still see no such
    // header.
    const std::string injected = "n\r\nX-E: 5.txt";
    // 105 characters with a quotation mark in the middle, so the name needs both escaping and room
    // beyond a usual header line.
    const std::string longQuoted = std::string(70, 'q') + "\"" + std::string(30, 'r') + ".txt";
    // A valid address for an attachment of length 0; a null pointer is handled differently.
    static const char none[1] = {0};
    m.attachments = {{none, 0, 0, "zero.bin", "application/octet-stream"},
                     {"ab", 0, 2, backslash, "application/octet-stream"},
                     {"cd", 0, 2, umlaut, "text/plain"},
                     {"ef", 0, 2, injected, "text/plain"},
                     {"gh", 0, 2, longQuoted, "text/plain"}};
    const std::string message = built(m);
    expectGolden("odd_names.eml", message);
    // The first line end closes the size parameter, the second is the blank line that ends the
    // part's headers, and the third belongs to the boundary that follows.
    EXPECT_NE(message.find(" size=0\r\n\r\n\r\n--"), std::string::npos);  // no Base64 line
    Expectations expect;
    expect.attachment("empty file.txt", "", "text/plain")
        .attachment("My \"Report\".pdf", "%PDF-1.4\n", "application/pdf")
        .attachment("zero.bin", "", "application/octet-stream")
        .attachment(backslash, "ab", "application/octet-stream")
        .attachment(umlaut, "cd", "text/plain")
        .attachment(injected, "ef", "text/plain")
        .attachment(longQuoted, "gh", "text/plain")
        .noHeader("X-E")
        .parts(7);
    EXPECT_EQ(check(message, expect), "");
    // rfind with position 0 can match only at the start, so this is a "starts with" test. X-Mailer
    // is the one X- header allowed.
    for (const std::string& line : headerLines(message))
        EXPECT_TRUE(line.rfind("X-", 0) != 0 || line == "X-Mailer: kessvoSMTPAgent") << line;
}

// F8: a line end in any value can never start a header line of its own.
TEST_F(MimeMessage, LineEndsInValuesNeverStartHeaderLines) {
    // Each value carries its own marker name, so a failure shows which field let the line end
    // through. The kinds are mixed: CR LF, a lone LF, a lone CR, and an LF at the very end.
    kv::MailMessage m;
    m.fromName = "Eve\r\nBcc: x@evil";
    m.fromAddress = "eve@example.org\r\nX-A: 1";
    m.to = "a@example.org\r\nX-B: 2";
    m.cc = "c@example.org\nX-C: 3";
    m.replyToName = "R\rX-R: 9";
    m.replyToAddress = "r@example.org\n";
    m.subject = "S\r\nX-D: 4";
    m.body = "body";
    // A type with a line end in it is not repaired but replaced: the expectation below asks for
    // application/octet-stream.
    m.attachments = {{"x", 0, 1, "n.txt", "text/plain\r\nX-F: 6"}};
    const std::string message = built(m);
    const std::vector<std::string> lines = headerLines(message);
    // The prefixes a header line may have. The blank and the tab stand for folded lines, which
    // continue the header above them.
    const std::vector<std::string> known = {
        "From:",     "To:",           "Cc:",         "Reply-To:",     "Date:", "Subject:",
        "X-Mailer:", "MIME-Version:", "Message-Id:", "Content-Type:", " ",     "\t"};
    for (const std::string& line : lines) {
        bool ok = false;
        for (const std::string& k : known) ok = ok || line.rfind(k, 0) == 0;
        EXPECT_TRUE(ok) << "unexpected header line: " << line;
    }
    // Nowhere in the message, parts included, does an injected name start a line.
    EXPECT_EQ(message.find("\nX-"), message.find("\nX-Mailer: "));
    // The check above makes X-Mailer the first line that starts with "X-". Searching on from one
    // position further proves that it is also the last.
    EXPECT_EQ(message.find("\nX-", message.find("\nX-Mailer: ") + 1), std::string::npos);
    EXPECT_EQ(message.find("\nBcc"), std::string::npos);
    EXPECT_EQ(message.find("\rX-"), std::string::npos);
    Expectations expect;
    for (const char* h : {"Bcc", "X-A", "X-B", "X-C", "X-D", "X-F", "X-R"}) expect.noHeader(h);
    // The CR LF inside the subject turns into a single blank, so the injected text stays visible
    // as part of the value.
    expect.header("Subject", "S X-D: 4").attachment("n.txt", "x", "application/octet-stream");
    EXPECT_EQ(check(message, expect), "");
}

// F23: display names that are not 7-bit are encoded in To and Cc as in From and Reply-To.
TEST_F(MimeMessage, NonAsciiDisplayNamesAreEncodedEverywhere) {
    kv::MailMessage m;
    m.fromName = "Doe, Jane";
    m.fromAddress = "jane@example.org";
    m.replyToName = "S\u00f8ren";
    m.replyToAddress = "soren@example.dk";
    // The comma inside the quoted name must not split the entry, while the semicolon after it does
    // separate two recipients and is written as a comma.
    m.to = "J\u00f6rg M\u00fcller <j@example.de>, \"Doe, John\" <d@example.org>; plain@example.org";
    m.cc = "\"Zo\u00eb\" <z@example.org>";
    m.body = "x";
    const std::string message = built(m);
    // Checks the raw lines before any decoding, since the parser below would hand back readable
    // names and hide a byte that was sent unencoded.
    for (const std::string& line : headerLines(message)) EXPECT_TRUE(kv::isAscii7(line)) << line;
    EXPECT_NE(message.find("To: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <j@example.de>, \"Doe, John\" "
                           "<d@example.org>, plain@example.org\r\n"),
              std::string::npos);
    EXPECT_NE(message.find("From: \"Doe, Jane\" <jane@example.org>\r\n"), std::string::npos);
    // A name cannot smuggle in an address of its own.
    kv::MailMessage spoof;
    spoof.fromName = "\"a\" <boss@example.org> \"b\"";
    spoof.fromAddress = "eve@example.org";
    spoof.replyToName = "x <boss@example.org>";
    spoof.replyToAddress = "eve@example.org";
    const std::string spoofed = built(spoof);
    EXPECT_EQ(check(spoofed, Expectations()
                                 .header("From",
                                         "\"\\\"a\\\" <boss@example.org> \\\"b\\\"\" "
                                         "<eve@example.org>")
                                 .header("Reply-To", "\"x <boss@example.org>\" <eve@example.org>")),
              "");
    Expectations expect;
    expect
        .header("To",
                "J\u00f6rg M\u00fcller <j@example.de>, \"Doe, John\" <d@example.org>, "
                "plain@example.org")
        .header("Cc", "Zo\u00eb <z@example.org>")
        .header("Reply-To", "S\u00f8ren <soren@example.dk>")
        .header("From", "\"Doe, Jane\" <jane@example.org>");
    EXPECT_EQ(check(message, expect), "");
}

TEST_F(MimeMessage, LongRecipientListIsFoldedBetweenEntries) {
    kv::MailMessage m;
    m.fromAddress = "a@example.org";
    std::string to;
    // Ten entries of 22 characters, seventy of 23 and 79 separators of two give 1988 characters.
    // That is above the 998 a mail line may hold, so the header has to be folded.
    for (int i = 0; i < 80; ++i)
        to += (i ? ", " : "") + ("recipient" + std::to_string(i) + "@example.org");
    m.to = to;
    m.body = "x";
    const std::string message = built(m);
    for (const std::string& line : headerLines(message)) EXPECT_LE(line.size(), 998u);
    // Comparing with the unfolded input shows that folding neither adds nor loses anything, inside
    // an address or between two.
    EXPECT_EQ(check(message, Expectations().header("To", to)), "");
    // A short list stays on one line.
    kv::MailMessage s;
    s.to = "a@x, b@y";
    EXPECT_NE(built(s).find("\r\nTo: a@x, b@y\r\nReply-To: "), std::string::npos);
}

TEST_F(MimeMessage, HeaderLinesForMissingAndEmptyValues) {
    kv::MailMessage m;
    m.fromAddress = "a@example.org";
    m.replyToName = "Ignored";
    // Only separators and blanks, so the list becomes empty and the Cc header is left out. An
    // empty To list still gets its header line, as the next check shows.
    m.cc = " ;, ;";
    const std::string message = built(m);
    // An empty display name leaves two blanks after "From:". The reply-to name has no address to
    // go with it, so it is dropped and the sender's address is used. The match is at position 0,
    // so these lines open the message in this order.
    EXPECT_EQ(
        message.rfind("From:  <a@example.org>\r\nTo: \r\nReply-To: a@example.org\r\nDate: ", 0),
        0u);
    EXPECT_EQ(message.find("\r\nCc:"), std::string::npos);
    EXPECT_EQ(m.cc, "");
}

TEST_F(MimeMessage, HtmlIsDetectedInTheFirst128Characters) {
    auto isHtml = [](const std::string& body) {
        kv::MailMessage m;
        m.body = body;
        return built(m).find("multipart/alternative") != std::string::npos;
    };
    // The tag starts at offset 123, so its first five characters, "<HTML", just fit into 128 and
    // the closing bracket lies outside. The match therefore works without the bracket and ignores
    // case.
    EXPECT_TRUE(isHtml(std::string(123, 'x') + "<HTML>"));
    EXPECT_FALSE(isHtml(std::string(128, 'x') + "<html>"));
    std::string accents;
    for (int i = 0; i < 123; ++i) accents += "\u00e9";  // one unit, two bytes each
    // 123 accented letters take 246 bytes, so a limit counted in bytes would miss this tag. The
    // count is in UTF-16 units.
    EXPECT_TRUE(isHtml(accents + "<html>"));
    std::string emoji;
    for (int i = 0; i < 62; ++i) emoji += "\U0001F600";  // two units each
    EXPECT_FALSE(isHtml(emoji + "<html>"));              // starts at unit 125, ends past 128
    // 61 emoji of four bytes each make 122 units, which leaves room for "<html" in units 123 to
    // 127. One emoji more moves its last character to unit 129.
    EXPECT_TRUE(isHtml(emoji.substr(0, 61 * 4) + "<html>"));
}

TEST_F(MimeMessage, FileListSeparators) {
    const std::string a = file("a.txt", "A"), b = file("b.txt", "B");
    auto count = [](const std::string& message) {
        size_t n = 0;
        for (size_t p = message.find("Content-Disposition: attachment"); p != std::string::npos;
             p = message.find("Content-Disposition: attachment", p + 1))
            ++n;
        return n;
    };
    kv::MailMessage m;
    // A separator at the front makes the first entry empty, and nothing is attached; the message
    // itself is still built.
    m.files = "|" + a;
    EXPECT_EQ(count(built(m)), 0u);
    m.files = a + "|||" + b;
    EXPECT_EQ(count(built(m)), 1u);
    // Three separators come back as two, and only the first file was attached. The build changes
    // the list, so building again from the same MailMessage starts from a different value.
    EXPECT_EQ(m.files, a + "||" + b);
    // The same text the last build left behind, set explicitly. A doubled separator on input
    // counts as one, so both files are attached.
    m.files = a + "||" + b;
    EXPECT_EQ(count(built(m)), 2u);
}

TEST_F(MimeMessage, SubjectAndBodyLineEnds) {
    kv::MailMessage m;
    // Makes a header line of 133 characters, which is expected unfolded: folding is not triggered
    // by moderate length.
    m.subject = std::string(120, 's') + " end";
    m.body = "a\nb\r\nc\rd";
    const std::string message = built(m);
    EXPECT_NE(message.find("\r\nSubject: " + m.subject + "\r\n"), std::string::npos);
    // A lone LF becomes CR LF and an existing CR LF is kept as it is, not doubled. A lone CR
    // passes through unchanged.
    EXPECT_NE(message.find("\r\n\r\na\r\nb\r\nc\rd\r\n\r\n"), std::string::npos);
}

TEST_F(MimeMessage, FilesThatCannotBeAttachedFailTheMessage) {
    kv::MailMessage m;
    // The addresses are left empty throughout. That is not the cause of the null result, since a
    // wholly empty MailMessage can be built; only the file makes it fail.
    m.files = dir_.file("missing.txt");
    EXPECT_EQ(kv::mimeCreate(m), nullptr);
    m.files = dir_.path();  // a folder
    EXPECT_EQ(kv::mimeCreate(m), nullptr);
    // One bad entry fails the whole message, even after a good one, so a mail never goes out with
    // some of its files silently left out.
    m.files = file("ok.txt", "x") + "|" + dir_.file("missing.txt");
    EXPECT_EQ(kv::mimeCreate(m), nullptr);
}

TEST_F(MimeMessage, TypeOfAFile) {
    const std::string log = dir_.file("mimetype.log");
    setenv("KV_FAKE_MIMETYPE_LOG", log.c_str(), 1);
    EXPECT_EQ(kv::getMimeType("/x/a.kvc"), "application/vnd.kessvo");
    EXPECT_EQ(kv::getMimeType("/x/a.obr"), "application/vnd.ombrel");
    EXPECT_EQ(kv::getMimeType("/x/a.obrx"), "application/vnd.ombrel");
    EXPECT_EQ(kvtest::readFile(log), "");  // none of them asked the program
    // The built-in suffixes are compared with their case. "KVC" does not match "kvc", so the
    // program is asked and its answer is used.
    EXPECT_EQ(kv::getMimeType("/x/A.KVC"), "application/x-upper-case-container");
    EXPECT_EQ(kv::getMimeType("/x/my report.pdf"), "application/pdf");  // first line only
    EXPECT_EQ(kv::getMimeType("/x/b.bad"), "text/plain");
    EXPECT_EQ(kv::getMimeType("/x/c.none"), "application/octet-stream");
    // The path reaches the program as one argument, blanks and all.
    EXPECT_NE(kvtest::readFile(log).find("2\n-b\n/x/my report.pdf\n"), std::string::npos);
    // Replaces the whole search path for this process, so it has to come after the calls that need
    // the program. The failure to start it ends in the general type, not in an error.
    setenv("PATH", dir_.path().c_str(), 1);  // no mimetype program at all
    EXPECT_EQ(kv::getMimeType("/x/d.txt"), "application/octet-stream");
}

TEST_F(MimeMessage, LogLinesOfBuildingAndStreaming) {
    const std::string log = dir_.file("kv.log");
    kv::SetLogFilePath(log);
    kv::SetLogLevel(5);
    const std::string ok = file("ok.txt", "12345");
    kv::MailMessage m;
    m.body = "<html>x";
    // One good and one missing file in a single list, so one build logs both the success and the
    // failure line.
    m.files = ok + "||" + dir_.file("missing.txt");
    EXPECT_EQ(kv::mimeCreate(m), nullptr);
    kv::MailMessage plain;
    // The build above returned null and has nothing to stream. This second message supplies the
    // object for mimeWrite and also the "plain body" log line.
    auto mime = kv::mimeCreate(plain);
    char buf[16];
    kv::mimeWrite(buf, 16, mime.get());
    // Logging is switched off and its path cleared before the file is read, so later tests do not
    // write to it.
    kv::SetLogLevel(0);
    kv::SetLogFilePath("");
    const std::string text = kvtest::readFile(log);
    // The explicit std::string around the first entries gives the braced list one element type;
    // mixed with plain literals it could not be deduced. The numbers after "mime:" are part of the
    // expected text. The mimeWrite line shows the state before its 16 bytes were delivered.
    for (const std::string& line : {
             std::string("mimeCreate(mime:319): mimeCreate: Detected HTML body"),
             std::string("mimeCreate(mime:321): mimeCreate: Detected plain body"),
             std::string("mimeCreate(mime:333): mimeCreate: Generate headers..."),
             std::string("mimeCreate(mime:422): mimeCreate: Attaching headers..."),
             std::string("mimeCreate(mime:437): mimeCreate: Attaching footers..."),
             "mimeCreate(mime:454): mimeCreate: Processing file-list [" + ok + "||" +
                 dir_.file("missing.txt") + "]...",
             "mimeCreate(mime:460): mimeCreate: Adding file [" + ok + "]...",
             "mimeCreate(mime:472): mimeCreate: File [" + ok + "] attached (length 5 bytes)",
             "mimeCreate(mime:483): mimeCreate: Failed to attach file [" +
                 dir_.file("missing.txt") + "]. Not available, permissions? AntiVirus?",
             "mimeWrite(mime:539): MaxBytes: 16 CompletedSize: " + std::to_string(mime->totalSize) +
                 " Transmitted: 0 Part: 0 Offset: 0",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(AddressLists, NormaliseAndCollapse) {
    // In the first row the semicolons become commas, the doubled comma shrinks to one and the ends
    // are trimmed. The blank between two commas is kept, so ", ," survives. Line ends inside a
    // list turn into a blank and vanish at its end.
    const std::pair<const char*, const char*> lists[] = {
        {" a@x ; b@y,, ,c@z;", "a@x , b@y, ,c@z"},
        {";;,", ""},
        {"", ""},
        {"a@x\r\n", "a@x"},
        {"a@x\nX-Bad: 1", "a@x X-Bad: 1"},
        {",,a@x,,,b@y,,", "a@x,b@y"},
    };
    for (const auto& [in, out] : lists) EXPECT_EQ(kv::normalizeAddressList(in), out) << in;
    // Runs shrink to one blank, also at both ends: this helper does not trim.
    EXPECT_EQ(kv::collapseWhitespace("\t a\r\n\r\nb  "), " a b ");
    EXPECT_EQ(kv::collapseWhitespace("plain"), "plain");
}

}  // namespace
