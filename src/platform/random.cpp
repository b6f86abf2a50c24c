/*
 * Loops over getrandom until a request is filled, and draws bounded integers by rejection.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace rt {

void randomBytes(void* out, size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        // May return fewer bytes than asked, hence the loop.
        const ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no safe fallback for a missing entropy source
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
}

uint64_t randomBelow(uint64_t bound) {
    if (bound == 0) return 0;
    // The largest multiple of bound here: for 10, draws ending in 610 to 615 at the very top are
    // repeated.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    uint64_t v;
    do randomBytes(&v, sizeof v);
    while (v >= limit);
    return v % bound;
}

}  // namespace rt
