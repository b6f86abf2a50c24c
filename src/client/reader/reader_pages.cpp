/*
 * Turns an opened message into what the reading window shows: a header page and a body page,
 * written as HTML files into a work folder, plus the quote for a reply. buildReaderPages runs the
 * steps, and they share one OpenedMessage, so their order counts: sender data and inline images
 * come first, then the header table, then the quote and the print block, which both contain that
 * table. Paths to be deleted later are collected in tempFiles, the list that deleteReaderTempFiles
 * works through. The other functions are small helpers for lists, dates, titles and links.
 */
#include "client/reader/reader_pages.h"

#include <algorithm>
#include <cctype>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_extract.h"
#include "client/app/ending_signals.h"
#include "client/app/frame_services.h"
#include "client/app/html_charset.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/reader/page_text.h"
#include "client/toolkit/text_utils.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "mime/html_sanitizer.h"
#include "platform/file.h"
#include "platform/utf16.h"

namespace kv::client {

namespace {

void logOpen(int64_t level, int line, const std::string& text) {
    LogAt(level, "kessvoOpen", "dlgOpenKVC", line, text);
}

// Skips blanks and tabs, takes one optional sign and reads digits up to the first other character:
// " 12 KB" gives 12, "-3" gives -3, and a text without leading digits gives 0.
int64_t leadingDigits(const std::string& text) {
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Stops before another digit could overflow: up to this limit, value * 10 + 9 still fits
        // into int64_t. A longer number therefore yields its leading digits and not a wrapped
        // value.
        if (value > (INT64_MAX - 9) / 10) break;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

constexpr const char* kTextHead =
    "<html>\n<head></head>\n<!-- start kessvo generated Default html header -->\n<body "
    "style=\"font-family: Arial, Helvetica, sans-serif;text-align: left;border:0;margin:3pt;\">\n";
constexpr const char* kTextTail =
    "\n</body>\n<!-- End kessvo generated default html header -->\n</html>";
constexpr const char* kInfoBoxStart =
    "<div style=\"color: white; background-color: #1874cd; width: 170px; height: auto; padding: "
    "5px; font-size: 8pt; position: absolute; right: 10px; top 5px; box-shadow: 0px 4px 5px "
    "#555555;\">";
constexpr const char* kLabelCell =
    "<td align=\"right\" valign=\"top\" style=\"color: #333333; white-space: nowrap; min-width: "
    "100px;\">";
constexpr const char* kSpacerCell = "<td style=\"width:5px;\"></td>";
// Six is the largest number of rows buildHeaderTable can produce, so a new row there needs a
// larger rowspan here. The empty cell keeps the right side of the table free for the absolutely
// positioned information box, which is 170px wide without its padding.
constexpr const char* kRowSpanCell =
    "<th rowspan=\"6\" style=\"width:180px; padding: 0px; margin: 0px;\" valign=\"top\"></th>";
constexpr const char* kTableStart =
    "<table style=\"font-family: Arial, FreeSans, Helvetica, sans-serif; font-size:9pt;text-align: "
    "left; border-spacing:0px; border-collapse:collapse; padding: 0px; margin: 0px;\">\n";
constexpr const char* kSubjectValueStart =
    "<td><span style=\"font-weight: bold; font-size: 140%;\">";
constexpr const char* kHeaderPageStart =
    "<html><head></head><body style=\"margin: 0px; padding: 4px; background-color: #f0f0f0; "
    "font-family: Arial, FreeSans, Helvetica, sans-serif; font-size:9pt;\">\n";

// Opens the table row but does not close it: valuePart has to bring its own cells and the closing
// "</tr>". It is inserted as markup, so callers convert or escape message text first.
std::string headerRow(MainText label, const std::string& valuePart) {
    return "<tr>" + std::string(kLabelCell) + "<b>" + GetMainText(label) + " </b></td>" +
           kSpacerCell + valuePart;
}

// Fills authLevel, authImage and authText. A level of 0 or below is stored as 0 with the default
// picture and no text, and the empty text makes buildHeaderTable leave out the authentication row.
void authenticate(OpenedMessage& m) {
    m.authLevel = program().library.kessvoParseSenderAuthenticated(m.container);
    if (m.authLevel <= 0) {
        m.authLevel = 0;
        m.authImage = "identity_default";
        m.authText.clear();
        return;
    }
    const std::string certificate = kessvoParseHeaderStr(m.container, "Certificate");
    std::string name;
    MainText text = MainText::CreatorAuthenticated;
    // The certificate is a list separated by "|". Field 8 decides the kind of sender: for "person"
    // the name is in field 9, for anything else, an empty field included, the sender counts as an
    // organisation and the name is in field 10.
    if (textField(certificate, '|', 8) == "person") {
        name = textField(certificate, '|', 9);
        m.authImage = "identity_person";
    } else {
        name = textField(certificate, '|', 10);
        m.authImage = "identity_organisation";
        text = MainText::OrganisationAuthenticated;
    }
    // The name is converted to HTML here because buildHeaderTable inserts authText as finished
    // markup; converting it there as well would do it twice.
    m.authText =
        GetMainTextEx(text, "SENDERNAME", textToHtml(name), "LEVEL", std::to_string(m.authLevel));
}

// The images the body names as src="cid:NAME[@domain]" are extracted into the window's page
// folder and the references pointed at them. A name from the container is reduced to a safe base
// name, and a file already standing under that name is never overwritten (it would be deleted
// with the window's files).
void extractInlineImages(OpenedMessage& m, const std::vector<AttachmentRow>& files) {
    // The search is exact: only lower-case src with double quotes and no blanks around "=" is
    // found. The marker is 9 characters long, and the offsets below depend on that.
    const std::string marker = "src=\"cid:";
    size_t p = 0;
    for (;;) {
        p = m.bodyPage.find(marker, p);
        if (p == std::string::npos) return;
        const size_t start = p;
        // p + 5 is just behind src=" and so skips the opening quote; the quote found is the
        // closing one. Without one the rest of the page is left as it is.
        const size_t q = m.bodyPage.find('"', p + 5);
        if (q == std::string::npos) return;
        std::string link = m.bodyPage.substr(p, q - p + 1);
        const std::string rawLink = link;
        // Cuts off the 9 characters of the marker and the closing quote, 10 in all. For
        // src="cid:logo.png@host" this leaves logo.png@host, and the part before "@" is the image
        // name.
        const std::string inner = link.substr(9, link.size() - 10);
        const size_t at = inner.find('@');
        const std::string image = urlDecode(at == std::string::npos ? inner : inner.substr(0, at));
        // The decoded link serves the log only. The replacement further down needs rawLink, the
        // spelling that really stands in the page.
        link = urlDecode(link);
        logOpen(kLogVerb, logTag(556), "Complete Link: " + link + " Image: '" + image + "'");
        // Every skip below continues the search from the closing quote, so a reference that cannot
        // be served stays unchanged and is not met again.
        p = q;
        const auto listed = std::find_if(files.begin(), files.end(),
                                         [&](const AttachmentRow& f) { return f.name == image; });
        if (listed == files.end() || image.empty()) {
            logOpen(kLogVerb, logTag(581), image + " from link " + link + " not in filelist");
            continue;
        }
        // A number that is missing, unreadable or below 1 is not passed to the library; the
        // reference is skipped.
        const int64_t index = leadingDigits(listed->index);
        if (index < 1) continue;
        const std::string target = freeAttachmentPath(m.pageFolder, safeAttachmentName(image));
        if (target.empty()) continue;
        logOpen(kLogVerb, logTag(568), "sdk---extract " + image + " for html displaying");
        // Listed before it exists: a signal while it is written takes it with it.
        removeOnEndingSignal(target);
        m.tempFiles.push_back(target);
        if (callParseExtractFile(m.container, index, target) != 1) {
            logOpen(kLogCrit, logTag(577),
                    "could not extract to " + target + " Filenumber: " + std::to_string(index));
            // The failed target is still the last entry, so pop_back removes just that one.
            // Nothing may be added to tempFiles between the push and this point.
            m.tempFiles.pop_back();
            forgetOnEndingSignal(target);
            continue;
        }
        const std::string replacement = "src=\"file://" + fileUrlPath(target) + "\"";
        // Replaces every reference with the same spelling at once, so an image used twice in that
        // spelling is extracted once. A reference to the same image with another "@" part is
        // handled on its own and gets its own free file name.
        m.bodyPage = replaceAll(m.bodyPage, rawLink, replacement);
        // The page may have changed its length, so q no longer fits. The search goes on behind the
        // new reference, counted from where the old one began.
        p = start + replacement.size();
    }
}

// Gives the box for messages whose SenderInfo contains "non-commercial" or "non commercial" in
// this exact case, otherwise "". buildHeaderTable also uses the empty result to decide whether the
// table needs its spacer cell.
std::string informationBlock(const OpenedMessage& m) {
    std::string senderInfo = kessvoParseHeaderStr(m.container, "SenderInfo");
    bool privateService = senderInfo.find("non-commercial") != std::string::npos;
    if (!privateService) {
        senderInfo = kessvoParseHeaderStr(m.container, "SenderInfo");
        privateService = senderInfo.find("non commercial") != std::string::npos;
    }
    if (!privateService) return "";
    logOpen(kLogVerb, logTag(591), "This is a velmo private message. Adding info-block...");
    return std::string(kInfoBoxStart) + GetMainText(MainText::CreatedWithFreeService) +
           "\n</div>\n";
}

// Needs authText, attachmentNames and the information block to be finished. Authentication and
// attachments get a row only when they have text, so the table has four to six rows.
std::string buildHeaderTable(const OpenedMessage& m, const std::string& infoBlock) {
    std::string table = infoBlock + kTableStart;
    table +=
        headerRow(MainText::Subject, kSubjectValueStart + textToHtml(m.subject) + "</span></td>" +
                                         (infoBlock.empty() ? "" : kRowSpanCell) + "</tr>\n");
    // The address comes from the container as it stands: escaped, so that it cannot add markup
    // to the trusted header.
    table += headerRow(MainText::Creator, "<td>" + textToHtml(m.sender) + " &lt;" +
                                              htmlEscape(m.senderAddress) + "&gt;</td></tr>\n");
    if (!m.authText.empty())
        table += headerRow(MainText::Authentication, "<td>" + m.authText + "</td></tr>\n");
    table +=
        headerRow(MainText::Recipients, "<td>" + textToHtml(m.recipientsDisplay) + "</td></tr>\n");
    table += headerRow(MainText::Sent,
                       "<td>" +
                           htmlEscape(formatCreationDate(
                               m.creationDate, GetMainText(MainText::MonthAbbreviations))) +
                           "</td></tr>\n");
    if (!m.attachmentNames.empty())
        table += headerRow(MainText::ReaderAttachments,
                           "<td>" + textToHtml(m.attachmentNames) + "</td></tr>\n");
    return table + "</table>\n";
}

// Puts a copy of the header table at the top of the body page. The style hides it on the screen
// and shows it in print, so a printed body carries its header. When no complete <body> start tag
// is found, the page stays unchanged and only a warning is logged.
void addPrintBlock(OpenedMessage& m) {
    // The random part keeps the id, and the style rules bound to it, from meeting an element of
    // the message that happens to use the same id.
    const std::string id = "kessvoHeader" + randomAlphaNumeric(8);
    const std::string style =
        "\n<style>\nbody { font-family: Arial, FreeSans, Helvetica, sans-serif; } \n#" + id +
        " { margin: 0 0 14px 0; padding: 4px; border: 2px solid #444444; background-color: "
        "#f0f0f0; font-family: Arial, FreeSans, Helvetica, sans-serif; font-size:9pt; display: "
        "none; }\n@media print { #" +
        id + " { display: block; } }\n</style>\n";
    const size_t body = findAsciiNoCase(m.bodyPage, "<body");
    if (body == std::string::npos) {
        logOpen(kLogWarn, logTag(701),
                "I was not able to determine the start of the <body> tag! Seems invalid HTML. Can "
                "not add print header.");
        return;
    }
    const size_t end = m.bodyPage.find('>', body);
    if (end == std::string::npos) {
        logOpen(kLogWarn, logTag(698),
                "I was not able to determine the end of the <body> tag! Seems invalid HTML. Can "
                "not add print header.");
        return;
    }
    m.bodyPage = m.bodyPage.substr(0, end + 1) + style + "<div id=\"" + id + "\">\n" +
                 m.headerTable + "</div>\n" + m.bodyPage.substr(end + 1);
    logOpen(kLogVerb, logTag(696),
            "Successfully added additional header behind original <body> tag.");
}

}  // namespace

// Entries are separated by "|", and the fields of an entry by tabs, in the order index, name,
// flags, size. The index stays text; the size becomes a number, 0 when it has no leading digits.
std::vector<AttachmentRow> attachmentRows(const std::string& fileList) {
    std::vector<AttachmentRow> rows;
    // One pass over the list: taking field n from the start for every n grew with the square
    // of the number of files.
    std::vector<std::string> entries;
    splitToArray(fileList, "|", entries);
    // Reading begins at element 1 of the split result and ends at the first empty entry, so
    // whatever follows an empty entry is not listed.
    for (size_t n = 1; n < entries.size(); ++n) {
        const std::string& entry = entries[n];
        if (entry.empty()) break;
        AttachmentRow row;
        row.index = textField(entry, '\t', 1);
        row.name = textField(entry, '\t', 2);
        row.flags = textField(entry, '\t', 3);
        row.size = leadingDigits(textField(entry, '\t', 4));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string attachmentSizeText(double size) {
    return formatByteSize(size, 1024);
}

// Expects "yyyy/mm/dd hh:ii:ss" and month names separated by commas. "2024/03/05 14:30:00" with
// "Jan,Feb,Mar" gives "05. Mar 2024  14:30": the day keeps its zero and the seconds are dropped.
// The parts are taken by position and not validated, so the caller has to escape the result for
// HTML.
std::string formatCreationDate(const std::string& date, const std::string& monthNames) {
    // Positions count characters, so that a date of any other script is never cut inside one.
    const auto part = [&](size_t from, size_t count) {
        // Turns a count of characters into a count of bytes. For a date shorter than `from` this
        // is its whole length, where substr still returns an empty text and does not throw.
        const size_t skipped = rt::firstCodePoints(date, from).size();
        return std::string(rt::firstCodePoints(std::string_view(date).substr(skipped), count));
    };
    const std::string year = part(0, 4);
    const int64_t month = leadingDigits(part(5, 2));
    const std::string day = part(8, 2);
    // The time starts at character 11, so a date alone, 10 characters long, gets neither a time
    // nor the two blanks before it.
    const bool timeGiven = rt::firstCodePoints(date, 11).size() < date.size();
    const std::string time = timeGiven ? part(11, 5) : "";
    const std::string monthName = month >= 1 ? textField(monthNames, ',', int(month)) : "";
    std::string result = day + ". " + monthName + " " + year;
    if (!time.empty()) result += "  " + time;
    return result;
}

// Percent-encodes each byte outside letters, digits and / . _ - ~, so "/tmp/a b#1.png" becomes
// "/tmp/a%20b%231.png". Quotes are encoded too, which lets extractInlineImages put the result
// inside a quoted src attribute.
std::string fileUrlPath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes have to be unsigned: a negative char would be invalid for isalnum and would give a
    // wrong index into the hex digits.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Fills the page fields of m from its body, file list and container. Returns false when no work
// folder could be made or when either page could not be written.
bool buildReaderPages(OpenedMessage& m) {
    // 1-4: the body as HTML, its links kept in the view, the signature style and the language.
    if (!bodyIsHtml(m.bodyFormat, m.body))
        m.bodyPage = kTextHead + MarkupToHtml(textToHtml(m.body)) + kTextTail;
    else
        m.bodyPage = m.body;
    m.bodyPage = forceLinkTargetSelf(m.bodyPage);
    m.bodyPage = replaceAll(m.bodyPage, "class=\"moz-signature\"",
                            "style=\"text-align: left; color: #444444;\"");
    m.bodyPage = replaceAllAsciiNoCase(m.bodyPage, "[LANGUAGEID]", program().settings.language);

    authenticate(m);

    const std::vector<AttachmentRow> files = attachmentRows(m.fileList);
    m.attachmentNames.clear();
    for (const AttachmentRow& f : files) m.attachmentNames += f.name + ", ";
    // Removes the ", " behind the last name; with no files the text is empty and must not be
    // shortened.
    if (m.attachmentNames.size() >= 2) m.attachmentNames.resize(m.attachmentNames.size() - 2);
    logOpen(kLogVerb, logTag(533),
            "sFileList   [" + m.attachmentNames + "] [" + utf8ToHex(m.attachmentNames) + "]");

    // Every file the window writes goes into a work folder of its own: an ending signal takes the
    // folder with it, closing the window deletes it, and after SIGKILL or a power loss the next
    // start's sweep of ended processes' work folders does, while a live run's stays.
    if (m.pageFolder.empty()) {
        m.pageFolder = makeTempWorkFolder(kWorkFolderPrefixes[1]);
        if (m.pageFolder.empty()) {
            logOpen(kLogCrit, logTag(566), "no work folder for the pages in " + getTempFolder());
            return false;
        }
        m.tempFiles.push_back(m.pageFolder);
    }
    extractInlineImages(m, files);
    const std::string infoBlock = informationBlock(m);

    // The session is not needed any more; the container stays open for the attachments.
    if (program().session != 0) program().library.kessvoLogout(program().session);
    program().session = 0;

    m.headerTable = buildHeaderTable(m, infoBlock);
    m.headerPage = kHeaderPageStart + m.headerTable + "\n</body>\n</html>";

    // Removes styles that keep the message's own line layout or ask for the fixed font. Each
    // pattern ends with ";", so "white-space: pre;" does not match inside "white-space:
    // pre-wrap;".
    for (const char* style :
         {"white-space: pre-wrap;", "white-space:pre-wrap;", "white-space: pre;",
          "white-space:pre;", "font-family: -moz-fixed;", "font-family:-moz-fixed;"})
        m.bodyPage = replaceAllAsciiNoCase(m.bodyPage, style, "");
    // HTML knows no element of the new name, so the view loads no frame for it. "<iframe" does not
    // match the closing tag, which therefore needs a replacement of its own.
    m.bodyPage = replaceAllAsciiNoCase(m.bodyPage, "<iframe", "<secureFrame");
    m.bodyPage = replaceAllAsciiNoCase(m.bodyPage, "</iframe", "</secureFrame");

    // Has to come before addPrintBlock, or the quote would carry the header table twice. Inline
    // images in the quote point into the page folder and exist only as long as that folder does.
    m.replyQuote = m.headerPage + std::string(80, '-') + "<br>" + m.bodyPage;
    addPrintBlock(m);

    // The pages start with a byte-order mark: the view then reads them as the UTF-8 they are,
    // whatever charset a message's own markup declares. Each is made new under its unique name,
    // listed for removal at an ending signal before it exists.
    const std::string suffix = randomAlphaNumeric(6);
    m.headerPageFile = m.pageFolder + "kessvoHeaderFile_" + suffix + ".htm";
    m.bodyPageFile = m.pageFolder + "kessvoBodyFile_" + suffix + ".htm";
    const std::string mark = "\xEF\xBB\xBF";
    // Both writes are attempted even when the first one fails. Both paths are listed in either
    // case, since deleteReaderTempFiles passes over a path where no file with content stands.
    const bool header = writeListedFile(m.headerPageFile, mark + m.headerPage) == 0;
    const bool body = writeListedFile(m.bodyPageFile, mark + m.bodyPage) == 0;
    m.tempFiles.push_back(m.headerPageFile);
    m.tempFiles.push_back(m.bodyPageFile);
    return header && body;
}

// Hands a link to the system only when it begins with "http", which covers https, or "mailto:", in
// upper or lower case; position 1 is the start of the text. Returns 0 for a link handed over and 1
// for any other, which is left alone.
int ReaderLinkCallback(int64_t, const std::string& url) {
    if (findStringNoCase(url, "http", 1) == 1 || findStringNoCase(url, "mailto:", 1) == 1) {
        frameServices().openWithSystem(url);
        return 0;
    }
    return 1;
}

// The placeholders are filled one after the other, the provider last, so a placeholder spelled
// inside the provider's name stays as it is.
std::string readerWindowTitle(const std::string& clientHeader, const std::string& version, int year,
                              const std::string& providerName) {
    std::string title = replaceAll(clientHeader, "<VERSION>", version);
    title = replaceAll(title, "<YEAR>", std::to_string(year));
    return replaceAll(title, "<PROVIDER>", providerName);
}

// Gives "subject – program", or the program title alone when nothing but blanks and control
// characters is in the subject.
std::string readingWindowTitle(std::string_view subject, std::string_view programTitle) {
    std::string line(subject);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    line = trimSpaces(line);
    if (line.empty()) return std::string(programTitle);
    const std::string_view kept = rt::firstCodePoints(line, kTitleSubjectCharacters);
    std::string title(kept);
    // The ellipsis is added only when something was cut off; a subject of exactly
    // kTitleSubjectCharacters characters stays whole.
    if (kept.size() < line.size()) title += "…";
    return title + " – " + std::string(programTitle);
}

// Takes each path off the ending-signal list and deletes what stands there, a path listed twice
// only once. The list is empty afterwards, so a second call does nothing.
void deleteReaderTempFiles(std::vector<std::string>& files) {
    std::vector<std::string> done;
    for (const std::string& path : files) {
        forgetOnEndingSignal(path);
        if (std::find(done.begin(), done.end(), path) != done.end()) continue;
        done.push_back(path);
        if (rt::fileSize(path) > 0 || rt::entryKind(path) == rt::EntryKind::Folder) {
            LogAt(kLogVerb, "kessvoOpen", "dlgOpenKVC", logTag(1128),
                  "delete temporary file " + path);
            whackFile(path);
        }
    }
    files.clear();
}

}  // namespace kv::client
