// Shared pieces of the fuzz targets: an input cut into fields, and a check that ends the run
// (the fuzzer then keeps the input) when an invariant does not hold.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"

namespace kvfuzz {

// The failing line is printed first, so that a crash report says which invariant broke.
inline void check(bool condition, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken at %s:%d\n", file, line);
    std::abort();
}

// A new folder for the run's files (with a trailing slash), inside $TMPDIR when it is set (a run
// on a memory file system does not wait for the disk on every file it writes); it is deleted
// with everything in it when the program ends normally.
inline std::string runFolder(const char* name) {
    static std::vector<std::string> made;
    const char* temp = std::getenv("TMPDIR");
    std::string folder =
        std::string(temp && *temp ? temp : "/tmp") + "/kv-fuzz-" + name + "-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    if (made.empty())
        std::atexit([] {
            for (const std::string& path : made) rt::deleteTree(path);
        });
    made.push_back(folder);
    return folder + "/";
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
