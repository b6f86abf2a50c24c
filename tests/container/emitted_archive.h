// The archive a measured ParallelZip writes, gathered in memory for tests that read it back.
#pragma once

#include <string>

#include "container/parallel_zip.h"

namespace kvtest {

// emit()'s status; the archive's bytes are appended to `archive`.
inline int emitInto(kv::ParallelZip& zip, int fd, std::string* archive) {
    return zip.emit(
        fd,
        [archive](const unsigned char* data, size_t size) {
            archive->append(reinterpret_cast<const char*>(data), size);
            return true;
        },
        nullptr);
}

}  // namespace kvtest
