// A compiled PCRE2 pattern (8-bit, UTF mode, LF as the only line end) with the few operations
// the MIME and HTML procedures need. Compiled once, then shared read-only between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pcre2_real_code_8;

namespace kv {

class Regex {
  public:
    using Range = std::pair<size_t, size_t>;  // byte offsets [first, second)
    using Groups = std::vector<Range>;        // group 0 is the whole match; unset: npos, npos

    // `dotAll`: "." matches LF as well.
    explicit Regex(std::string_view pattern, bool dotAll = false);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool valid() const { return code_ != nullptr; }

    // First match at or after `from`; false when there is none. `failed` (if given) is set when
    // the engine gave up (match limit, invalid UTF-8) rather than finding no match.
    bool find(std::string_view subject, size_t from, Groups* groups, bool* failed = nullptr) const;

    // Every non-overlapping match, left to right.
    std::vector<Groups> findAll(std::string_view subject, bool* failed = nullptr) const;

    // Every match replaced by `replacement`, taken literally.
    std::string replaceAll(std::string_view subject, std::string_view replacement,
                           bool* failed = nullptr) const;

  private:
    pcre2_real_code_8* code_ = nullptr;
};

}  // namespace kv
