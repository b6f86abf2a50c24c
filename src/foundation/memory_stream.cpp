/*
 * Moves bytes between a caller's buffer and a fixed block through the cursor kept in the caller's
 * record. Reads and writes take the same path: check the record, let transferable bring the cursor
 * into range and cut the count, then copy and advance. The record is the only state and nothing
 * here locks it, so threads that share one must take turns.
 */
#include "foundation/memory_stream.h"

#include <cstring>

namespace kv {
namespace {

bool usable(const MemoryStream* stream) {
    return stream != nullptr && stream->base != nullptr && stream->size > 0;
}

// The cursor's offset in the block, clamped to [0, size] should the record hold a stray cursor.
int64_t position(const MemoryStream& stream) {
    // Compared as integers, because C++ gives no reliable order for pointers into different
    // objects and a stray cursor may point anywhere.
    auto base = reinterpret_cast<uintptr_t>(stream.base);
    auto cursor = reinterpret_cast<uintptr_t>(stream.cursor);
    if (cursor < base) return 0;
    uintptr_t offset = cursor - base;
    return offset > static_cast<uint64_t>(stream.size) ? stream.size : static_cast<int64_t>(offset);
}

// Bytes that a transfer of `count` at the cursor may move; the cursor is normalised first.
int64_t transferable(MemoryStream& stream, int64_t count) {
    // With size 10 and the cursor at 7, a count of 5 gives 3; with the cursor at 10 it gives 0.
    int64_t pos = position(stream);
    stream.cursor = stream.base + pos;
    if (count <= 0) return 0;
    int64_t left = stream.size - pos;
    return count < left ? count : left;
}

}  // namespace

int64_t memStreamSeek(MemoryStream* stream, int64_t offset) {
    if (!usable(stream)) return 0;
    // A read may leave the cursor at `size`, a seek may not: with size 10, seeking to 10 lands on
    // 9.
    if (offset >= stream->size) offset = stream->size - 1;
    if (offset < 0) offset = 0;
    stream->cursor = stream->base + offset;
    return 0;
}

int64_t memStreamRead(MemoryStream* stream, void* destination, int64_t count) {
    if (!usable(stream) || destination == nullptr) return 0;
    int64_t n = transferable(*stream, count);
    if (n == 0) return 0;
    // memmove, since the destination may overlap the block itself.
    std::memmove(destination, stream->cursor, static_cast<size_t>(n));
    stream->cursor += n;
    return n;
}

int64_t memStreamWrite(MemoryStream* stream, const void* source, int64_t count) {
    if (!usable(stream) || source == nullptr) return 0;
    int64_t n = transferable(*stream, count);
    if (n == 0) return 0;
    std::memmove(stream->cursor, source, static_cast<size_t>(n));
    stream->cursor += n;
    return n;
}

int64_t memStreamSize(const MemoryStream* stream) {
    return stream == nullptr ? 0 : stream->size;
}

int64_t memStreamTell(const MemoryStream* stream) {
    if (stream == nullptr) return 0;
    auto base = reinterpret_cast<uintptr_t>(stream->base);
    auto cursor = reinterpret_cast<uintptr_t>(stream->cursor);
    return static_cast<int64_t>(cursor - base);
}

}  // namespace kv
