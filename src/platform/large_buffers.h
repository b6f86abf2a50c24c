// Memory of large working buffers: asking the kernel to back them with huge pages.
//
// Every first touch of a 4 KiB page costs a page fault, and on virtual machines a fault costs
// tens of microseconds: a text of tens of MiB built in a fresh buffer spends more time in faults
// than in the work. Buffers this large are mapped anew by malloc each time, so the cost comes
// back on every call; huge pages (where the kernel offers them on request) cut the faults by 512.
//
// Two ways to get them: advice on a buffer that malloc placed (only the whole 2 MiB pages inside
// it can be huge), or LargeAllocator, which maps large blocks itself on 2 MiB boundaries so that
// all of a block can be. Room reserved but never written costs no memory either way, so a buffer
// may be reserved once for the most it can need.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace rt {

// Buffers below this size are left alone: their faults cost little, and a huge page would be
// mostly empty.
inline constexpr size_t kHugePageWorthy = size_t{4} << 20;

// Advises the kernel to back the whole 2 MiB pages inside [data, data + size) with huge pages.
// Only a hint: nothing happens where the kernel does not offer them. The memory keeps its
// owner and contents.
void preferHugePages(const void* data, size_t size);

// Room for `count` elements in the vector or string `c`, with the advice above.
template <class Container>
void reserveLarge(Container& c, size_t count) {
    c.reserve(count);
    preferHugePages(c.data(), c.capacity() * sizeof(*c.data()));
}

// push_back that grows the vector through reserveLarge(), doubling its room.
template <class Vector, class Value>
void appendLarge(Vector& v, Value&& value) {
    if (v.size() == v.capacity()) reserveLarge(v, std::max<size_t>(1024, 2 * v.capacity()));
    v.push_back(static_cast<Value&&>(value));
}

// Blocks from this size on are mapped on 2 MiB boundaries by LargeAllocator; smaller ones come
// from the heap, which hands the memory of freed ones out again without faults.
inline constexpr size_t kMappedBlock = size_t{1} << 20;

// A block of at least `bytes` (rounded up to whole 2 MiB pages), aligned to 2 MiB, with the huge
// page advice; throws std::bad_alloc when it cannot be mapped. Freed with unmapBlock and the same
// `bytes`.
void* mapBlock(size_t bytes);
void unmapBlock(void* block, size_t bytes);

// Allocator for large working buffers: blocks of kMappedBlock bytes or more come from mapBlock.
template <class T>
struct LargeAllocator {
    using value_type = T;

    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        if (n * sizeof(T) < kMappedBlock) return std::allocator<T>().allocate(n);
        return static_cast<T*>(mapBlock(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < kMappedBlock)
            std::allocator<T>().deallocate(p, n);
        else
            unmapBlock(p, n * sizeof(T));
    }

    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// `count` elements of the trivial type T with all bytes zero. From kMappedBlock bytes on they come
// from mapBlock, whose fresh pages read as zero without being written, so an array that is
// mostly left alone costs memory only where it is written.
template <class T>
class ZeroedArray {
    static_assert(std::is_trivial_v<T>);

  public:
    ZeroedArray() = default;
    explicit ZeroedArray(size_t count) {
        if (count == 0) return;
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = count * sizeof(T);
        if (bytes >= kMappedBlock) {
            data_ = static_cast<T*>(mapBlock(bytes));
        } else {
            data_ = std::allocator<T>().allocate(count);
            std::memset(static_cast<void*>(data_), 0, bytes);
        }
        count_ = count;
    }
    ZeroedArray(ZeroedArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    ZeroedArray& operator=(ZeroedArray&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    ~ZeroedArray() { release(); }

    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    size_t size() const { return count_; }

  private:
    void release() noexcept {
        if (data_ == nullptr) return;
        if (count_ * sizeof(T) >= kMappedBlock)
            unmapBlock(data_, count_ * sizeof(T));
        else
            std::allocator<T>().deallocate(data_, count_);
        data_ = nullptr;
        count_ = 0;
    }

    T* data_ = nullptr;
    size_t count_ = 0;
};

// Gives the memory of the vector or string `c` back at once (clear(), and `c = {}`, which assigns
// an empty list, keep it).
template <class Container>
void releaseMemory(Container& c) {
    Container().swap(c);
}
using LargeString = std::basic_string<char, std::char_traits<char>, LargeAllocator<char>>;

}  // namespace rt
