// Files embedded at build time as a table by name (kv_embed_table in cmake/EmbedResource.cmake).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::embedded {

struct EmbeddedFile {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

// The bytes of the file `name` in a table, empty when it holds none of that name.
inline std::string_view findEmbedded(const EmbeddedFile* table, std::size_t count,
                                     const std::string& name) {
    for (std::size_t i = 0; i < count; ++i)
        if (name == table[i].name)
            return std::string_view(reinterpret_cast<const char*>(table[i].data), table[i].size);
    return {};
}

}  // namespace kv::embedded
