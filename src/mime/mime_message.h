// Building one Internet mail message (multipart/mixed, CR LF line ends) from a MailMessage.
//
// The message is held as a header block (all headers and the body parts), one part per attachment
// and a footer block; mimeWrite (mime_stream.h) delivers them in order. An attachment's part keeps
// only its head in memory: its Base64 lines are made while the part is delivered, from the file
// (kept open from mimeCreate on) or from the builder's copy of the in-memory bytes, so a large
// attachment never sits in memory in encoded form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class AttachmentBody;

struct MailAttachment {
    const void* data = nullptr;  // the caller's bytes; null: the element is skipped
    uint64_t reserved = 0;       // not used by the builder
    int64_t size = 0;
    std::string name;      // file name written into the part
    std::string mimeType;  // the part's Content-Type value
};

struct MailMessage {
    std::string fromName;
    std::string fromAddress;
    std::string replyToName;     // used only together with replyToAddress
    std::string replyToAddress;  // empty: replies go to fromAddress
    std::string to;              // "," or ";" separated; mimeCreate writes back the normalised list
    std::string cc;              // the same; empty: no Cc line
    std::string subject;
    std::string body;  // HTML when bodyIsHtml, or when its first 128 characters hold "<html"
                       // (any letter case); otherwise plain text
    // The body is HTML whatever it holds (a template made to be HTML). A fragment without an html
    // element goes out wrapped in a minimal document (UTF-8); either way the mail carries it as
    // text/html with its plain-text alternative.
    bool bodyIsHtml = false;
    int64_t date = 0;  // seconds since 1970-01-01 counted in local time; 0 = now
    std::string
        files;  // paths to attach, "|" separated; mimeCreate writes it back with "||" -> "|"
    std::vector<MailAttachment> attachments;
};

// Receives the percentage delivered, 0 to 100.
using MimeProgressCallback = std::function<void(int percent)>;

struct MimePart {
    // The block's prepared bytes: the whole header or footer block, or the head of an attachment
    // part. Null once the block has been delivered (or was never needed).
    std::unique_ptr<char[]> buffer;
    int64_t bufferLength = 0;
    int64_t length = 0;    // bytes of the whole block (for an attachment: head and Base64 lines)
    int64_t dataSize = 0;  // the attachment's size in bytes; 0 for header and footer
    std::string name;      // the name parameter's value as written; empty for header and footer
    std::string mimeType;  // empty for header and footer
    std::unique_ptr<AttachmentBody> body;  // makes the Base64 lines; null for header and footer

    MimePart();
    MimePart(MimePart&&) noexcept;
    MimePart& operator=(MimePart&&) noexcept;
    ~MimePart();
    // Frees the block's bytes and closes its source.
    void release();
};

struct MimeObject {
    int64_t state = 0;   // 0 header block next, 1 attachment parts, 2 footer, 3 finished
    int64_t offset = 0;  // bytes of the current block already delivered
    std::string boundary;
    int64_t totalSize = 0;                  // header + footer + all parts
    int64_t transmitted = 0;                // bytes delivered so far
    MimeProgressCallback progressCallback;  // left empty by mimeCreate; the sender sets it
    MimePart header;
    MimePart footer;
    std::vector<MimePart> parts;
    size_t current = 0;   // index of the part being delivered
    bool failed = false;  // an attached file could not be read: the stream only gives -1 now
};

// Builds the message; rewrites `to`, `cc` and `files` of the record. Null when a file of `files`
// cannot be opened or is no regular file (logged at level 1). An empty file is attached with no
// Base64 line.
std::unique_ptr<MimeObject> mimeCreate(MailMessage& message);

// Appends one attachment part for `size` bytes at `data` (copied) and adds its length to the
// total. A name with quotes, backslashes or control characters is written in RFC 2231 form.
// False (nothing appended) when the memory for the copy cannot be had.
bool mimeAttachmentPart(MimeObject& mime, const void* data, int64_t size, const std::string& name,
                        const std::string& mimeType);

// The MIME type of a file: by extension for the system's own containers, else what the
// "mimetype" program says; "application/octet-stream" when nothing usable comes back.
std::string getMimeType(const std::string& path);

// ";" becomes ","; runs of "," collapse; "," and blanks at both ends go. Control characters
// (CR, LF, tab...) become blanks first, so a list can never carry a line end into a header.
std::string normalizeAddressList(const std::string& list);

// Every run of characters with a code of 32 or less becomes one blank; nothing is trimmed.
std::string collapseWhitespace(const std::string& text);

}  // namespace kv
