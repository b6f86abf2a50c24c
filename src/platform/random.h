// Random numbers from the kernel (getrandom), never from a time seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rt {

// Fills `out` with `n` random bytes; aborts the process only if the kernel source fails.
void randomBytes(void* out, size_t n);

// Uniform integer in [0, bound) without modulo bias; bound 0 gives 0.
uint64_t randomBelow(uint64_t bound);

}  // namespace rt
