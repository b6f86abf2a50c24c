/*
 * Keeps dictionary entries in a vector with a hash index from key to position. New keys get a
 * sequence number, counted up by set and down by setEarliest. ordered sorts by bucket and then by
 * that number, so the result does not depend on places in the vector.
 */
#include "invoice/pdf_dictionary.h"

#include <algorithm>

namespace kv {

// "A" hashes to 65 and "AB" to 65 * 65599 + 66 = 4264001; modulo 512 both give bucket 65, so their
// sequence decides.
uint32_t TPPDictionary::bucketOf(std::string_view key, uint32_t buckets) {
    uint32_t h = 0;
    for (unsigned char c : key) h = h * 65599u + c;
    return h % buckets;
}

void TPPDictionary::set(const std::string& key, const std::string& value,
                        const std::string& rawKey) {
    auto it = index_.find(key);
    if (it != index_.end()) {
        Entry& entry = entries_[it->second];
        entry.value = value;
        if (!rawKey.empty()) entry.rawKey = rawKey;
        return;
    }
    index_.emplace(key, entries_.size());
    entries_.push_back(Entry{key, rawKey.empty() ? key : rawKey, value, nextSequence_++});
}

void TPPDictionary::setEarliest(const std::string& key, const std::string& value,
                                const std::string& rawKey) {
    if (has(key)) {
        set(key, value, rawKey);
        return;
    }
    index_.emplace(key, entries_.size());
    entries_.push_back(Entry{key, rawKey.empty() ? key : rawKey, value, --firstSequence_});
}

void TPPDictionary::remove(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Erasing shifts the later positions, so the index is built anew; the sequences stay, and with
    // them the order.
    index_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].key, i);
}

std::string TPPDictionary::get(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? std::string() : entries_[it->second].value;
}

void TPPDictionary::clear() {
    entries_.clear();
    index_.clear();
    nextSequence_ = 0;
    firstSequence_ = 0;
}

// The pointers refer into entries_ and hold until an entry is added or removed.
std::vector<const TPPDictionary::Entry*> TPPDictionary::ordered() const {
    std::vector<const Entry*> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) out.push_back(&entry);
    std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) {
        const uint32_t ba = bucketOf(a->key), bb = bucketOf(b->key);
        if (ba != bb) return ba < bb;
        return a->sequence > b->sequence;
    });
    return out;
}

}  // namespace kv
