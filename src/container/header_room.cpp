#include "container/header_room.h"

#include <string>
#include <vector>

#include "crypto/symmetric_ciphers.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcCompose";

// An entry as wide as its part can make it; the index-dependent name and the offset are left
// to the header they go into.
ContainerFileEntry widestEntry(const ComposeEntry& item, const PartKeys& keys) {
    ContainerFileEntry entry;
    const std::string name = entryName(item);
    int64_t ignored = 0;
    entry.caption = EncryptString(keys.cipher, name, keys.messageKey, &ignored, keys.iv);
    entry.extension = fileExtension(name);
    const int64_t size = item.source.size();
    entry.sourceSize = size > 0 ? size : 0;
    entry.flags = item.enforced ? "E" : "";
    if (!storedUncompressed(entry.extension, entry.sourceSize)) entry.flags += "Z";
    entry.flags += "A";
    entry.length = maxStoredLength(entry.sourceSize, name);
    return entry;
}

class WidestHeader {
  public:
    WidestHeader(const ContainerHeader& header, const ComposeList& list, const PartKeys& keys)
        : header_(header) {
        for (const ComposeEntry& item : list) {
            (item.enforced ? enforced_ : attachments_).push_back(widestEntry(item, keys));
        }
        // The body leads the list and is no attachment.
        if (!attachments_.empty()) {
            body_ = attachments_.front();
            attachments_.erase(attachments_.begin());
        }
    }

    size_t attachments() const { return attachments_.size(); }

    // The bytes of the header with the body, the first `count` attachments and the enforced
    // documents; 0 or 77.
    int measure(size_t count, int64_t* bytes) const {
        ContainerHeader probe = header_;
        probe.entries.push_back(body_);
        probe.entries.insert(probe.entries.end(), attachments_.begin(),
                             attachments_.begin() + static_cast<std::ptrdiff_t>(count));
        probe.entries.insert(probe.entries.end(), enforced_.begin(), enforced_.end());
        int64_t offset = 0;
        for (size_t i = 0; i < probe.entries.size(); ++i) {
            ContainerFileEntry& e = probe.entries[i];
            e.storedName = storedPartName(i, e.extension);
            e.offset = offset;
            offset += e.length;
        }
        return measureHeaderText(probe, bytes);
    }

    bool fits(size_t count) const {
        int64_t bytes = 0;
        return measure(count, &bytes) == 0 && bytes <= kMaxHeaderBytes;
    }

  private:
    const ContainerHeader& header_;
    ContainerFileEntry body_;
    std::vector<ContainerFileEntry> attachments_;
    std::vector<ContainerFileEntry> enforced_;
};

}  // namespace

int widestHeaderBytes(const ContainerHeader& header, const ComposeList& list, const PartKeys& keys,
                      int64_t* bytes) {
    const WidestHeader widest(header, list, keys);
    return widest.measure(widest.attachments(), bytes);
}

int precheckHeaderRoom(const ContainerHeader& header, const ComposeList& list, const PartKeys& keys,
                       size_t* fitting) {
    const WidestHeader widest(header, list, keys);
    const size_t all = widest.attachments();
    if (fitting) *fitting = all;
    int64_t bytes = 0;
    if (const int rc = widest.measure(all, &bytes)) return rc;
    if (bytes <= kMaxHeaderBytes) return 0;
    if (!widest.fits(0)) {
        if (fitting) *fitting = 0;
        KV_LOG(kLogCrit, kSource, __LINE__,
               "The container header would take up to " + std::to_string(bytes) +
                   " bytes; readers accept at most " + std::to_string(kMaxHeaderBytes) +
                   ", and the addressing alone takes more. Use fewer recipients.");
        return kSdkInvalidParameter;
    }
    // More attachments never make the header shorter: the largest count that fits is found by
    // halving.
    size_t low = 0, high = all;  // low fits, high does not
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        (widest.fits(middle) ? low : high) = middle;
    }
    if (fitting) *fitting = low;
    KV_LOG(kLogCrit, kSource, __LINE__,
           "The container header would take up to " + std::to_string(bytes) +
               " bytes; readers accept at most " + std::to_string(kMaxHeaderBytes) + ". " +
               std::to_string(low) + " of the " + std::to_string(all) + " attachments would fit.");
    return kSdkTooManyAttachments;
}

}  // namespace kv
