// Reading memory at an address that arrives from outside (a C caller's integer that might be a
// text pointer) without ever faulting: the kernel copies it and reports an unreadable address as
// an error instead of a signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rt {

// Copies `size` bytes at `address` into `out`; false when any of them cannot be read.
bool copyIfReadable(void* out, uintptr_t address, size_t size);

// The zero-terminated run of `unitSize`-byte units at `address` (1 or 2, any alignment), without
// its terminator, as raw bytes; false when the memory cannot be read before a terminator or when no
// terminator comes within `maxUnits` units.
bool readTerminatedIfReadable(uintptr_t address, size_t unitSize, size_t maxUnits,
                              std::string* bytes);

}  // namespace rt
