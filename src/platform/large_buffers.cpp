#include "platform/large_buffers.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace rt {
namespace {

constexpr uintptr_t kHuge = uintptr_t{2} << 20;

size_t wholeHugePages(size_t bytes) {
    return (bytes + kHuge - 1) & ~(kHuge - 1);
}

}  // namespace

void preferHugePages(const void* data, size_t size) {
    if (size < kHugePageWorthy) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), static_cast<size_t>(end - begin), MADV_HUGEPAGE);
}

void* mapBlock(size_t bytes) {
    const size_t length = wholeHugePages(bytes);
    if (length < bytes) throw std::bad_alloc();
    // Mapped with one huge page to spare, then trimmed to the aligned part.
    void* mapped =
        ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHuge - 1) & ~(kHuge - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const uintptr_t tail = aligned + length;
    if (start + length + kHuge > tail)
        ::munmap(reinterpret_cast<void*>(tail), start + length + kHuge - tail);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void unmapBlock(void* block, size_t bytes) {
    ::munmap(block, wholeHugePages(bytes));
}

}  // namespace rt
