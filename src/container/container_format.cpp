/*
 * Turns a container header into text and back, and judges whether the parts it lists fit the file.
 * On the way out, the lines are written in a fixed order, and any value that would break the line
 * structure is refused. On the way in, the end mark is looked up first, the bytes before it are
 * decoded and split into lines, the entry groups are read from those lines, and the offsets are
 * checked against the bytes left after the mark. Reading results are collected in locals and
 * handed over on success, so a refused header leaves the caller's ContainerHeader as it was.
 */
#include "container/container_format.h"

#include <cstring>
#include <limits>
#include <unordered_set>

#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_encoding.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/utf16.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcFormat";

// Formats that are compressed already; each name between blanks (the list is kept as it has
// always been, "mkv" and "7z" twice included).
constexpr std::string_view kNoCompression =
    " gz bz 7z tgz tbz mkv mp4 docx xlsx pptx odt ods odp odg zip rar jpg mpg avi mpeg wmv mov qt "
    "mp3 ogg mkv 7z s7z cab apk ";

// The positions matter: readEntry() addresses the keys by index, and index 0 is the one it lets a
// container leave out. A new key needs its own place in readEntry() and a line in
// writeHeaderLines().
constexpr const char* kEntryPrefixes[] = {"Fcap_", "Fext_", "Fnam_", "Flag_",
                                          "Offs_", "Lgth_", "Fsiz_"};

// Changes A to Z and nothing else, whatever the locale, so the bytes of a UTF-8 sequence pass
// through untouched.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// A value the header cannot carry: it would end its line early or end the header early.
bool unfitForHeader(std::string_view value) {
    for (const char c : value) {
        // A plain char may be signed, in which case the byte 0xFF would compare as -1 and never
        // equal the end mark.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n' || byte == '\r' || byte == 0 || byte == kHeaderEndMark) return true;
    }
    return false;
}

// Appends "key=value" lines and remembers the first key whose value is unfit. It goes on appending
// after a refusal, so the text keeps its full length for measureHeaderText(), and the error
// message can name the key.
struct LineWriter {
    std::string* text;
    std::string refusedKey;
    void add(std::string_view key, std::string_view value) {
        if (refusedKey.empty() && unfitForHeader(value)) refusedKey = key;
        text->append(key).append("=").append(value).append("\n");
    }
};

// Plain decimal digits only, no sign, no blanks; false when empty or beyond int64.
bool readDecimal(std::string_view text, int64_t* value) {
    // Eighteen digits reach at most 999999999999999999, which is below 2^63, so the loop needs no
    // overflow test. Longer text is refused even if its leading digits are zeros.
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

// Recognises a numbered key and extracts its number: "Offs_12" gives 12. A prefix followed by
// something other than digits, such as "Flag_x", is no entry key and is therefore ignored like
// other unknown keys.
bool isEntryKey(std::string_view key, int64_t* index) {
    for (const char* prefix : kEntryPrefixes) {
        const size_t n = std::strlen(prefix);
        if (key.size() > n && sameKey(key.substr(0, n), prefix)) {
            return readDecimal(key.substr(n), index);
        }
    }
    return false;
}

std::string valueOf(const std::vector<HeaderLine>& lines, std::string_view key) {
    const std::string* value = findHeaderValue(lines, key);
    return value ? *value : std::string();
}

// Collects the seven values of one group before storing any of them. The index is the 1-based
// number used in the key names, not the position in the vector.
int readEntry(const std::vector<HeaderLine>& lines, int64_t index, ContainerFileEntry* entry) {
    const std::string n = std::to_string(index);
    const std::string* fields[7];
    for (int k = 0; k < 7; ++k) fields[k] = findHeaderValue(lines, kEntryPrefixes[k] + n);
    // Fcap may be missing (plain names of the older format); every other key must be there.
    for (int k = 1; k < 7; ++k) {
        if (!fields[k]) return kSdkHeaderMissing;
    }
    entry->caption = fields[0] ? *fields[0] : std::string();
    entry->extension = *fields[1];
    entry->storedName = *fields[2];
    entry->flags = *fields[3];
    // readDecimal() takes no sign, so the offset, length and size that pass here are never
    // negative.
    if (!readDecimal(*fields[4], &entry->offset) || !readDecimal(*fields[5], &entry->length) ||
        !readDecimal(*fields[6], &entry->sourceSize)) {
        return kSdkHeaderMissing;
    }
    // The flag letters are tested only for an entry with an encrypted caption. An entry without
    // one passes whatever its letters are, so code that acts on flags cannot rely on this check
    // for it.
    if (!entry->caption.empty() && !flagsSupported(entry->flags)) return kSdkUnsupportedAlgorithm;
    return 0;
}

// Logs and returns the code in one expression, so that a caller can write its refusal as a single
// return statement.
int refuse(int code, const std::string& text) {
    KV_LOG(kLogCrit, kSource, __LINE__, text);
    return code;
}

// The layout from the first bytes of a container of `totalSize` bytes.
int layoutOfWindow(const void* window, int64_t windowSize, int64_t totalSize,
                   ContainerHeader* header, int64_t* dataOffset) {
    // The window may be shorter than the container, but the bounds are checked against the total
    // size. With a total of 1000 and the mark at index 299, the data area has 700 bytes and starts
    // at offset 300.
    const int64_t end = findHeaderEnd(window, windowSize);
    if (end < 0) {
        return refuse(kSdkHeaderMissing,
                      "ERROR: Unable to determine the end of the kessvo file header "
                      "(missing $FF).");
    }
    // A mark on the very first byte means an empty header text, which could not hold the required
    // FileCount.
    if (end == 0) return kSdkHeaderMissing;
    const std::string text = decodeTextBuffer(window, end);
    ContainerHeader parsed;
    if (const int rc = parseContainerHeader(text, &parsed)) return rc;
    if (const int rc = checkEntryBounds(parsed, totalSize - end - 1)) return rc;
    *header = std::move(parsed);
    if (dataOffset) *dataOffset = end + 1;
    return 0;
}

}  // namespace

// A path without a slash comes back whole, and one that ends in a slash gives the empty text.
std::string baseFileName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string fileExtension(std::string_view fileName) {
    // The last dot decides: "a.tar.gz" gives "gz" and "Report.PDF" gives "pdf". A name such as
    // ".profile" has its only dot in front and so counts as having no extension.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    const std::string_view ext = fileName.substr(dot + 1);
    for (const char c : ext) {
        // The cast keeps bytes of 0x80 and above from turning negative and being taken for control
        // characters, so extensions in other scripts survive.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return "";
    }
    return lowerText(ext);
}

std::string storedPartName(size_t zeroBasedIndex, std::string_view extension) {
    return "part_" + std::to_string(zeroBasedIndex) + "." + std::string(extension);
}

// The size rule comes first, so a 100-byte text file is stored as it is, while one of 250 bytes is
// zipped. A larger file without an extension is zipped too.
bool storedUncompressed(std::string_view extension, int64_t sourceSize) {
    if (sourceSize < kMinCompressSize) return true;
    if (extension.empty()) return false;
    // The blanks on both sides force a whole-word match: "z" does not match inside "7z". The list
    // is in lower case, so the extension has to be as well, as fileExtension() returns it.
    const std::string probe = " " + std::string(extension) + " ";
    return kNoCompression.find(probe) != std::string_view::npos;
}

std::string containerTypeOfProtocol(std::string_view protocol) {
    if (protocol.empty()) return "velmo";
    if (protocol == "C") return "quillo";
    if (protocol == "A") return "tarvel";
    if (protocol == "P") return "dunrix";
    return "";
}

namespace {

// The header text however long it grows: 0, or 77 when a value holds a byte it cannot carry.
int writeHeaderLines(const ContainerHeader& header, std::string* text) {
    std::string& out = *text;
    LineWriter w{&out, {}};
    w.add("Type", header.type);
    w.add("Recipient", header.recipient);
    w.add("Sender", header.sender);
    w.add("SenderAddress", header.senderAddress);
    w.add("SenderInfo", header.senderInfo);
    w.add("Cipher", header.cipher);
    w.add("Subject", header.subject);
    w.add("BodyFormat", header.bodyFormat);
    w.add("BodyFilename", header.bodyFilename);
    w.add("CreationDate", header.creationDate);
    w.add("Certificate", header.certificate);
    w.add("FileCount", std::to_string(header.entries.size()));
    for (size_t i = 0; i < header.entries.size(); ++i) {
        const ContainerFileEntry& e = header.entries[i];
        // Key numbers start at 1 while storedPartName() counts from 0, so the group numbered 1
        // belongs to "part_0".
        const std::string n = std::to_string(i + 1);
        w.add("Fcap_" + n, e.caption);
        w.add("Fext_" + n, e.extension);
        w.add("Fnam_" + n, e.storedName);
        w.add("Flag_" + n, e.flags);
        w.add("Offs_" + n, std::to_string(e.offset));
        w.add("Lgth_" + n, std::to_string(e.length));
        w.add("Fsiz_" + n, std::to_string(e.sourceSize));
    }
    if (!w.refusedKey.empty()) {
        return refuse(kSdkInvalidParameter,
                      "The value of container header key " + w.refusedKey +
                          " holds a line break or a byte a header cannot carry");
    }
    return 0;
}

}  // namespace

// Sets the size even when a value is refused, because the text is written out in full before the
// refusal is reported.
int measureHeaderText(const ContainerHeader& header, int64_t* bytes) {
    std::string text;
    const int rc = writeHeaderLines(header, &text);
    *bytes = static_cast<int64_t>(text.size());
    return rc;
}

int buildHeaderText(const ContainerHeader& header, std::string* text) {
    std::string out;
    if (const int rc = writeHeaderLines(header, &out)) return rc;
    // The mark itself has to lie inside the readers' window: 32767 bytes of text plus the mark
    // make exactly 32768.
    if (static_cast<int64_t>(out.size()) > kMaxHeaderBytes) {
        return refuse(kSdkInvalidParameter,
                      "The container header would take " + std::to_string(out.size()) +
                          " bytes; readers accept at most " + std::to_string(kMaxHeaderBytes) +
                          ". Use fewer recipients or attachments.");
    }
    *text = std::move(out);
    return 0;
}

int64_t findHeaderEnd(const void* data, int64_t size) {
    if (!data || size <= 0) return -1;
    const int64_t window = size < kHeaderWindow ? size : kHeaderWindow;
    const void* mark = std::memchr(data, kHeaderEndMark, static_cast<size_t>(window));
    return mark ? static_cast<const unsigned char*>(mark) - static_cast<const unsigned char*>(data)
                : -1;
}

// An empty text is accepted and gives no lines; it is parseContainerHeader() that then misses
// FileCount.
int parseHeaderLines(std::string_view text, std::vector<HeaderLine>* lines) {
    std::vector<HeaderLine> out;
    std::unordered_set<std::string> seenKeys;  // lower-cased, for the duplicate check
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        // A last line without its line feed is taken as a cut-off header and refused.
        if (end == std::string_view::npos) return kSdkHeaderMissing;
        const std::string_view line = text.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0 || line.find('\r') != std::string_view::npos)
            return kSdkHeaderMissing;
        // The split is at the first "=", so a value may contain more of them: "Subject=a=b" gives
        // the value "a=b".
        HeaderLine entry{std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))};
        if (!seenKeys.insert(lowerAscii(entry.key)).second) return kSdkHeaderMissing;
        out.push_back(std::move(entry));
        pos = end + 1;
    }
    *lines = std::move(out);
    return 0;
}

// The pointer refers into `lines` and holds only while that vector lives and is not changed.
const std::string* findHeaderValue(const std::vector<HeaderLine>& lines, std::string_view key) {
    for (const HeaderLine& line : lines) {
        if (sameKey(line.key, key)) return &line.value;
    }
    return nullptr;
}

int parseCipherValue(std::string_view value, std::string* algorithm, std::string* iv) {
    std::string name;
    std::string vector;
    if (value.empty() || value == "AESECB") {
        name = "ecb-aes-256";
    } else {
        const size_t bar = value.find('|');
        // Without a bar, `bar` is npos and substr() takes the whole value. "cbc-aes-256|0A1B"
        // splits into the algorithm and the IV text "0A1B", whose content is not examined here.
        name = std::string(value.substr(0, bar));
        if (bar != std::string_view::npos) vector = std::string(value.substr(bar + 1));
    }
    if (name != "AESECB" && name != "ecb-aes-256" && name != "cbc-aes-256" &&
        name != "cbc-tf-256") {
        return kSdkUnsupportedAlgorithm;
    }
    if (name == "AESECB") name = "ecb-aes-256";
    if (algorithm) *algorithm = std::move(name);
    if (iv) *iv = std::move(vector);
    return 0;
}

bool flagsSupported(std::string_view flags) {
    for (const char c : flags) {
        if (c != 'A' && c != 'Z' && c != 'E') return false;
    }
    return true;
}

// Checks run from cheap to costly: line structure, then FileCount, then stray entry keys, then the
// cipher, then each group. Unknown keys are tolerated, and a missing message key reads as empty.
int parseContainerHeader(std::string_view text, ContainerHeader* header) {
    std::vector<HeaderLine> lines;
    if (const int rc = parseHeaderLines(text, &lines)) return rc;
    int64_t count = 0;
    const std::string* countText = findHeaderValue(lines, "FileCount");
    // The header window bounds the entry groups far below this.
    if (!countText || !readDecimal(*countText, &count) || count < 1 || count > kHeaderWindow)
        return kSdkHeaderMissing;
    for (const HeaderLine& line : lines) {
        int64_t index = 0;
        if (isEntryKey(line.key, &index) && (index < 1 || index > count)) return kSdkHeaderMissing;
    }
    ContainerHeader out;
    out.type = valueOf(lines, "Type");
    out.recipient = valueOf(lines, "Recipient");
    out.sender = valueOf(lines, "Sender");
    out.senderAddress = valueOf(lines, "SenderAddress");
    out.senderInfo = valueOf(lines, "SenderInfo");
    out.cipher = valueOf(lines, "Cipher");
    out.subject = valueOf(lines, "Subject");
    out.bodyFormat = valueOf(lines, "BodyFormat");
    out.bodyFilename = valueOf(lines, "BodyFilename");
    out.creationDate = valueOf(lines, "CreationDate");
    out.certificate = valueOf(lines, "Certificate");
    if (const int rc = parseCipherValue(out.cipher, nullptr, nullptr)) return rc;
    out.entries.resize(static_cast<size_t>(count));
    for (int64_t i = 1; i <= count; ++i) {
        if (const int rc = readEntry(lines, i, &out.entries[static_cast<size_t>(i - 1)])) return rc;
    }
    *header = std::move(out);
    return 0;
}

int checkEntryBounds(const ContainerHeader& header, int64_t dataSize) {
    if (dataSize < 0) return kSdkHeaderMissing;
    for (const ContainerFileEntry& e : header.entries) {
        // Comparing with dataSize - offset avoids the sum offset + length, which could overflow.
        // With 100 data bytes, offset 90 and length 11 are refused because 11 is more than 10. An
        // empty part right at the end is accepted, and overlapping parts are not looked for.
        if (e.offset < 0 || e.length < 0 || e.offset > dataSize || e.length > dataSize - e.offset)
            return kSdkHeaderMissing;
    }
    return 0;
}

// Stricter than checkEntryBounds(): lengths 10 and 20 must have the offsets 0 and 10 and a data
// area of exactly 30. Empty parts are fine.
bool partsFillDataArea(const ContainerHeader& header, int64_t dataSize) {
    int64_t next = 0;
    for (const ContainerFileEntry& e : header.entries) {
        // `next` never becomes negative, so the subtraction is sound and the addition below cannot
        // overflow.
        if (e.offset != next || e.length < 0 ||
            e.length > std::numeric_limits<int64_t>::max() - next)
            return false;
        next += e.length;
    }
    return next == dataSize;
}

int readContainerLayout(const void* data, int64_t size, ContainerHeader* header,
                        int64_t* dataOffset) {
    return layoutOfWindow(data, size, size, header, dataOffset);
}

int readContainerFileLayout(const std::string& path, ContainerHeader* header, int64_t* dataOffset,
                            int64_t* fileSize) {
    const int64_t size = rt::fileSize(path);
    if (size < 0) return kSdkFileNotOpened;
    std::string window(static_cast<size_t>(size < kHeaderWindow ? size : kHeaderWindow), '\0');
    int64_t got = 0;
    // A file that shrinks between the size query and this read gives fewer bytes than expected and
    // counts as unreadable, not as malformed.
    if (rt::readFilePrefix(path, window.data(), static_cast<int64_t>(window.size()), &got) != 0 ||
        got != static_cast<int64_t>(window.size())) {
        return kSdkFileNotOpened;
    }
    const int rc = layoutOfWindow(window.data(), got, size, header, dataOffset);
    if (rc == 0 && fileSize) *fileSize = size;
    return rc;
}

}  // namespace kv
