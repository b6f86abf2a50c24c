#include "platform/large_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

bool onHugePageBoundary(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % kHugePage == 0;
}

// Growing across the size from which blocks are mapped moves the contents from the heap into a
// mapped block, and on through larger ones, without losing a byte; reserved room is usable.
TEST(LargeAllocator, VectorsKeepTheirContentsAcrossHeapAndMappedBlocks) {
    rt::LargeVector<uint64_t> v;
    const size_t count = 3 * rt::kMappedBlock / sizeof(uint64_t) + 17;
    for (size_t i = 0; i < count; ++i) v.push_back(i * 2654435761u);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(v[i], i * 2654435761u) << i;
    EXPECT_TRUE(onHugePageBoundary(v.data()));

    rt::LargeVector<uint32_t> small(100, 7);
    EXPECT_EQ(small.back(), 7u);
    small.reserve(rt::kMappedBlock);  // the first block from a mapping
    EXPECT_TRUE(onHugePageBoundary(small.data()));
    EXPECT_EQ(small.size(), 100u);
    EXPECT_EQ(small.front(), 7u);
    small.resize(rt::kMappedBlock, 9);
    EXPECT_EQ(small.back(), 9u);
    rt::releaseMemory(small);
    EXPECT_EQ(small.capacity(), 0u);
}

// Text of any script, also bytes that are no UTF-8, keeps every byte in strings of such memory.
TEST(LargeAllocator, StringsHoldAnyBytes) {
    const std::string piece = "€ Привет 中文 \u200fשלום\u200e مرحبا 😀 \xff\xfe\xc3\x28 ";
    rt::LargeString text;
    std::string expected;
    while (expected.size() < 3 * rt::kMappedBlock) {
        text += piece;
        expected += piece;
    }
    EXPECT_TRUE(onHugePageBoundary(text.data()));
    ASSERT_EQ(text.size(), expected.size());
    EXPECT_EQ(std::string_view(text), std::string_view(expected));
    text.erase(0, piece.size());
    EXPECT_EQ(std::string_view(text), std::string_view(expected).substr(piece.size()));
}

// Zeroed arrays read as zero on both sides of the size from which they are mapped, keep what is
// written, and hand their memory over when moved.
TEST(ZeroedArray, StartsAsZeroAndMovesItsMemory) {
    struct Pair {
        uint64_t key;
        uint64_t value;
    };
    for (size_t count : {size_t{1}, size_t{100}, rt::kMappedBlock / sizeof(Pair) + 1}) {
        rt::ZeroedArray<Pair> a(count);
        ASSERT_EQ(a.size(), count);
        for (size_t i = 0; i < count; i += 97) ASSERT_EQ(a[i].key | a[i].value, 0u) << i;
        EXPECT_EQ(a[count - 1].value, 0u);
        a[count - 1] = {7, 8};
        rt::ZeroedArray<Pair> b = std::move(a);
        EXPECT_EQ(a.size(), 0u);
        EXPECT_EQ(b[count - 1].value, 8u);
        a = std::move(b);
        EXPECT_EQ(a[count - 1].key, 7u);
    }
}

}  // namespace
