// The reader's pages and texts: attachment rows, size and date texts, the window title, the link
// rule of its views, and the pages built for a message the stand-in provider delivered (inline
// images extracted under safe names, the session logged out, the page files listed and removed).
#include "client/reader/reader_pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/frame_services.h"
#include "client/app/html_charset.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "client/reader/open_container.h"
#include "foundation/folders.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/utf16.h"
#include "reader/reader_case.h"

namespace kv::client {
namespace {

TEST(AttachmentRows, FieldsInOrderUntilTheFirstEmptyEntry) {
    const auto rows = attachmentRows("1\ta.txt\tZA\t1023|3\tdoc.pdf\tEZA\t2048|4\tx\t\tnone|");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].index, "1");
    EXPECT_EQ(rows[0].name, "a.txt");
    EXPECT_FALSE(rows[0].enforced());
    EXPECT_EQ(attachmentSizeText(double(rows[0].size)), "1023 B");
    EXPECT_TRUE(rows[1].enforced());
    EXPECT_EQ(attachmentSizeText(double(rows[1].size)), "2 KB");
    EXPECT_EQ(rows[2].size, 0);
    EXPECT_TRUE(attachmentRows("").empty());
    EXPECT_EQ(attachmentRows("1\ta\tZ\t1||2\tb\tZ\t2").size(), 1u);
    EXPECT_FALSE(attachmentRows("1\ta\te\t1")[0].enforced());
    // Sizes beyond 2 GiB stay positive.
    EXPECT_EQ(attachmentRows("1\tbig\tZ\t5368709120")[0].size, 5368709120);
}

TEST(AttachmentRows, SizeTexts) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 B"},        {1023, "1023 B"},       {1024, "1 KB"},
        {1536, "1.5 KB"},  {1587, "1.5 KB"},       {1126, "1.1 KB"},
        {1048576, "1 MB"}, {1073741824.0, "1 GB"}, {1075, "1 KB"}};
    for (const auto& [size, text] : cases) EXPECT_EQ(attachmentSizeText(size), text) << size;
}

TEST(CreationDate, ReadByPositions) {
    const std::string en = "Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec";
    const std::string cn = "一月,二月,三月,四月,五月,六月,七月,八月,九月,十月,十一月,十二月";
    EXPECT_EQ(formatCreationDate("2019/05/17 14:32:10", en), "17. May 2019  14:32");
    EXPECT_EQ(formatCreationDate("2019/05/17", en), "17. May 2019");
    EXPECT_EQ(formatCreationDate("2019/05/17 ", en), "17. May 2019");
    EXPECT_EQ(formatCreationDate("2019/05/17 14:32", en), "17. May 2019  14:32");
    EXPECT_EQ(formatCreationDate("2019/13/17 10:00:00", en), "17.  2019  10:00");
    EXPECT_EQ(formatCreationDate("2019/00/17", en), "17.  2019");
    EXPECT_EQ(formatCreationDate("", en), ".  ");
    EXPECT_EQ(formatCreationDate("2019/12/01 08:05:00", cn), "01. 十二月 2019  08:05");
    // A sender's date in other scripts: positions count characters, none is cut in half.
    EXPECT_EQ(formatCreationDate("二〇一九/05/十七 十四:三二", en),
              "十七. May 二〇一九  十四:三二");
    EXPECT_EQ(formatCreationDate("€€€€/05/ЖЖ 😀😀:😀😀:00", en), "ЖЖ. May €€€€  😀😀:😀😀");
    EXPECT_EQ(formatCreationDate("\xff\xfe\xfd\xfc/05/\xe2\x82 \xd7", en),
              "\xe2\x82. May \xff\xfe\xfd\xfc  \xd7");  // a stray byte counts as one
}

TEST(ReaderTitle, PlaceholdersAsWritten) {
    EXPECT_EQ(readerWindowTitle("<PROVIDER> client <VERSION> (c) <YEAR>", "4.4", 2026, "Acme"),
              "Acme client 4.4 (c) 2026");
    EXPECT_EQ(readerWindowTitle("Plain title", "4.4", 2026, "Acme"), "Plain title");
    EXPECT_EQ(readerWindowTitle("<provider>", "4.4", 2026, "Acme"), "<provider>");
}

// The subject leads, on one line and cut to its limit by characters; no subject, no separator.
TEST(ReaderTitle, TheSubjectFirst) {
    const std::string program = "Acme kessvo client 4.4";
    const std::string longSubject = std::string(kTitleSubjectCharacters - 1, 'x') + "€😀";
    const struct {
        std::string subject, title;
    } cases[] = {
        {"Quarterly figures", "Quarterly figures – " + program},
        {"Grüße € Привет 中文 😀 👍🏽",
         "Grüße € Привет 中文 😀 👍🏽 – " + program},
        {"\u202Eمرحبا\u202C שלום", "\u202Eمرحبا\u202C שלום – " + program},
        {"two\nlines\r\tand a tab", "two lines  and a tab – " + program},
        {"Preis \xC3\x28 und \xFF", "Preis \xC3\x28 und \xFF – " + program},
        {longSubject, std::string(kTitleSubjectCharacters - 1, 'x') + "€… – " + program},
        {"  \n ", program},
        {"", program},
    };
    for (const auto& c : cases) EXPECT_EQ(readingWindowTitle(c.subject, program), c.title);
}

// How the body is shown: as HTML where the container says "HTML"; where it says "ASCII" (the
// composer's word for every body that is no whole document from its first to its last
// characters) or nothing, by what the body looks like.
TEST(BodyIsHtml, HtmlByTheContainersWordOrByTheLook) {
    const std::string international =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xd0\x90\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0 \xe7\x88\xb1 "
        "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x8c\x8d";
    // What "-M -i body.html" takes as HTML and the composer still calls "ASCII": a fragment, a
    // whole document followed by blank lines, a document after a preamble of more than 200
    // characters.
    const std::string fragment =
        "<p>" + international + "</p>\n<div style=\"background:#00c000\">&euro; \xff</div>";
    const std::string trailed =
        "<html><body><p>" + international + "</p></body></html>" + std::string(24, '\n');
    const std::string preamble = "<!-- " + std::string(220, '-') +
                                 " -->\n<!DOCTYPE html>\n\n\n<html lang=\"ru\"><body>" +
                                 international + "</body></html>";
    const struct {
        const char* format;
        std::string body;
        bool html;
    } cases[] = {
        {"ASCII", "A < b and c", false},
        {"ASCII", "<not a tag>", false},
        {"ASCII", "Alice Example <alice@example.com>", false},
        {"ASCII", "<p>written as text</p>", true},
        {"ascii", "a<br>b", true},
        {"ASCII", "<html><body>x</body></html>", true},
        {"ASCII", fragment, true},
        {"ASCII", trailed, true},
        {"ASCII", preamble, true},
        {"ASCII", international + " <\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d> 1 < 2", false},
        {"ASCII", "&lt;p&gt; &copy; \xe2\x82\xac", false},
        {"HTML", "<p>" + international + "</p>", true},
        {"html", "plain words", true},
        {"HTML", "&lt;p&gt; &amp;", true},
        // No word from the container: the look decides alike.
        {"", "A < b and c", false},
        {"", "<not a tag>", false},
        {"", "Alice Example <alice@example.com>", false},
        {"", "<p>" + international + "</p>", true},
        {"", "a<br>b", true},
        {"", fragment, true},
        {"", trailed, true},
        {"", preamble, true},
        {"", "&lt;p&gt; &copy;", false},
        {"", international + " <\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d>", false},
        {"", "\xff\xfe<b>x</b>", true},
        {"", "\xff <\xfe>", false},
        {"RTF", "<div>x</div>", true},
        {"RTF", "<alice@example.com>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bodyIsHtml(c.format, c.body), c.html) << c.format << ": " << c.body;
}

std::vector<std::string> opened;
void recordOpen(const std::string& target) {
    opened.push_back(target);
}

TEST(ReaderLinks, WebAndMailLinksGoToTheOpenerOthersStayWithTheView) {
    FrameServices services = frameServices();
    services.openWithSystem = recordOpen;
    const FrameServices saved = installFrameServices(services);
    opened.clear();
    EXPECT_EQ(ReaderLinkCallback(1, "HTTPS://Example.org/A"), 0);
    EXPECT_EQ(ReaderLinkCallback(1, "http://example.org"), 0);
    EXPECT_EQ(ReaderLinkCallback(1, "mailto:a@example.org"), 0);
    EXPECT_EQ(ReaderLinkCallback(1, "ftp://example.org"), 1);
    EXPECT_EQ(ReaderLinkCallback(1, "file:///etc/passwd"), 1);
    EXPECT_EQ(ReaderLinkCallback(1, "data:text/html,x"), 1);
    installFrameServices(saved);
    EXPECT_EQ(opened, (std::vector<std::string>{"HTTPS://Example.org/A", "http://example.org",
                                                "mailto:a@example.org"}));
}

TEST(ReaderLinks, FileUrlPathsAreEncoded) {
    EXPECT_EQ(fileUrlPath("/tmp/a b\"<x>%#?.png"), "/tmp/a%20b%22%3Cx%3E%25%23%3F.png");
}

class ReaderPages : public kvtest::ReaderCase {
  protected:
    // Alice's container to bob, with `files`; opened by bob up to the decrypted message.
    OpenedMessage openFromAlice(const std::string& body, const std::vector<std::string>& files) {
        messageFromAlice(body, files, "Inline <pictures> & co",
                         "bob@example.com;carol@example.com");
        commandLineMap().clear();
        commandLineMap().set("i", work_ + "/msg.kvc");
        OpenedMessage m;
        EXPECT_EQ(openReceivedContainer(m), OpenOutcome::Ready);
        return m;
    }
};

TEST_F(ReaderPages, HtmlBodyWithInlineImagesAndTheHeaderTable) {
    const std::string picture = write("pic ture.png", std::string("\x89PNG\r\n\x1a\nDATA", 12));
    const std::string plain = write("notes.txt", "notes\n");
    OpenedMessage m = openFromAlice(
        "<html><body bgcolor=white><p>See <img src=\"cid:pic%20ture.png@x.y\"> and "
        "<img src=\"cid:pic%20ture.png@x.y\"> <img src=\"cid:missing.png\"> "
        "<a href=\"https://e.org\" target='_blank'>link</a> <IFRAME src=x></iframe></p>"
        "</body></html>",
        {picture, plain});
    ASSERT_NE(m.container, 0);
    const int64_t session = program().session;
    ASSERT_NE(session, 0);
    ASSERT_TRUE(buildReaderPages(m));
    EXPECT_EQ(program().session, 0) << "logged out after the pages";

    // The image went to the window's own work folder in the temporary folder under its decoded
    // name, and both references point at it; the missing one stays as it was.
    ASSERT_EQ(
        m.pageFolder.rfind(getTempFolder() + "kessvoOpen-" + std::to_string(::getpid()) + "-", 0),
        0u)
        << m.pageFolder;
    const std::string image = m.pageFolder + "pic ture.png";
    EXPECT_EQ(kvtest::readFile(image), std::string("\x89PNG\r\n\x1a\nDATA", 12));
    const std::string src = "src=\"file://" + fileUrlPath(image) + "\"";
    size_t first = m.bodyPage.find(src);
    ASSERT_NE(first, std::string::npos) << m.bodyPage;
    EXPECT_NE(m.bodyPage.find(src, first + 1), std::string::npos);
    EXPECT_NE(m.bodyPage.find("src=\"cid:missing.png\""), std::string::npos);
    EXPECT_NE(m.bodyPage.find("target=\"_self\""), std::string::npos);
    EXPECT_NE(m.bodyPage.find("<secureFrame src=x></secureFrame"), std::string::npos);

    // The header: subject escaped, creator, recipients, date, attachments; no authentication
    // row for a sender the provider did not authenticate.
    EXPECT_NE(m.headerPage.find("Inline &lt;pictures&gt; &amp; co"), std::string::npos);
    EXPECT_NE(m.headerPage.find("&lt;alice@example.com&gt;"), std::string::npos);
    EXPECT_NE(m.headerPage.find("bob@example.com, carol@example.com"), std::string::npos);
    EXPECT_NE(m.headerPage.find(formatCreationDate(m.creationDate, GetMainText(8))),
              std::string::npos);
    // The names in the container's order.
    const std::vector<AttachmentRow> rows = attachmentRows(m.fileList);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(m.attachmentNames, rows[0].name + ", " + rows[1].name);
    EXPECT_TRUE(m.attachmentNames == "pic ture.png, notes.txt" ||
                m.attachmentNames == "notes.txt, pic ture.png")
        << m.attachmentNames;
    EXPECT_NE(m.headerPage.find("<td>" + m.attachmentNames + "</td>"), std::string::npos);

    // The print block sits behind the body tag; the reply quote holds the header and the body
    // without it.
    const size_t body = m.bodyPage.find("<body bgcolor=white>");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(m.bodyPage.find("\n<style>\nbody {", body), body + 20);
    EXPECT_NE(m.bodyPage.find("@media print"), std::string::npos);
    EXPECT_EQ(m.replyQuote.find("@media print"), std::string::npos);
    EXPECT_EQ(m.replyQuote.find(m.headerPage), 0u);
    EXPECT_NE(m.replyQuote.find(std::string(80, '-') + "<br><html>"), std::string::npos);

    // The page files share their suffix, lie in the same folder, carry the pages and are listed
    // after the folder and the image.
    const std::string header = m.headerPageFile.substr(m.headerPageFile.rfind('/') + 1);
    const std::string bodyFile = m.bodyPageFile.substr(m.bodyPageFile.rfind('/') + 1);
    EXPECT_EQ(header.substr(0, 17), "kessvoHeaderFile_");
    EXPECT_EQ(header.substr(17), bodyFile.substr(15));
    EXPECT_EQ(m.bodyPageFile, m.pageFolder + bodyFile);
    EXPECT_EQ(m.headerPageFile, m.pageFolder + header);
    EXPECT_EQ(kvtest::readFile(m.bodyPageFile), "\xEF\xBB\xBF" + m.bodyPage);
    EXPECT_EQ(m.tempFiles,
              (std::vector<std::string>{m.pageFolder, image, m.headerPageFile, m.bodyPageFile}));

    deleteReaderTempFiles(m.tempFiles);
    EXPECT_TRUE(m.tempFiles.empty());
    for (const std::string& f : {image, m.headerPageFile, m.bodyPageFile})
        EXPECT_EQ(rt::fileSize(f), -1) << f;
    EXPECT_EQ(kvtest::kindAt(m.pageFolder), '-');
    program().library.kessvoCleanup(m.container);
}

// Text of any script before the frames and the body tag: the frames are made inert where they
// stand and the print block goes right behind the body tag, the text around them untouched.
TEST_F(ReaderPages, FramesAndPrintBlockStayInPlaceAfterTextOfAnyScript) {
    const std::vector<std::string> texts = {
        "€ 12,50", "Привет", "中文", "😀", "\u202Eمرحبا\u202C \u2067שלום\u2069", "\xEF\xBF\xBD"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        OpenedMessage m = openFromAlice("<html><head><title>" + text +
                                            "</title></head><body class=\"m\"><p>" + text +
                                            "</p><IFRAME src=\"http://127.0.0.1:9/f\"></iframe>"
                                            "<p>" +
                                            text + "</p></body></html>",
                                        {});
        ASSERT_NE(m.container, 0);
        ASSERT_TRUE(buildReaderPages(m));
        EXPECT_NE(m.bodyPage.find("<p>" + text +
                                  "</p><secureFrame src=\"http://127.0.0.1:9/f\"></secureFrame>"
                                  "<p>" +
                                  text + "</p>"),
                  std::string::npos)
            << m.bodyPage;
        const size_t body = m.bodyPage.find("<body class=\"m\">");
        ASSERT_NE(body, std::string::npos) << m.bodyPage;
        EXPECT_EQ(m.bodyPage.find("\n<style>\nbody {", body), body + 16) << m.bodyPage;
        deleteReaderTempFiles(m.tempFiles);
        program().library.kessvoCleanup(m.container);
    }
}

// The HTML bodies that "-M" takes as HTML but the composer calls "ASCII" (a fragment, a whole
// document followed by blank lines, a document after a long preamble) show as HTML in the reading
// window and its reply quote, and the extraction of the same container names them
// "_r_Body.html".
TEST_F(ReaderPages, HtmlBodiesTheComposerCallsAsciiShowAsHtmlEverywhere) {
    const std::string words =
        "\xe2\x82\xac 12,50 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
        "\xe4\xb8\xad\xe6\x96\x87 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x98\x80";
    const std::string block = "<div style=\"background:#00c000\">" + words + "</div>";
    const std::string bodies[] = {
        "<p>Hello &amp; welcome</p>\n" + block,
        "<html><body>" + block + "</body></html>\n \n\t\n" + std::string(20, '\n'),
        "<!-- " + std::string(200, '=') + " -->\n<!DOCTYPE html>\n\n\n<html><body>" + block +
            "</body></html>",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        OpenedMessage m = openFromAlice(body, {});
        ASSERT_NE(m.container, 0);
        EXPECT_EQ(m.bodyFormat, "ASCII");
        ASSERT_TRUE(buildReaderPages(m));
        EXPECT_NE(m.bodyPage.find(block), std::string::npos) << m.bodyPage;
        EXPECT_EQ(m.bodyPage.find("&lt;div"), std::string::npos) << m.bodyPage;
        EXPECT_EQ(m.bodyPage.find("start kessvo generated"), std::string::npos) << m.bodyPage;
        EXPECT_NE(m.replyQuote.find(block), std::string::npos);
        deleteReaderTempFiles(m.tempFiles);
        program().library.kessvoCleanup(m.container);

        const std::string out = rt::makeUniqueFolder(work_, "out");
        ASSERT_FALSE(out.empty());
        const kvtest::RunResult r =
            kvtest::runClient({"-E", "-i", work_ + "/msg.kvc", "-o", out}, work_);
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(kvtest::readFile(out + "/_r_Body.html"), "\xEF\xBB\xBF" + body);
        EXPECT_EQ(rt::fileSize(out + "/_r_Body.asc"), -1);
    }
}

// A plain-text body is wrapped in the text page and its markup becomes HTML.
TEST_F(ReaderPages, PlainTextBodyIsWrappedAndMarkedUp) {
    OpenedMessage m = openFromAlice("[B]Bold[/b] 1 < 2 & \"so\"", {});
    ASSERT_NE(m.container, 0);
    ASSERT_TRUE(buildReaderPages(m));
    EXPECT_NE(m.bodyPage.find("<b>Bold</b> 1 &lt; 2"), std::string::npos) << m.bodyPage;
    EXPECT_EQ(m.bodyPage.find("<html>\n<head></head>\n<!-- start kessvo generated"), 0u);
    EXPECT_EQ(m.headerPage.find("Attachments:"), std::string::npos);
    deleteReaderTempFiles(m.tempFiles);
    program().library.kessvoCleanup(m.container);
}

// A plain-text body shows every "<", ">" and "&" it holds and keeps its lines: angle brackets
// around no element and references typed as such stay text.
TEST_F(ReaderPages, PlainTextWithAngleBracketsShowsAsWritten) {
    OpenedMessage m = openFromAlice(
        "A < b and\n<not a tag>\nAlice <alice@example.com>\nx<3 &lt;b&gt; &amp; \xd0\x96 "
        "\xf0\x9f\x8c\x8d",
        {});
    ASSERT_NE(m.container, 0);
    ASSERT_TRUE(buildReaderPages(m));
    EXPECT_NE(m.bodyPage.find("A &lt; b and<br>\n&lt;not a tag&gt;<br>\nAlice "
                              "&lt;alice@example.com&gt;<br>\nx&lt;3 &amp;lt;b&amp;gt; &amp;amp; "
                              "\xd0\x96 \xf0\x9f\x8c\x8d"),
              std::string::npos)
        << m.bodyPage;
    EXPECT_EQ(m.bodyPage.find("<html>\n<head></head>\n<!-- start kessvo generated"), 0u);
    deleteReaderTempFiles(m.tempFiles);
    program().library.kessvoCleanup(m.container);
}

// Text of any script shows as it was sent, in a plain body and around the markup the pages
// rewrite: the rewrites land on the bytes they mean, and both pages stay valid UTF-8.
TEST_F(ReaderPages, TextOfAnyScriptShowsAsSent) {
    const std::string words =
        "\xe2\x82\xac 12,50 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
        "\xe4\xb8\xad\xe6\x96\x87 \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a \xe2\x80\xae"
        "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\xe2\x81\xa7x\xe2\x81\xa9 \xf0\x9f\x98\x80 "
        "\xef\xbf\xbd \xc5\xbf";
    OpenedMessage plain = openFromAlice(words + "\n[b]" + words + "[/b]", {});
    ASSERT_NE(plain.container, 0);
    ASSERT_TRUE(buildReaderPages(plain));
    EXPECT_NE(plain.bodyPage.find(words + "<br>\n<b>" + words + "</b>"), std::string::npos)
        << plain.bodyPage;
    EXPECT_TRUE(rt::isValidUtf8(plain.bodyPage));
    deleteReaderTempFiles(plain.tempFiles);
    program().library.kessvoCleanup(plain.container);

    OpenedMessage m = openFromAlice("<html><head><title>" + words +
                                        "</title></head><BODY lang=\"[LANGUAGEID]\"><p "
                                        "style=\"white-space: pre;\">" +
                                        words + "</p><IFRAME src=x></IFRAME><p>" + words +
                                        "[languageid]</p></BODY></html>",
                                    {});
    ASSERT_NE(m.container, 0);
    ASSERT_TRUE(buildReaderPages(m));
    const std::string& language = program().settings.language;
    const std::string opening = "<BODY lang=\"" + language + "\">";
    const size_t body = m.bodyPage.find(opening);
    ASSERT_NE(body, std::string::npos) << m.bodyPage;
    EXPECT_EQ(m.bodyPage.find("\n<style>\nbody {", body), body + opening.size());
    EXPECT_NE(m.bodyPage.find("<p style=\"\">" + words + "</p><secureFrame src=x></secureFrame>"),
              std::string::npos)
        << m.bodyPage;
    EXPECT_NE(m.bodyPage.find("<p>" + words + language + "</p>"), std::string::npos);
    EXPECT_TRUE(rt::isValidUtf8(m.bodyPage));
    EXPECT_TRUE(rt::isValidUtf8(m.headerPage));
    deleteReaderTempFiles(m.tempFiles);
    program().library.kessvoCleanup(m.container);
}

}  // namespace
}  // namespace kv::client
