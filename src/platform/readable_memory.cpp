#include "platform/readable_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/standard_numbers.h"
#include "platform/unique_fd.h"

namespace rt {
namespace {

constexpr size_t kPage = 4096;

// The fallback where process_vm_readv is refused (seccomp, old kernels): write reports EFAULT
// for an unreadable source, and the pipe hands the bytes back.
bool copyThroughPipe(void* out, uintptr_t address, size_t size) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    aboveStandardNumbers(fds);
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    const ssize_t written = ::write(writeEnd.get(), reinterpret_cast<const void*>(address), size);
    if (written != static_cast<ssize_t>(size)) return false;
    return ::read(readEnd.get(), out, size) == static_cast<ssize_t>(size);
}

}  // namespace

bool copyIfReadable(void* out, uintptr_t address, size_t size) {
    if (size == 0) return true;
    if (address + size < address) return false;  // wraps past the end of the address space
    char* target = static_cast<char*>(out);
    while (size > 0) {
        // Never more than to the end of the page, so that a partial copy cannot hide a fault
        // and the pipe never holds more than it can take at once.
        const size_t chunk = std::min(size, kPage - address % kPage);
        struct iovec local {
            target, chunk
        };
        struct iovec remote {
            reinterpret_cast<void*>(address), chunk
        };
        ssize_t n;
        do {
            n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EPERM || errno == ENOSYS)) {
            if (!copyThroughPipe(target, address, chunk)) return false;
        } else if (n != static_cast<ssize_t>(chunk)) {
            return false;
        }
        target += chunk;
        address += chunk;
        size -= chunk;
    }
    return true;
}

bool readTerminatedIfReadable(uintptr_t address, size_t unitSize, size_t maxUnits,
                              std::string* bytes) {
    bytes->clear();
    if (unitSize == 0 || unitSize > kPage) return false;
    char page[kPage];
    for (size_t units = 0; units < maxUnits;) {
        // Whole units up to the end of the page; one unit across it when the text is unaligned.
        const size_t inPage = std::max<size_t>((kPage - address % kPage) / unitSize, 1);
        const size_t chunk = std::min(inPage, maxUnits - units) * unitSize;
        if (!copyIfReadable(page, address, chunk)) return false;
        for (size_t i = 0; i < chunk; i += unitSize) {
            if (std::all_of(page + i, page + i + unitSize, [](char c) { return c == 0; })) {
                bytes->append(page, i);
                return true;
            }
        }
        bytes->append(page, chunk);
        address += chunk;
        units += chunk / unitSize;
    }
    return false;
}

}  // namespace rt
