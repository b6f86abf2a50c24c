// Stream operations over a fixed block of memory, so that code written against a table of
// seek/read/write/size/tell operations can parse data held in memory as well as files.
#pragma once

#include <cstdint>

namespace kv {

// One open stream over a block the record does not own: its creator keeps the block alive and
// unchanged in size while the stream is used. The position is `cursor` - `base`.
struct MemoryStream {
    unsigned char* base = nullptr;
    int64_t size = 0;
    unsigned char* cursor = nullptr;
};

// Every operation accepts a null stream, and a stream with a null base or a size of 0 (or below),
// and then copies nothing and changes nothing. The cursor never leaves the block.

// Moves the cursor to `offset` bytes from the start. An offset at or past the end stops on the last
// byte; a negative offset stops on the first. Always returns 0.
int64_t memStreamSeek(MemoryStream* stream, int64_t offset);

// Copies up to `count` bytes from the cursor to `destination` and advances the cursor; the count
// is cut at the end of the block. Returns the bytes copied (0 for a negative count).
int64_t memStreamRead(MemoryStream* stream, void* destination, int64_t count);

// Copies up to `count` bytes from `source` to the cursor and advances it; the block never grows,
// so a write past the end is cut there. Returns the bytes written (0 for a negative count).
int64_t memStreamWrite(MemoryStream* stream, const void* source, int64_t count);

// The block's size, or 0 for a null stream.
int64_t memStreamSize(const MemoryStream* stream);

// The position (`cursor` - `base`), or 0 for a null stream.
int64_t memStreamTell(const MemoryStream* stream);

}  // namespace kv
