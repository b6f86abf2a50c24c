// The .kvc container file: a plain text header of "key=value" lines, one end-mark byte 0xFF and
// the data area holding every entry's stored (encrypted, optionally zipped) part in entry order.
//
// This module holds what writer and readers share: the key names, the entry record, the name and
// compression rules, the header text builder and a strict reader of the header and its entry
// groups with bounds checks against the data area.
//
// Status codes: 0 success, 62 header missing or malformed, 77 a value the header cannot carry
// (line break, end-mark byte, or a header beyond the readers' window), 80 unsupported flag
// letter or cipher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Readers look for the end mark among the first kHeaderWindow bytes of the file, so the header
// text may hold at most kHeaderWindow - 1 bytes.
inline constexpr int64_t kHeaderWindow = 32768;
inline constexpr int64_t kMaxHeaderBytes = kHeaderWindow - 1;
inline constexpr unsigned char kHeaderEndMark = 0xFF;
// Source files below this size are never zipped.
inline constexpr int64_t kMinCompressSize = 250;
// The algorithm the writer uses for every part and caption.
inline constexpr const char* kContainerCipher = "cbc-aes-256";

// One stored file of a container: the seven keys of its entry group.
struct ContainerFileEntry {
    std::string caption;     // Fcap: the file name encrypted with the message key (hex)
    std::string extension;   // Fext: lower-case extension of the file name
    std::string storedName;  // Fnam: "part_" + (index - 1) + "." + extension
    std::string flags;       // Flag: "E" enforced, "Z" zipped, "A" encrypted
    int64_t offset = 0;      // Offs: position of the stored part in the data area
    int64_t length = 0;      // Lgth: stored bytes
    int64_t sourceSize = 0;  // Fsiz: bytes of the source file before zip and encryption
};

// The whole header. FileCount is entries.size().
struct ContainerHeader {
    std::string type;
    std::string recipient;
    std::string sender;
    std::string senderAddress;
    std::string senderInfo;
    std::string cipher;
    std::string subject;
    std::string bodyFormat;
    std::string bodyFilename;
    std::string creationDate;
    std::string certificate;
    std::vector<ContainerFileEntry> entries;
};

// --- names and rules ---------------------------------------------------------------------------

// The part of a path after its last "/".
std::string baseFileName(std::string_view path);

// Lower-case text after the last "." of a file name; empty when there is no dot, when the dot
// is the first character, or when the text after it holds a blank or a control character.
std::string fileExtension(std::string_view fileName);

// "part_" + zeroBasedIndex + "." + extension ("part_1." for a name without extension).
std::string storedPartName(size_t zeroBasedIndex, std::string_view extension);

// True when a part is stored without zipping: a source below kMinCompressSize bytes, or an
// extension in the list of formats that are compressed already.
bool storedUncompressed(std::string_view extension, int64_t sourceSize);

// Type value of a protocol letter ("" velmo, "C" quillo, "A" tarvel, "P" dunrix); the empty
// text for any other letter.
std::string containerTypeOfProtocol(std::string_view protocol);

// --- writing -----------------------------------------------------------------------------------

// The header text: the twelve message lines and one group of seven lines per entry, each line
// ending with LF; without the end mark. 0; 77 when a value holds CR, LF, a zero byte or the
// end-mark byte, or when the text would exceed kMaxHeaderBytes (each refusal logged at level 1).
int buildHeaderText(const ContainerHeader& header, std::string* text);

// The bytes buildHeaderText() would make of `header`, whatever their number: 0, or 77 (logged)
// when a value holds a byte a header cannot carry.
int measureHeaderText(const ContainerHeader& header, int64_t* bytes);

// --- reading -----------------------------------------------------------------------------------

struct HeaderLine {
    std::string key;
    std::string value;
};

// Index of the end mark: the first 0xFF among the first kHeaderWindow bytes; -1 when none.
int64_t findHeaderEnd(const void* data, int64_t size);

// Splits a header text into its lines. Strict: every line ends with LF and holds "=" after a
// non-empty key; no CR; no key twice (compared without letter case). 0 or 62.
int parseHeaderLines(std::string_view text, std::vector<HeaderLine>* lines);

// The value of the line whose key equals `key` without regard to letter case; null when absent.
const std::string* findHeaderValue(const std::vector<HeaderLine>& lines, std::string_view key);

// Algorithm and IV of a Cipher value: empty or "AESECB" give "ecb-aes-256" and no IV; else the
// text before the first "|" and the text after it. 0, or 80 for an algorithm other than
// AESECB, ecb-aes-256, cbc-aes-256 and cbc-tf-256.
int parseCipherValue(std::string_view value, std::string* algorithm, std::string* iv);

// True when every letter of a flag value is "A", "Z" or "E".
bool flagsSupported(std::string_view flags);

// The header from its text (decoded already). Numbers must be plain decimal; FileCount at
// least 1 with exactly that many complete entry groups and no entry key beyond them; flags and
// cipher supported. 0, 62 or 80.
int parseContainerHeader(std::string_view text, ContainerHeader* header);

// 0 when every entry's part lies inside a data area of `dataSize` bytes; 62 otherwise.
int checkEntryBounds(const ContainerHeader& header, int64_t dataSize);

// True when the parts follow each other from offset 0 without gap and end at `dataSize`.
bool partsFillDataArea(const ContainerHeader& header, int64_t dataSize);

// Finds the end mark in a container held in memory, decodes the header bytes (byte-order marks
// honoured, UTF-8, else a single-byte encoding), parses it and checks the bounds of every part.
// `dataOffset` receives the index of the first byte after the end mark. 0, 62 or 80.
int readContainerLayout(const void* data, int64_t size, ContainerHeader* header,
                        int64_t* dataOffset);

// The same for a file, reading only its first kHeaderWindow bytes. 0, 69 (cannot be read), 62
// or 80. `fileSize` (if given) receives the file's size.
int readContainerFileLayout(const std::string& path, ContainerHeader* header, int64_t* dataOffset,
                            int64_t* fileSize = nullptr);

}  // namespace kv
