// A parsed PDF dictionary held as a text map: key (the name without "/", escapes decoded) to the
// value's source bytes, with the iteration order in which the update writer writes it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv {

class TPPDictionary {
  public:
    struct Entry {
        std::string key;     // decoded name, compared exactly
        std::string rawKey;  // the name's bytes as written in the input, without "/"
        std::string value;   // the value's source bytes, trimmed
        int64_t sequence = 0;
    };

    // Bucket of a key: h mod 512, h = h * 65599 + code over the key's characters (one per byte),
    // in unsigned 32-bit arithmetic.
    static uint32_t bucketOf(std::string_view key, uint32_t buckets = 512);

    // Sets the value of `key`; a present key keeps its place (and its raw name unless `rawKey` is
    // given). A new key without `rawKey` is written back as its decoded name.
    void set(const std::string& key, const std::string& value, const std::string& rawKey = {});
    // Adds `key` as if it had been added before every other key; a present key is replaced in
    // place.
    void setEarliest(const std::string& key, const std::string& value,
                     const std::string& rawKey = {});
    void remove(const std::string& key);

    // The value text, or the empty text when the key is absent.
    std::string get(const std::string& key) const;
    bool has(const std::string& key) const { return index_.count(key) != 0; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear();

    // The entries in iteration order: buckets ascending, inside a bucket the key added last
    // first.
    std::vector<const Entry*> ordered() const;

  private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
    int64_t nextSequence_ = 0;
    int64_t firstSequence_ = 0;
};

}  // namespace kv
