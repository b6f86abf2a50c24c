// ASCII letter-case helpers for the HTML procedures: searches that ignore the case of A-Z only,
// so byte positions and lengths never change.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace kv::ascii {

inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// True when `text` holds `needle` at `pos`, letter case ignored.
inline bool matchesAt(std::string_view text, size_t pos, std::string_view needle) {
    return pos <= text.size() && text.size() - pos >= needle.size() &&
           equalsNoCase(text.substr(pos, needle.size()), needle);
}

// First position at or after `from` where `needle` stands, letter case ignored; npos if none.
// An empty needle is found at `from` (when within the text).
inline size_t findNoCase(std::string_view text, std::string_view needle, size_t from) {
    if (from > text.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    if (text.size() - from < needle.size()) return std::string_view::npos;
    const char first = lower(needle[0]);
    const char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
    const size_t last = text.size() - needle.size();
    for (size_t i = from; i <= last; ++i) {
        if (first == firstUpper) {
            const void* hit = std::memchr(text.data() + i, first, last - i + 1);
            if (!hit) return std::string_view::npos;
            i = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
        } else if (text[i] != first && text[i] != firstUpper) {
            continue;
        }
        if (equalsNoCase(text.substr(i + 1, needle.size() - 1), needle.substr(1))) return i;
    }
    return std::string_view::npos;
}

}  // namespace kv::ascii
