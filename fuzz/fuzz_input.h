// Shared pieces of the fuzz targets: an input cut into fields, and a check that ends the run
// (the fuzzer then keeps the input) when an invariant does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kvfuzz {

inline void check(bool condition) {
    if (!condition) std::abort();
}

// The input's fields, separated by zero bytes: always `count` of them (missing ones empty, the
// last one takes the rest, zero bytes included).
inline std::vector<std::string> fields(const uint8_t* data, size_t size, size_t count) {
    std::vector<std::string> out;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (out.size() + 1 < count) {
        const size_t zero = rest.find('\0');
        if (zero == std::string_view::npos) break;
        out.emplace_back(rest.substr(0, zero));
        rest.remove_prefix(zero + 1);
    }
    out.emplace_back(rest);
    out.resize(count);
    return out;
}

}  // namespace kvfuzz
