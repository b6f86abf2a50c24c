/*
 * Binds zlib at run time and inflates an in-memory stream into one growing malloc block.
 * MiniZip_flateDecode has loadZlib bind the functions, sets up the stream, lets inflateAll fill an
 * OutputBuffer and turns the Outcome into an error code. The function pointers sit in one
 * process-wide record: they are written under its mutex, published by `loaded` and then read
 * without a lock, so nothing may use them before loadZlib has returned 1.
 */
#include "foundation/zlib_binding.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/dynlib.h"
#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"

namespace kv {
namespace {

// inflateInit_ is told this size and refuses a mismatch with its own. The set-up log message also
// has the 112 written into it.
static_assert(sizeof(z_stream) == 112, "zlib's published 64-bit stream record");

using InflateInitFn = int (*)(z_streamp, const char*, int);
using InflateFn = int (*)(z_streamp, int);
using InflateEndFn = int (*)(z_streamp);

struct ZlibBinding {
    rt::ForkSafeMutex mutex;  // serialises load attempts
    std::atomic<bool> loaded{false};
    std::atomic<int64_t> opens{0};
    std::string libraryName = "libz.so.1";
    void* handle = nullptr;
    InflateInitFn initFn = nullptr;
    InflateFn inflateFn = nullptr;
    InflateEndFn endFn = nullptr;
};

ZlibBinding& binding() {
    static rt::NeverDestroyed<ZlibBinding> b;
    return *b;
}

// zlib's counts are 32-bit; larger spans are handed over in slices.
constexpr uint64_t kMaxZlibCount = 0xFFFFFFFFu;

// Clamps instead of just casting: 2^32 cast to 32 bits would be 0 and offer zlib nothing, whereas
// the clamp offers 0xFFFFFFFF.
uInt zlibCount(uint64_t n) {
    return static_cast<uInt>(std::min(n, kMaxZlibCount));
}

// Output buffer growing geometrically up to a hard limit; bytes past the written ones stay zero.
struct OutputBuffer {
    unsigned char* data = nullptr;
    uint64_t capacity = 0;
    uint64_t limit = 0;

    // Requests are cut to `limit`, so success can mean less room than was asked for. A zero-sized
    // request on an empty buffer fails.
    bool reserve(uint64_t wanted) {
        wanted = std::min(wanted, limit);
        if (wanted <= capacity) return wanted > 0 && capacity > 0;
        // If realloc fails, the old block stays valid and remains in `data`, so the caller's free
        // still releases it.
        auto* grown = static_cast<unsigned char*>(std::realloc(data, wanted));
        if (!grown) return false;
        std::memset(grown + capacity, 0, wanted - capacity);
        data = grown;
        capacity = wanted;
        return true;
    }
};

enum class Outcome { kDone, kTruncated, kBadData, kNoMemory, kTooLarge };

// Runs inflate until the stream ends, fails or outgrows the limit. Pointers and counts are rebuilt
// from offsets on each pass because reserve() may move the block. Z_FINISH with a full buffer
// gives a code outside the fatal list below, which leads to growing and another pass.
Outcome inflateAll(z_stream& zs, OutputBuffer& out, uint64_t inputLength) {
    const auto& b = binding();
    const auto* input = zs.next_in;
    uint64_t produced = 0;
    for (;;) {
        const uint64_t consumed = static_cast<uint64_t>(zs.next_in - input);
        zs.avail_in = zlibCount(inputLength - consumed);
        zs.next_out = out.data + produced;
        zs.avail_out = zlibCount(out.capacity - produced);
        // inflate lowers avail_out, so the offered amount is kept to work out how much was made.
        const uInt offered = zs.avail_out;
        const int rc = b.inflateFn(&zs, Z_FINISH);
        const uint64_t made = offered - zs.avail_out;
        produced += made;
        if (rc == Z_STREAM_END) return Outcome::kDone;
        if (rc == Z_NEED_DICT || rc == Z_STREAM_ERROR || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR)
            return Outcome::kBadData;
        if (produced < out.capacity) {
            // Room was left, so zlib stopped for want of input: the stream is cut short.
            const uint64_t now = static_cast<uint64_t>(zs.next_in - input);
            if (now >= inputLength) return Outcome::kTruncated;
            if (now == consumed && made == 0) return Outcome::kBadData;  // no progress
            continue;
        }
        if (out.capacity >= out.limit) return Outcome::kTooLarge;
        const uint64_t remaining = inputLength - static_cast<uint64_t>(zs.next_in - input);
        // 1000 input bytes start with a 3000-byte buffer; if that is full with 400 bytes unread,
        // it grows to max(6000, 4200) = 6000.
        if (!out.reserve(std::max(out.capacity * 2, out.capacity + 3 * remaining)))
            return Outcome::kNoMemory;
    }
}

}  // namespace

int loadZlib() {
    ZlibBinding& b = binding();
    // The acquire load pairs with the release store below: a thread that sees `loaded` also sees
    // the function pointers.
    if (b.loaded.load(std::memory_order_acquire)) return 1;
    std::lock_guard lock(b.mutex);
    // Another thread may have finished binding while this one waited for the mutex.
    if (b.loaded.load(std::memory_order_relaxed)) return 1;
    ++b.opens;
    void* handle = rt::openLibrary(b.libraryName);
    auto* init = reinterpret_cast<InflateInitFn>(rt::findSymbol(handle, "inflateInit_"));
    auto* inflate = reinterpret_cast<InflateFn>(rt::findSymbol(handle, "inflate"));
    auto* end = reinterpret_cast<InflateEndFn>(rt::findSymbol(handle, "inflateEnd"));
    // Only locals are filled up to here, so a failed attempt leaves the binding as it was and the
    // next call can try again.
    if (!handle || !init || !inflate || !end) {
        KV_LOG(kLogCrit, "zlib_include", logTag(129), "Can not open " + b.libraryName);
        return 0;
    }
    b.handle = handle;
    b.initFn = init;
    b.inflateFn = inflate;
    b.endFn = end;
    b.loaded.store(true, std::memory_order_release);
    return 1;
}

unsigned char* MiniZip_flateDecode(const unsigned char* input, int64_t inputLength,
                                   int64_t* outputLength, int64_t* error, int64_t outputLimit) {
    if (!loadZlib()) {
        if (error) *error = kSdkInternalError;
        return nullptr;
    }
    if (!input || inputLength <= 0 || !outputLength || !error) return nullptr;
    *outputLength = 0;
    if (static_cast<uint64_t>(inputLength) > kMaxZlibCount) {
        KV_LOG(kLogWarn, "zlib_include", __LINE__,
               "Input of " + std::to_string(inputLength) + " bytes is beyond zlib's 32-bit counts");
        *error = kSdkInternalError;
        return nullptr;
    }
    const ZlibBinding& b = binding();
    z_stream zs;
    // Zeroed allocator fields make zlib use its default allocator.
    std::memset(&zs, 0, sizeof zs);
    // zlib compares only the first character of the version text, so any 1.x library accepts it.
    const int rc = b.initFn(&zs, "1.2.3", static_cast<int>(sizeof(z_stream)));
    if (rc != Z_OK) {
        KV_LOG(kLogCrit, "zlib_include", logTag(259),
               "inflateInit_ failed with ec: " + std::to_string(rc) + " z_stream size is: 112");
        *error = kSdkInternalError;
        return nullptr;
    }
    // One byte of room past the limit tells a stream of exactly `limit` bytes, which zlib may
    // only be able to finish with space left, from one that is longer.
    const uint64_t limit =
        static_cast<uint64_t>(outputLimit > 0 ? outputLimit : kFlateDefaultOutputLimit);
    OutputBuffer out;
    // With a limit of 100 the buffer may reach 101 bytes: a 100-byte result ends normally, while a
    // 101-byte one is caught by the check on `total`.
    out.limit = limit + 1;
    zs.next_in = const_cast<unsigned char*>(input);
    Outcome outcome = out.reserve(3 * static_cast<uint64_t>(inputLength))
                          ? inflateAll(zs, out, static_cast<uint64_t>(inputLength))
                          : Outcome::kNoMemory;
    const uint64_t total = zs.total_out;
    // Runs for every outcome once initFn has succeeded; otherwise zlib's internal state would
    // leak.
    b.endFn(&zs);
    if (outcome == Outcome::kDone && total > limit) outcome = Outcome::kTooLarge;
    if (outcome == Outcome::kDone) {
        *outputLength = static_cast<int64_t>(total);
        *error = 0;
        return out.data;
    }
    // `data` is null if the first reserve failed, which free accepts.
    std::free(out.data);
    if (outcome == Outcome::kTooLarge)
        KV_LOG(kLogWarn, "zlib_include", __LINE__,
               "Inflated data exceeds the limit of " + std::to_string(limit) + " bytes");
    *error = outcome == Outcome::kNoMemory || outcome == Outcome::kTooLarge ? kSdkOutOfMemory
                                                                            : kSdkInternalError;
    return nullptr;
}

int64_t zlibOpenCount() {
    return binding().opens.load();
}

void setZlibLibraryName(const std::string& name) {
    ZlibBinding& b = binding();
    std::lock_guard lock(b.mutex);
    // The mutex keeps the name from changing while loadZlib is reading it.
    if (!b.loaded) b.libraryName = name;
}

}  // namespace kv
