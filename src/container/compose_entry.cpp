/*
 * Answers where an entry's bytes, size, log text and name come from: a held descriptor wins over
 * the path, and an entry's own name wins over the path's last part.
 */
#include "container/compose_entry.h"

#include <fcntl.h>

#include <cerrno>

#include "container/container_format.h"
#include "platform/file.h"
#include "platform/standard_numbers.h"

namespace kv {

rt::UniqueFd SourceFile::open() const {
    if (!held) return rt::openForReading(path);
    if (!held->valid()) {
        // No system call has failed here, so errno is set by hand for the caller.
        errno = EBADF;
        return rt::UniqueFd();
    }
    return rt::UniqueFd(rt::aboveStandardNumbers(::fcntl(held->get(), F_DUPFD_CLOEXEC, 0)));
}

int64_t SourceFile::size() const {
    return held ? rt::fileSize(held->get()) : rt::fileSize(path);
}

std::string SourceFile::shown() const {
    return held ? std::string("a work file") : path;
}

std::string entryName(const ComposeEntry& entry) {
    return entry.name.empty() ? baseFileName(entry.source.path) : entry.name;
}

}  // namespace kv
