// Inflating zlib streams in memory (FlateDecode data of PDF streams) through the system's zlib,
// opened by name ("libz.so.1") on first use and bound once per process.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// The largest inflated result MiniZip_flateDecode hands out unless the caller names a smaller one.
inline constexpr int64_t kFlateDefaultOutputLimit = int64_t{256} << 20;  // 256 MiB

// Opens zlib and binds inflateInit_, inflate and inflateEnd: 1 when bound, 0 when the library
// cannot be opened or lacks one of them (logged at level 1). Once bound it stays bound; a failed
// attempt is tried again on the next call. Safe to call from several threads at once.
int loadZlib();

// Inflates the zlib stream (two-byte header, deflate data, Adler-32 trailer) at `input`. Returns a
// block allocated with std::malloc and owned by the caller (release it with std::free) that holds
// *outputLength inflated bytes followed by zero bytes up to its capacity, or nullptr.
// *error: 0 success; 68 the output buffer could not be allocated or grown, or the inflated data
// would exceed `outputLimit` bytes; 99 zlib missing, set-up failed, data not inflatable or
// truncated, or an input of 2^32 bytes or more. Bytes after the end of the stream are ignored.
// A missing input, inputLength <= 0 or a missing result location returns nullptr and writes
// nothing. An `outputLimit` <= 0 means kFlateDefaultOutputLimit.
unsigned char* MiniZip_flateDecode(const unsigned char* input, int64_t inputLength,
                                   int64_t* outputLength, int64_t* error,
                                   int64_t outputLimit = kFlateDefaultOutputLimit);

// How many times this process has opened zlib (at most once after a successful load).
int64_t zlibOpenCount();

// Replaces the library name opened by the next load attempt; for tests of a missing zlib. Has no
// effect once zlib is bound.
void setZlibLibraryName(const std::string& name);

}  // namespace kv
