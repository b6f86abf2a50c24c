/*
 * Turns an opened container into what a host can show: its body text with the session's values
 * filled in, and a list of its attachments as one string. Both public calls start with
 * `checkOpened`, take the body's name from the BodyFilename header and walk the entries from 1,
 * resolving each name through `entryName`. An entry whose name matches is the body: one call
 * extracts it, the other leaves it out. Results are strings, so failures show only in the last
 * error.
 */
#include "container/body_and_files.h"

#include <vector>

#include "container/opened_container.h"
#include "container/part_extraction.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/file_io.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "platform/file.h"
#include "platform/unique_fd.h"
#include "platform/utf16.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcContent";
constexpr size_t kMaxNameBytes = 255;

char asciiLowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiUpper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Control characters, TAB and the list separator "|" replaced, so a text stays one list field.
std::string oneField(std::string text) {
    // Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 characters stay whole. With TAB and
    // "|" gone, a name cannot split an item of the list in two.
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '|') c = '_';
    }
    return text;
}

// 0 when `op` holds an opened container with its header; else the code, set as last error.
int checkOpened(OpObj* op) {
    // The handle is checked first because the other tests read through `op`; for an invalid one
    // the last error already set is passed on.
    if (!isValidOpObj(op)) return static_cast<int>(lastError());
    if (op->messageKey.empty() || op->data.empty() || !openedContainerOf(op)) {
        setLastError(kSdkNoDecryptedFile);
        return kSdkNoDecryptedFile;
    }
    if (getHeadersFromMemory(op).empty()) {
        setLastError(kSdkInternalError);
        return kSdkInternalError;
    }
    return 0;
}

struct EntryName {
    std::string name;
    bool decrypted = false;  // from the caption
    bool failed = false;     // the caption does not decrypt
};

// An entry without a caption gives its stored name as it is. Otherwise the caption is decrypted
// with the container's key and IV, and a failure leaves the name empty with `failed` set.
EntryName entryName(const OpObj& op, const ContainerFileEntry& entry, bool upperCaption) {
    EntryName out;
    if (entry.caption.empty()) {
        out.name = entry.storedName;
        return out;
    }
    int64_t error = 0;
    const std::string caption = upperCaption ? asciiUpper(entry.caption) : entry.caption;
    out.name = DecryptString(op.cipher, caption, op.messageKey, &error, op.iv);
    out.decrypted = error == 0;
    out.failed = error != 0;
    if (out.failed) out.name.clear();
    return out;
}

// The flag matters when there is no BodyFilename: a failed name is empty too and would otherwise
// pass for the body.
bool isBodyEntry(const EntryName& name, const std::string& bodyName) {
    return !name.failed && name.name == bodyName;
}

std::string headerText(const OpObj* op, const std::string& key) {
    std::string value;
    containerHeaderValue(op, key, &value);
    return value;
}

// Either sign is enough: a BodyFormat of "HTML" or, for a name such as "Body.HTM", the lowercased
// text after the last dot, here "htm". The answer decides whether inserted values are escaped.
bool isHtmlBody(const OpObj* op, const std::string& bodyName) {
    std::string format = headerText(op, "BodyFormat");
    for (char& c : format) c = asciiLowerChar(c);
    const size_t dot = bodyName.rfind('.');
    std::string extension = dot == std::string::npos ? "" : bodyName.substr(dot + 1);
    for (char& c : extension) c = asciiLowerChar(c);
    return format == "html" || extension == "htm" || extension == "html";
}

std::string fillPlaceholders(const OpObj& op, std::string text, bool html) {
    const SdkSession& s = *op.session;
    const std::pair<const char*, std::string> values[] = {
        {"[TID]", op.tids},
        {"[USERNAME]", s.userName},
        {"[REALNAME]", s.userRealName},
        {"[KESSVOURL]", s.providerURL},
        {"[PROVIDERNAME]", s.providerName},
        {"[PROVIDERID]", std::to_string(s.providerID)},
    };
    for (const auto& [placeholder, value] : values)
        text = replaceAllNoCase(text, placeholder, html ? htmlEscape(value) : value);
    return text;
}

// The body entry's text through a work file without a name. 0 or 70.
int readBody(OpObj* op, OpenedContainer& opened, size_t index, std::string* text) {
    const std::string folder = getTempFolder();
    // The file has no name, so its descriptor serves both for writing the part and for reading the
    // text back.
    const rt::UniqueFd work = rt::openScratchFile(folder);
    if (!work.valid()) return kSdkHomeNotAccessible;
    if (extractContainerPart(op, opened, index, folder + "body", work.get()) != 1)
        return kSdkHomeNotAccessible;
    *text = LoadTextFromDescriptor(work.get());
    return kSdkOk;
}

}  // namespace

std::string replaceAllNoCase(const std::string& text, const std::string& placeholder,
                             const std::string& value) {
    // An empty placeholder would match everywhere without moving `pos`, and the loop would never
    // end.
    if (placeholder.empty()) return text;
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        bool match = text.size() - pos >= placeholder.size();
        for (size_t k = 0; match && k < placeholder.size(); ++k)
            match = asciiLowerChar(text[pos + k]) == asciiLowerChar(placeholder[k]);
        // An inserted value is not searched again, so it may contain the placeholder. With "[TID]"
        // and the value "7", "a[tid]b" matches at 1, goes on at 6 and gives "a7b".
        if (match) {
            out += value;
            pos += placeholder.size();
        } else {
            out += text[pos++];
        }
    }
    return out;
}

// For index 3, "dir\a|b.txt" gives "a_b.txt", while "dir/" leaves nothing and gives "part_2". The
// dots are tested last, since cutting the folder off can leave just them.
std::string safeAttachmentName(const std::string& name, size_t index) {
    const size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (!rt::isValidUtf8(base)) base = rt::utf16ToUtf8(rt::utf8ToUtf16(base));
    base = std::string(rt::utf8Prefix(oneField(base), kMaxNameBytes));
    if (base.empty() || base == "." || base == "..") return "part_" + std::to_string(index - 1);
    return base;
}

std::string kessvoParseBody(OpObj* op) {
    if (checkOpened(op) != 0) return "";
    OpenedContainer& opened = *openedContainerOf(op);
    const std::string bodyName = headerText(op, "BodyFilename");
    const std::vector<ContainerFileEntry>& entries = opened.header.entries;
    for (size_t i = 1; i <= entries.size(); ++i) {
        const EntryName name = entryName(*op, entries[i - 1], false);
        if (!isBodyEntry(name, bodyName)) continue;
        KV_LOG(kLogVerb, kSource, __LINE__,
               "get body from entry " + std::to_string(i) + " [" + name.name + "]");
        std::string text;
        if (readBody(op, opened, i, &text) != 0) {
            const ContainerFileEntry& e = entries[i - 1];
            KV_LOG(kLogWarn, kSource, __LINE__,
                   "failed retrieving body. Offset: " + std::to_string(e.offset) + " length: " +
                       std::to_string(e.length) + " dlength: " + std::to_string(e.sourceSize));
            setLastError(kSdkHomeNotAccessible);
            return "";
        }
        return fillPlaceholders(*op, std::move(text), isHtmlBody(op, bodyName));
    }
    // No entry matched, which is not an error: the cleared last error tells this empty result from
    // a failed one.
    setLastError(kSdkOk);
    return "";
}

std::string kessvoParseFileList(OpObj* op) {
    if (checkOpened(op) != 0) return "";
    const OpenedContainer& opened = *openedContainerOf(op);
    const std::string bodyName = headerText(op, "BodyFilename");
    const std::vector<ContainerFileEntry>& entries = opened.header.entries;
    KV_LOG(kLogVerb, kSource, __LINE__,
           "BodyFilename is " + bodyName + " and FileCount is " + std::to_string(entries.size()));
    std::string list;
    for (size_t i = 1; i <= entries.size(); ++i) {
        const std::string n = std::to_string(i);
        KV_LOG(kLogVerb, kSource, __LINE__,
               "try to decrypt Fcap_" + n + "='" + asciiUpper(entries[i - 1].caption) +
                   "' (encrypted filename) using key '***'");
        EntryName name = entryName(*op, entries[i - 1], true);
        if (name.failed) {
            KV_LOG(kLogWarn, kSource, __LINE__,
                   "The file name of file " + n + " does not decrypt; it is listed as its part");
            // `failed` stays set, so this stored name is not taken for the body even if it equals
            // BodyFilename.
            name.name = entries[i - 1].storedName;
        }
        KV_LOG(kLogVerb, kSource, __LINE__,
               "File " + n + " is " + name.name +
                   (name.decrypted ? "" : " (old unencrypted format using Fnam_)"));
        if (isBodyEntry(name, bodyName)) continue;
        // `n` is the entry's place in the container, not in the list: with the body as entry 1,
        // the first attachment is 2. Each item begins with "|", and the first "|" is removed after
        // the loop.
        list += "|" + n + "\t" + safeAttachmentName(name.name, i) + "\t" +
                oneField(entries[i - 1].flags) + "\t" + oneField(headerText(op, "Fsiz_" + n));
    }
    if (!list.empty()) list.erase(0, 1);
    KV_LOG(kLogVerb, kSource, __LINE__, "Result of this function is '" + list + "'");
    setLastError(kSdkOk);
    return list;
}

}  // namespace kv
