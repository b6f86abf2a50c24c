/*
 * Narrows a buffer to the 2 MiB pages lying wholly inside it before advising the kernel.
 */
#include "platform/large_buffers.h"

#include <sys/mman.h>

#include <cstdint>

namespace rt {

void preferHugePages(const void* data, size_t size) {
    if (size < kHugePageWorthy) return;
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    // The start rounds up and the end down: 5 MiB at address 3 MiB yields 4 to 8 MiB.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), static_cast<size_t>(end - begin), MADV_HUGEPAGE);
}

}  // namespace rt
