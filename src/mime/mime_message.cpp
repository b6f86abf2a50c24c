/*
 * Assembles a mail message from blocks: a header block that already holds the encoded body, one
 * part per attachment, and a footer that closes the outer boundary. mimeCreate drives this: it
 * draws the boundary token, normalizes the address lists, has headerText write the first block,
 * then appends files and memory attachments through appendPart. The head of each part is ready
 * text, while its base64 body is only measured here and stays with an AttachmentBody. `totalSize`
 * sums the lengths of all blocks. A file or attachment that cannot be added makes the whole result
 * null.
 */
#include "mime/mime_message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/system_info.h"
#include "foundation/text_helpers.h"
#include "mime/ascii_text.h"
#include "mime/attachment_body.h"
#include "mime/html_hidden.h"
#include "mime/html_text.h"
#include "mime/mime_encoders.h"
#include "mime/mime_ids.h"
#include "platform/standard_numbers.h"
#include "platform/utf16.h"

namespace kv {
namespace {

constexpr const char* kSource = "mime";
constexpr size_t kMaxHeaderLine = 998;

void logCreate(int64_t level, int line, const std::string& message) {
    if (IsLogLevelEnabled(level)) LogAt(level, "mimeCreate", kSource, line, message);
}

bool isControl(unsigned char c) {
    return c < 32 || c == 127;
}

// Each control byte becomes one blank, so the length stays the same and a CR or LF in the caller's
// text cannot start a new header line.
std::string controlsToBlanks(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (isControl(static_cast<unsigned char>(c))) c = ' ';
    return out;
}

// True for one well-formed quoted string: quotes at both ends and none inside unless escaped.
bool isQuoted(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\') {
            if (++i + 1 >= text.size()) return false;  // the escape would take the closing quote
        } else if (text[i] == '"') {
            return false;
        }
    }
    return true;
}

// A display name as header text: encoded words when it is not 7-bit, a quoted string when it holds
// characters that would otherwise split or end the name, else unchanged.
std::string displayName(const std::string& name, int64_t column) {
    std::string n = controlsToBlanks(name);
    if (!isAscii7(n)) {
        // Mail readers do not decode an encoded word inside a quoted string, so the outer quotes
        // go before the name is encoded.
        if (isQuoted(n)) n = n.substr(1, n.size() - 2);
        return encodeHeaderValue(n, column);
    }
    if (isQuoted(n) || n.find_first_of("()<>[]:;@\\,\"") == std::string::npos) return n;
    std::string quoted = "\"";
    for (char c : n) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The entries of an address list, split at "," outside double quotes.
std::vector<std::string> listEntries(const std::string& list) {
    // Starting with one entry means that an empty list gives one empty entry. In `"A, B" <x>,y`
    // the first comma lies inside quotes and stays, so the result is two entries.
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (char c : list) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            entries.emplace_back();
            continue;
        }
        entries.back() += c;
    }
    return entries;
}

// One entry with a display name that is not 7-bit: the name as encoded words. Entries without a
// name, or with a 7-bit name, stay as written.
std::string encodeEntry(const std::string& entry, int64_t column) {
    if (isAscii7(entry)) return entry;
    // The last "<" starts the address, so an earlier one stays part of the name. Blanks before the
    // name are kept and counted in the column from which the encoder works out its folds.
    const size_t lt = entry.rfind('<');
    if (lt == std::string::npos) return entry;
    const std::string name = trimSpaces(entry.substr(0, lt));
    if (name.empty() || isAscii7(name)) return entry;
    const std::string lead = entry.substr(0, entry.find_first_not_of(' '));
    return lead + displayName(name, column + static_cast<int64_t>(lead.size())) + " " +
           entry.substr(lt);
}

size_t lastLineLength(const std::string& text) {
    const size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text.size() : text.size() - nl - 1;
}

// "Name: " + the list, each entry's display name encoded where needed. A line that would pass
// 998 characters is folded between entries.
std::string addressLine(const std::string& headerName, const std::string& list) {
    std::string line = headerName + ": ";
    bool first = true;
    for (const std::string& raw : listEntries(list)) {
        if (!first) line += ',';
        const std::string entry = encodeEntry(raw, static_cast<int64_t>(lastLineLength(line)));
        if (!first) {
            // An encoded name can hold folds of its own, so only its first line counts toward the
            // limit. An entry that begins with a blank needs just CR LF, because that blank
            // already marks the continuation line.
            const size_t firstLine = entry.find('\r');
            const size_t width = firstLine == std::string::npos ? entry.size() : firstLine;
            if (lastLineLength(line) + width > kMaxHeaderLine)
                line += entry.empty() || entry[0] != ' ' ? "\r\n " : "\r\n";
        }
        line += entry;
        first = false;
    }
    return line + "\r\n";
}

bool isHtmlBody(const std::string& body) {
    // Only the start of the body is searched here, whereas hasHtmlElement, which decides about
    // wrapping, scans all of it. An html tag further in leaves the body plain text unless the
    // caller sets `bodyIsHtml`.
    const std::string_view head(body.data(), rt::utf8OffsetOfUnit(body, 128));
    return ascii::findNoCase(head, "<html", 0) != std::string_view::npos;
}

// True when the text holds an html start tag anywhere ("<html" followed by the end of the tag's
// name), whatever comes before it: a doctype, comments, blank lines.
bool hasHtmlElement(std::string_view text) {
    for (size_t at = ascii::findNoCase(text, "<html", 0); at != std::string_view::npos;
         at = ascii::findNoCase(text, "<html", at + 1)) {
        // Without a look at the next character, "<html5>" would count as an html element and the
        // fragment would go out unwrapped.
        const size_t after = at + 5;
        if (after == text.size()) return true;
        const char c = text[after];
        if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f')
            return true;
    }
    return false;
}

// The body as it goes out: a fragment the caller says is HTML, in a document of its own.
std::string outgoingBody(const MailMessage& m) {
    if (!m.bodyIsHtml || hasHtmlElement(m.body)) return m.body;
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n" + m.body +
           "\n</body></html>\n";
}

// Every LF that no CR precedes becomes CR LF; a lone CR stays.
std::string normalizeLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        // The test reads the input, not `out`: LF LF becomes CR LF CR LF, and the finished CR LF
        // ends of the header lines pass through unchanged.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string replyValue(const MailMessage& m) {
    const std::string address = controlsToBlanks(m.replyToAddress);
    if (address.empty()) return controlsToBlanks(m.fromAddress);
    if (m.replyToName.empty()) return address;
    // 10 is the length of "Reply-To: ", the columns already used on the line; From passes 6 and
    // Subject 9 in the same way.
    return displayName(m.replyToName, 10) + " <" + address + ">";
}

std::string plainRendering(const std::string& html) {
    // script, object and iframe stand in both lists: a complete element goes with its content, and
    // a start tag left without an end loses just the tag. applet loses only its tags and keeps its
    // content.
    return HtmlToText(removeHtmlElements(withoutHiddenElements(html), "applet|script|object|iframe",
                                         "script|noframes|noscript|object|iframe"),
                      0);
}

std::string headerText(const MailMessage& m, const std::string& body, bool html,
                       const std::string& b1) {
    // The prefix keeps the delimiter lines of the inner multipart distinct from the outer ones.
    // The outer multipart stays open at the end of this text: attachments may follow, and the
    // footer made in mimeCreate closes it.
    const std::string b2 = "second_" + b1;
    std::string h;
    h += "From: " + displayName(m.fromName, 6) + " <" + controlsToBlanks(m.fromAddress) + ">\r\n";
    h += addressLine("To", m.to);
    if (!m.cc.empty()) h += addressLine("Cc", m.cc);
    h += "Reply-To: " + replyValue(m) + "\r\n";
    h += mimeDateHeader(m.date) + "\r\n";
    h += "Subject: " + encodeHeaderValue(collapseWhitespace(m.subject), 9) + "\r\n";
    h += "X-Mailer: kessvoSMTPAgent\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += "Message-Id: <" + mimeMessageId() + ">\r\n";
    h += "Content-Type: multipart/mixed;\r\n";
    h += "    boundary=\"" + b1 + "\"\r\n";
    h += "\r\n";
    h += "This is a multipart message in MIME format.\r\n";
    h += "\r\n";
    h += "--" + b1 + "\r\n";
    if (html) {
        h += "Content-Type: multipart/alternative;\r\n";
        h += "    boundary=\"" + b2 + "\"\r\n";
        h += "\r\n";
        h += "--" + b2 + "\r\n";
        h += "Content-Type: text/plain; charset=utf-8\r\n";
        h += "Content-Transfer-Encoding: quoted-printable\r\n";
        h += "\r\n";
        // The plain text comes before the HTML because readers of multipart/alternative prefer the
        // last form that they can show.
        h += encodeMimeWord(plainRendering(body), kMimeQuotedPrintable, 0) + "\r\n";
        h += "\r\n";
        h += "--" + b2 + "\r\n";
        h += "Content-Type: text/html; charset=utf-8\r\n";
    } else {
        h += "Content-Type: text/plain; charset=utf-8\r\n";
    }
    h += "Content-Transfer-Encoding: quoted-printable\r\n";
    h += "\r\n";
    h += encodeMimeWord(body, kMimeQuotedPrintable, 0) + "\r\n";
    h += "\r\n";
    if (html) h += "--" + b2 + "--\r\n\r\n";
    return h;
}

MimePart blockOf(const std::string& text) {
    MimePart part;
    // At least one byte is allocated, so the buffer exists even for empty text. Both lengths are
    // equal here; appendPart later adds the base64 size to `length` alone, and `bufferLength`
    // keeps counting the bytes in memory.
    part.buffer.reset(new char[std::max<size_t>(text.size(), 1)]);
    std::memcpy(part.buffer.get(), text.data(), text.size());
    part.bufferLength = part.length = static_cast<int64_t>(text.size());
    return part;
}

// --- attachment parameters --------------------------------------------------------------------

// Names that a quoted string cannot carry safely go in RFC 2231 form.
bool needsExtendedForm(const std::string& name) {
    for (unsigned char c : name)
        if (c == '"' || c == '\\' || isControl(c)) return true;
    return false;
}

std::string percentEncoded(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "UTF-8''";
    for (unsigned char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || std::strchr("!#$&+-.^_`|~", c) != nullptr;
        // strchr also finds the zero that ends its list, so a zero byte needs the second test to
        // come out as "%00". The name `a"b` gives "UTF-8''a%22b".
        if (plain && c != 0) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// " key*=value", or continuation lines " key*0*=...;" CR LF " key*1*=..." for long values; no
// ";" after the last line.
std::string extendedParameter(const std::string& key, const std::string& value) {
    constexpr size_t kSegment = 60;
    if (value.size() <= kSegment) return " " + key + "*=" + value;
    std::string out;
    size_t pos = 0;
    for (int index = 0; pos < value.size(); ++index) {
        size_t end = std::min(value.size(), pos + kSegment);
        if (end < value.size()) {  // never cut a "%XX" triplet
            // "%" occurs in the value only as the start of a triplet. With one at 58, an `end` of
            // 60 would keep "%" and a single digit, so `end` drops to 58 and the triplet opens the
            // next segment. At most 2 of the 60 are given back, so `pos` always advances.
            if (value[end - 1] == '%')
                end -= 1;
            else if (value[end - 2] == '%')
                end -= 2;
        }
        if (index > 0) out += ";\r\n";
        out += " " + key + "*" + std::to_string(index) + "*=" + value.substr(pos, end - pos);
        pos = end;
    }
    return out;
}

struct NameParameters {
    std::string nameLine;      // " name=..." without line end
    std::string filenameLine;  // " filename=..." without ";" and line end
    std::string written;       // the name parameter's value as written
};

NameParameters nameParameters(const std::string& name, const std::string& mimeType) {
    NameParameters p;
    if (needsExtendedForm(name)) {
        p.written = percentEncoded(name);
        p.nameLine = extendedParameter("name", p.written);
        p.filenameLine = extendedParameter("filename", p.written);
    } else {
        p.written =
            "\"" + encodeHeaderValue(name, static_cast<int64_t>(mimeType.size()) + 21) + "\"";
        p.nameLine = " name=" + p.written;
        p.filenameLine = " filename=\"" + encodeHeaderValue(name, 10) + "\"";
    }
    return p;
}

bool usableMimeType(const std::string& type) {
    // The type is written into the Content-Type line as it stands, where a CR or LF would start a
    // new header line. Types refused here are replaced by application/octet-stream.
    if (type.empty() || !isAscii7(type)) return false;
    for (unsigned char c : type)
        if (isControl(c)) return false;
    return true;
}

bool appendPart(MimeObject& mime, std::unique_ptr<AttachmentBody> body, int64_t size,
                const std::string& name, const std::string& mimeType) {
    const std::string type = usableMimeType(mimeType) ? mimeType : "application/octet-stream";
    const NameParameters params = nameParameters(name, type);
    std::string head = "\r\n--" + mime.boundary + "\r\n";
    head += "Content-Type: " + type + ";\r\n";
    head += params.nameLine + "\r\n";
    head += "Content-Transfer-Encoding: base64\r\n";
    head += "Content-Disposition: attachment;\r\n";
    head += params.filenameLine + ";\r\n";
    head += " size=" + std::to_string(size) + "\r\n";
    head += "\r\n";
    MimePart part = blockOf(head);
    // The length is the head plus the base64 size worked out from `size` alone. The body has to
    // deliver exactly that many characters, or `totalSize` no longer fits the message.
    part.length = part.bufferLength + AttachmentBody::encodedLength(size);
    part.dataSize = size;
    part.name = params.written;
    part.mimeType = type;
    part.body = std::move(body);
    mime.totalSize += part.length;
    mime.parts.push_back(std::move(part));
    return true;
}

std::string replacePipePairs(const std::string& files) {
    std::string out;
    for (size_t i = 0; i < files.size(); ++i) {
        out += files[i];
        // "a||b" becomes "a|b". Bars are taken two at a time, so a run of three leaves two.
        if (files[i] == '|' && i + 1 < files.size() && files[i + 1] == '|') ++i;
    }
    return out;
}

// Opens one file of the list and appends its part; false (logged) when it cannot be attached.
bool attachFile(MimeObject& mime, const std::string& path) {
    logCreate(kLogFlow, logTag(460), "mimeCreate: Adding file [" + path + "]...");
    const int fd = rt::aboveStandardNumbers(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Directories, devices and pipes are refused: the size from fstat fixes the length of the part
    // in advance. On success the descriptor goes to AttachmentBody::fromFile and is not closed
    // here.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        logCreate(kLogCrit, logTag(483),
                  "mimeCreate: Failed to attach file [" + path +
                      "]. Not available, permissions? AntiVirus?");
        return false;
    }
    const int64_t length = st.st_size;
    const std::string fileName = path.substr(path.rfind('/') + 1);
    appendPart(mime, AttachmentBody::fromFile(fd, length), length, fileName, getMimeType(path));
    logCreate(
        kLogFlow, logTag(472),
        "mimeCreate: File [" + path + "] attached (length " + std::to_string(length) + " bytes)");
    return true;
}

}  // namespace

MimePart::MimePart() = default;
MimePart::MimePart(MimePart&&) noexcept = default;
MimePart& MimePart::operator=(MimePart&&) noexcept = default;
MimePart::~MimePart() = default;

// The length fields keep their values, so after this `bufferLength` no longer tells how much
// memory the part holds.
void MimePart::release() {
    buffer.reset();
    body.reset();
}

std::string normalizeAddressList(const std::string& list) {
    std::string text = controlsToBlanks(list);
    for (char& c : text)
        if (c == ';') c = ',';
    text = trimSpaces(text);
    std::string collapsed;
    // The list " ;a;;b, " has become ",a,,b," by now; this loop makes it ",a,b," and cutting the
    // ends gives "a,b". A list of separators alone gives the empty text.
    for (char c : text)
        if (c != ',' || collapsed.empty() || collapsed.back() != ',') collapsed += c;
    const size_t first = collapsed.find_first_not_of(',');
    if (first == std::string::npos) return {};
    collapsed = collapsed.substr(first, collapsed.find_last_not_of(',') - first + 1);
    return trimSpaces(collapsed);
}

std::string collapseWhitespace(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // CR, LF and the other control codes below 32 count as blanks, so a subject cannot break
        // its header line. A run at the start or end is not trimmed but leaves one blank.
        if (c <= 32) {
            if (out.empty() || out.back() != ' ') out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string getMimeType(const std::string& path) {
    const std::string fileName = path.substr(path.rfind('/') + 1);
    const size_t dot = fileName.rfind('.');
    if (dot != std::string::npos) {
        const std::string ext = fileName.substr(dot + 1);
        // The extension must match in exact letter case; other names go to mimeTypeByProgram,
        // whose answer is checked before it is used.
        if (ext == "kvc") return "application/vnd.kessvo";
        if (ext == "obr" || ext == "obrx") return "application/vnd.ombrel";
    }
    std::string type = mimeTypeByProgram(path);
    return usableMimeType(type) ? type : "application/octet-stream";
}

// Needs `mime.boundary`, which mimeCreate sets before it adds attachments. A negative size counts
// as 0. False means that no body could be made and that `mime` is unchanged.
bool mimeAttachmentPart(MimeObject& mime, const void* data, int64_t size, const std::string& name,
                        const std::string& mimeType) {
    if (size < 0) size = 0;
    std::unique_ptr<AttachmentBody> body = AttachmentBody::fromMemory(data, size);
    if (!body) return false;
    return appendPart(mime, std::move(body), size, name, mimeType);
}

std::unique_ptr<MimeObject> mimeCreate(MailMessage& message) {
    auto mime = std::make_unique<MimeObject>();
    const bool html = message.bodyIsHtml || isHtmlBody(message.body);
    logCreate(kLogVerb, html ? 319 : 321,
              html ? "mimeCreate: Detected HTML body" : "mimeCreate: Detected plain body");
    const std::string b1 = mimeUniqueId();
    // The caller's message is modified: it keeps the normalized lists and, further down, the file
    // list with its double bars reduced.
    message.to = normalizeAddressList(message.to);
    message.cc = normalizeAddressList(message.cc);
    logCreate(kLogVerb, logTag(333), "mimeCreate: Generate headers...");
    const std::string header =
        normalizeLineEnds(headerText(message, outgoingBody(message), html, b1));
    logCreate(kLogVerb, logTag(422), "mimeCreate: Attaching headers...");
    mime->header = blockOf(header);
    mime->totalSize += mime->header.length;
    logCreate(kLogVerb, logTag(437), "mimeCreate: Attaching footers...");
    // The CR LF belongs to the closing delimiter, and the "--" after the token ends the outer
    // multipart.
    mime->footer = blockOf("\r\n--" + b1 + "--");
    mime->totalSize += mime->footer.length;
    mime->state = 0;
    mime->offset = 0;
    mime->boundary = b1;
    mime->transmitted = 0;
    logCreate(kLogVerb, logTag(454), "mimeCreate: Processing file-list [" + message.files + "]...");
    message.files = replacePipePairs(message.files);
    std::vector<std::string> paths;
    splitToArray(message.files, "|", paths);
    // Reducing double bars first leaves one separator between the names of "a||b". The loop reads
    // from index 1 and ends at the first empty path. One file that fails drops the whole message,
    // parts already added included.
    for (size_t k = 1; k < paths.size() && !paths[k].empty(); ++k)
        if (!attachFile(*mime, paths[k])) return nullptr;
    for (const MailAttachment& a : message.attachments) {
        // An attachment without data is passed over and is no error, while one whose body cannot
        // be made ends the call with null.
        if (!a.data) continue;
        if (!mimeAttachmentPart(*mime, a.data, a.size, a.name, a.mimeType)) {
            logCreate(
                kLogCrit, logTag(475),
                "mimeCreate: Failed to allocate " + std::to_string(a.size) + " bytes from memory!");
            return nullptr;
        }
    }
    mime->current = 0;
    return mime;
}

}  // namespace kv
