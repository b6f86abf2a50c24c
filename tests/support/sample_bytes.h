// Contents of test files: text that shrinks in a zip archive, and bytes that do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvtest {

inline std::string textOfSize(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) text += "Zeile " + std::to_string(i) + " äöü\n";
    text.resize(size);
    return text;
}

// The same bytes for the same seed (xorshift), so a failure repeats.
inline std::string randomBytes(size_t size, uint32_t seed = 2463534242u) {
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

}  // namespace kvtest
