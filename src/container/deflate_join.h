// Joining whole raw deflate streams into one: a compressor that only makes whole streams (the
// last block flagged final, the bits after it zero up to a byte) can still compress the chunks of
// one file on several cores, each chunk's stream made the head of a longer one.
//
// It walks the stream's blocks, decoding their Huffman codes without writing out the data, to
// find the last block's header and the stream's last bit; it never reads outside the bytes given
// and refuses (0) anything that is no complete, valid deflate stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

// Bytes a joinable stream may grow by: an empty stored block and one byte before it.
inline constexpr size_t kDeflateJoinGrowth = 5;

// Turns the complete raw deflate stream in `stream[0, size)`, which must decode to exactly
// `decodedSize` bytes, into one that the next stream can follow: the final flag of its last
// block cleared, and an empty stored block appended (as zlib's sync flush ends its output), so
// that it ends on a byte boundary. `stream` must have room for `size + kDeflateJoinGrowth`
// bytes. Returns the new size, or 0 when the bytes are no such stream (nothing useful is left in
// them then).
size_t makeDeflateJoinable(unsigned char* stream, size_t size, uint64_t decodedSize);

}  // namespace kv
