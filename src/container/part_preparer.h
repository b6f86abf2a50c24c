// The stored part of one container entry: the source file, zipped when the compression rule
// allows it, encrypted whole with the message key and IV into the composition's working folder,
// and its caption (the file name encrypted the same way).
#pragma once

#include <string>

#include "container/container_format.h"

namespace kv {

struct PartKeys {
    std::string cipher;      // algorithm name, "cbc-aes-256"
    std::string messageKey;  // 64 hex digits
    std::string iv;          // 32 hex digits
};

struct PreparedPart {
    ContainerFileEntry entry;   // every field but offset filled
    std::string encryptedPath;  // working folder + "part_<index-1>.enc"
};

// Prepares entry `index` (1-based) from the file at `sourcePath`, named `fileName` in the
// container. Zipping goes to working folder + "part_<index-1>.zip", which is removed once the
// part is encrypted; when zipping fails the file is stored unzipped (level-2 log line).
// 0; the crypto library's code when the part or the caption cannot be encrypted; 69 when the
// encrypted part cannot be examined.
int preparePart(const std::string& sourcePath, const std::string& fileName, bool enforced,
                size_t index, const std::string& workFolder, const PartKeys& keys,
                PreparedPart* out);

}  // namespace kv
