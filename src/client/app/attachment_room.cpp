#include "client/app/attachment_room.h"

#include <algorithm>

#include "client/app/command_line.h"
#include "client/app/tell_user.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/utf16.h"

namespace kv::client {

namespace {

// The readers' window less the end mark.
constexpr int64_t kMaxHeaderBytes = 32767;
// Files below this size are stored unzipped, as they are, padded to the cipher's block.
constexpr int64_t kStoredBelow = 250;
constexpr int64_t kCipherBlock = 16;
// Entries the provider may add (enforced documents): their lines are in the reserve, their
// indexes widen everyone's keys.
constexpr size_t kReservedEntries = 2;
// The widest values of lines the client knows the form of.
constexpr int64_t kTypeBytes = 6;          // "quillo", "tarvel", "dunrix"
constexpr int64_t kCipherValueBytes = 44;  // algorithm, "|", 32 hex digits of the IV
constexpr int64_t kBodyFormatBytes = 5;    // "ASCII"
constexpr int64_t kBodyNameBytes = 8;      // "body.htm", "body.asc"
constexpr int64_t kDateBytes = 19;         // "yyyy/mm/dd hh:mm:ss"
constexpr int64_t kFlagBytes = 2;          // "ZA"
constexpr int64_t kBodyMarkBytes = 3;      // the byte-order mark before the body
// What the client adds to an HTML body on its way to the library (the charset declaration).
constexpr int64_t kBodyGrowth = 256;

// Text crosses into the library as UTF-16, where a byte that is no UTF-8 becomes U+FFFD.
int64_t wideBytes(std::string_view text) {
    return static_cast<int64_t>(std::max(text.size(), rt::validUtf8(text).size()));
}

int64_t digits(int64_t value) {
    return static_cast<int64_t>(std::to_string(value).size());
}

int64_t paddedToBlock(int64_t bytes) {
    return (bytes / kCipherBlock + 1) * kCipherBlock;
}

// Stored bytes at most: a small file as it is; else its zip archive at its worst (deflate
// output that grows, chunk joints, headers with the name twice), padded.
int64_t widestLength(int64_t size, int64_t nameBytes) {
    if (size < kStoredBelow) return paddedToBlock(size);
    return paddedToBlock(size + size / 4 + 1024 + 2 * nameBytes);
}

// The extension as the header states it, lower-cased; "" where the name has none.
int64_t extensionBytes(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return 0;
    const std::string_view ext = name.substr(dot + 1);
    for (const char c : ext) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return 0;
    }
    return std::max(wideBytes(ext), static_cast<int64_t>(lowerText(rt::validUtf8(ext)).size()));
}

struct Part {
    int64_t nameBytes = 0;
    int64_t extBytes = 0;
    int64_t size = 0;
    int64_t length = 0;
};

Part partOf(std::string_view name, int64_t size) {
    Part p;
    p.nameBytes = wideBytes(name);
    p.extBytes = extensionBytes(name);
    p.size = size > 0 ? size : 0;
    p.length = widestLength(p.size, p.nameBytes);
    return p;
}

// One entry's seven lines with keys of `indexDigits` digits and an offset of `offsetDigits`.
int64_t entryBytes(const Part& p, int64_t indexDigits, int64_t offsetDigits) {
    const int64_t key = 5 + indexDigits + 2;  // "Fcap_" + index + "=" ... "\n"
    const int64_t caption = 2 * paddedToBlock(p.nameBytes);
    const int64_t storedName = 5 + indexDigits + 1 + p.extBytes;  // "part_" + index + "." + ext
    return 7 * key + caption + p.extBytes + storedName + kFlagBytes + offsetDigits +
           digits(p.length) + digits(p.size);
}

int64_t lineBytes(std::string_view key, int64_t valueBytes) {
    return static_cast<int64_t>(key.size()) + 2 + valueBytes;
}

int64_t recipientBytes(const std::string& recipients) {
    std::string joined = recipients;
    std::erase(joined, ' ');
    return wideBytes(joined);
}

class Estimate {
  public:
    explicit Estimate(const HeaderRoomRequest& r) {
        body_ = partOf("body.htm", r.bodyBytes + kBodyMarkBytes + kBodyGrowth);
        for (const std::string& path : r.paths) {
            const size_t slash = path.rfind('/');
            const std::string_view name = slash == std::string::npos
                                              ? std::string_view(path)
                                              : std::string_view(path).substr(slash + 1);
            parts_.push_back(partOf(name, rt::fileSize(path)));
        }
        // A count that fits must fit whichever of the files are kept: the widest entries are
        // counted first, and every offset reaches the end of all the files.
        std::stable_sort(parts_.begin(), parts_.end(), [](const Part& a, const Part& b) {
            return entryBytes(a, 0, 0) > entryBytes(b, 0, 0);
        });
        end_ = body_.length;
        for (const Part& p : parts_) end_ += p.length;
        fixed_ =
            lineBytes("Type", kTypeBytes) + lineBytes("Recipient", recipientBytes(r.recipients)) +
            lineBytes("Sender", wideBytes(r.senderName)) +
            lineBytes("SenderAddress", wideBytes(r.senderAddress)) + lineBytes("SenderInfo", 0) +
            lineBytes("Cipher", kCipherValueBytes) + lineBytes("Subject", wideBytes(r.subject)) +
            lineBytes("BodyFormat", kBodyFormatBytes) + lineBytes("BodyFilename", kBodyNameBytes) +
            lineBytes("CreationDate", kDateBytes) + lineBytes("Certificate", 0) + kHeaderReserve;
    }

    size_t chosen() const { return parts_.size(); }

    // The library may put the parts in any order, so every entry's keys take the widest index.
    int64_t bytes(size_t count) const {
        const size_t entries = count + 1 + kReservedEntries;
        const int64_t indexDigits = digits(static_cast<int64_t>(entries));
        const int64_t offsetDigits = digits(end_);
        int64_t total = fixed_ + lineBytes("FileCount", indexDigits) +
                        entryBytes(body_, indexDigits, offsetDigits);
        for (size_t i = 0; i < count; ++i)
            total += entryBytes(parts_[i], indexDigits, offsetDigits);
        return total;
    }

    size_t fitting() const {
        const size_t ceiling = std::min(parts_.size(), kMaxAttachments);
        if (bytes(ceiling) <= kMaxHeaderBytes) return ceiling;
        size_t low = 0, high = ceiling;  // high does not fit; low fits or is 0
        while (high - low > 1) {
            const size_t middle = low + (high - low) / 2;
            (bytes(middle) <= kMaxHeaderBytes ? low : high) = middle;
        }
        return low;
    }

  private:
    Part body_;
    std::vector<Part> parts_;  // widest first
    int64_t end_ = 0;          // where all the parts end
    int64_t fixed_ = 0;
};

void tellRoom(size_t fitting, size_t chosen) {
    KV_LOG(kLogCrit, "main", 0,
           std::to_string(chosen) + " attachments chosen; the container header holds " +
               std::to_string(fitting) + " of them");
    tell::failure(kSdkTooManyAttachments, std::to_string(fitting), std::to_string(chosen));
}

}  // namespace

int64_t estimatedHeaderBytes(const HeaderRoomRequest& request, size_t count) {
    const Estimate estimate(request);
    return estimate.bytes(std::min(count, estimate.chosen()));
}

size_t attachmentsThatFit(const HeaderRoomRequest& request) {
    return Estimate(request).fitting();
}

int64_t checkHeaderRoom(const HeaderRoomRequest& request) {
    const Estimate estimate(request);
    const size_t fitting = estimate.fitting();
    if (fitting == estimate.chosen()) return 0;
    tellRoom(fitting, estimate.chosen());
    return kSdkTooManyAttachments;
}

void tellLibraryRefusedRoom(const HeaderRoomRequest& request) {
    const Estimate estimate(request);
    const size_t chosen = estimate.chosen();
    const size_t fitting = std::min(estimate.fitting(), chosen > 0 ? chosen - 1 : 0);
    tellRoom(fitting, chosen);
}

}  // namespace kv::client
