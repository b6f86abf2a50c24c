#include "container/header_room.h"

#include <optional>
#include <string>
#include <vector>

#include "crypto/symmetric_ciphers.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcCompose";

// An entry's fields that do not depend on its place; the index-dependent name and the offset are
// left to the header they go into.
struct EntryBounds {
    ContainerFileEntry narrowest, widest;
};

EntryBounds boundsOf(const ComposeEntry& item, const PartKeys& keys) {
    EntryBounds b;
    ContainerFileEntry& entry = b.narrowest;
    const std::string name = entryName(item);
    int64_t ignored = 0;
    entry.caption = EncryptString(keys.cipher, name, keys.messageKey, &ignored, keys.iv);
    entry.extension = fileExtension(name);
    const int64_t size = item.source.size();
    entry.sourceSize = size > 0 ? size : 0;
    entry.flags = item.enforced ? "E" : "";
    b.widest = entry;
    // A zip that fails stores the file as it is, without the letter.
    if (!storedUncompressed(entry.extension, entry.sourceSize)) b.widest.flags += "Z";
    entry.flags += "A";
    b.widest.flags += "A";
    entry.length = minStoredLength(entry.sourceSize, name);
    b.widest.length = maxStoredLength(entry.sourceSize, name);
    return b;
}

// The header of the body, the first `count` attachments and the enforced documents, measured.
class HeaderProbe {
  public:
    // `entries` holds one entry for each item of `list`, in the same order.
    HeaderProbe(const ContainerHeader& header, const ComposeList& list,
                const std::vector<ContainerFileEntry>& entries)
        : header_(header) {
        for (size_t i = 0; i < list.size() && i < entries.size(); ++i) {
            if (i == 0)
                body_ = entries[i];  // the body leads the list and is no attachment
            else
                (list[i].enforced ? enforced_ : attachments_).push_back(entries[i]);
        }
    }

    size_t attachments() const { return attachments_.size(); }

    // 0 or 77.
    int measure(size_t count, int64_t* bytes) const {
        ContainerHeader probe = header_;
        probe.entries.clear();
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

    // The largest count that fits, none when not even the addressing does. More attachments
    // never make the header shorter, so it is found by halving.
    std::optional<size_t> fitting() const {
        if (fits(attachments())) return attachments();
        if (!fits(0)) return std::nullopt;
        size_t low = 0, high = attachments();  // low fits, high does not
        while (high - low > 1) {
            const size_t middle = low + (high - low) / 2;
            (fits(middle) ? low : high) = middle;
        }
        return low;
    }

  private:
    const ContainerHeader& header_;
    ContainerFileEntry body_;
    std::vector<ContainerFileEntry> attachments_;
    std::vector<ContainerFileEntry> enforced_;
};

std::string bytesText(int64_t bytes) {
    return std::to_string(bytes) + " bytes; readers accept at most " +
           std::to_string(kMaxHeaderBytes);
}

// The header of `list` with every entry at its narrowest and at its widest.
class BoundedHeaders {
  public:
    BoundedHeaders(const ContainerHeader& header, const ComposeList& list, const PartKeys& keys)
        : bounds_(boundsOfList(list, keys)),
          low(header, list, entriesAt(&EntryBounds::narrowest)),
          high(header, list, entriesAt(&EntryBounds::widest)) {}

  private:
    static std::vector<EntryBounds> boundsOfList(const ComposeList& list, const PartKeys& keys) {
        std::vector<EntryBounds> bounds;
        for (const ComposeEntry& item : list) bounds.push_back(boundsOf(item, keys));
        return bounds;
    }
    std::vector<ContainerFileEntry> entriesAt(ContainerFileEntry EntryBounds::*bound) const {
        std::vector<ContainerFileEntry> entries;
        for (const EntryBounds& b : bounds_) entries.push_back(b.*bound);
        return entries;
    }

    const std::vector<EntryBounds> bounds_;

  public:
    const HeaderProbe low, high;
};

// A header that takes `takes` refused: 86 with the count that fits, or 77 when none does (not
// even the addressing alone).
int refuse(const std::optional<size_t>& fitting, size_t chosen, const std::string& takes,
           RoomReport* room) {
    const RoomReport verdict{fitting.value_or(0), chosen};
    if (room) *room = verdict;
    if (!fitting) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "The container header would take " + takes +
                   ", and the addressing alone takes more. Use fewer recipients.");
        return kSdkInvalidParameter;
    }
    KV_LOG(kLogCrit, kSource, __LINE__,
           "The container header would take " + takes + ". " + std::to_string(verdict.fitting) +
               " of the " + std::to_string(chosen) + " attachments fit.");
    return kSdkTooManyAttachments;
}

// The header fits with all `chosen` attachments.
int allFit(size_t chosen, RoomReport* room) {
    if (room) *room = RoomReport{chosen, chosen};
    return 0;
}

}  // namespace

int precheckHeaderRoom(const ContainerHeader& header, const ComposeList& list, const PartKeys& keys,
                       RoomReport* room, size_t* toMake) {
    const BoundedHeaders bounded(header, list, keys);
    const size_t chosen = bounded.low.attachments();
    if (toMake) *toMake = chosen;
    int64_t bytes = 0;
    if (const int rc = bounded.low.measure(chosen, &bytes)) return rc;
    if (bytes <= kMaxHeaderBytes) return allFit(chosen, room);
    const std::string takes = "at least " + bytesText(bytes);
    const std::optional<size_t> fitting = bounded.low.fitting();
    // Where the two bounds part, the count rests on the real lengths of the parts up to the
    // first that certainly does not fit.
    if (fitting && bounded.high.fitting() != fitting) {
        KV_LOG(kLogVerb, kSource, __LINE__,
               "The container header would take " + takes + "; how many of the attachments fit " +
                   "is known once the parts of the first " + std::to_string(*fitting + 1) +
                   " are made");
        if (toMake) *toMake = *fitting + 1;
        return allFit(chosen, room);
    }
    return refuse(fitting, chosen, takes, room);
}

ComposeList firstAttachments(const ComposeList& list, size_t count) {
    ComposeList first;
    size_t attachments = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i == 0 || list[i].enforced || attachments++ < count) first.push_back(list[i]);
    }
    return first;
}

int checkHeaderRoom(const ContainerHeader& header, const ComposeList& list, RoomReport* room) {
    const HeaderProbe real(header, list, header.entries);
    const size_t chosen = real.attachments();
    int64_t bytes = 0;
    if (const int rc = real.measure(chosen, &bytes)) return rc;
    if (bytes <= kMaxHeaderBytes) return allFit(chosen, room);
    return refuse(real.fitting(), chosen, bytesText(bytes), room);
}

int headerBytesBounds(const ContainerHeader& header, const ComposeList& list, const PartKeys& keys,
                      int64_t* narrowest, int64_t* widest) {
    const BoundedHeaders bounded(header, list, keys);
    if (const int rc = bounded.low.measure(bounded.low.attachments(), narrowest)) return rc;
    return bounded.high.measure(bounded.high.attachments(), widest);
}

}  // namespace kv
