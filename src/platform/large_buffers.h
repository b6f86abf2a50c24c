// Memory of large working buffers: asking the kernel to back them with huge pages.
//
// Every first touch of a 4 KiB page costs a page fault, and on virtual machines a fault costs
// tens of microseconds: a text of tens of MiB built in a fresh buffer spends more time in faults
// than in the work. Buffers this large are mapped anew by malloc each time, so the cost comes
// back on every call; huge pages (where the kernel offers them on request) cut the faults by 512.
#pragma once

#include <algorithm>
#include <cstddef>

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

}  // namespace rt
