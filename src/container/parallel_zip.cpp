#include "container/parallel_zip.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "container/deflate_join.h"
#include "foundation/sdk_errors.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace kv {
namespace {

// Level 6, as the format asks. libdeflate's is as small as zlib's on text (within 1% on prose and
// source code, 4% to 9% smaller on logs and JSON) and takes 40% to 75% of zlib's time; its level 5
// takes another 30% less on logs and JSON, but comes within a hair of 5% larger than zlib's on
// JSON.
constexpr int kLevel = 6;
constexpr uint32_t kNoFit = 0xFFFFFFFFu;  // a 32-bit field whose value is in the Zip64 record
constexpr size_t kStoredBlock = 65535;    // most bytes one stored deflate block holds
constexpr size_t kSample = 64 * 1024;     // what decides whether a chunk is worth deflating

// Bytes of `length` input written as stored deflate blocks: five bytes of header per block.
size_t storedSize(size_t length) {
    return length + 5 * ((length + kStoredBlock - 1) / kStoredBlock);
}

// Nearly eight bits of information per byte in the sample: compressed or encrypted data, which
// deflate does not shrink.
bool looksIncompressible(const unsigned char* data, size_t size) {
    const size_t n = std::min(size, kSample);
    if (n < 4096) return false;
    uint32_t counts[256] = {};
    for (size_t i = 0; i < n; ++i) ++counts[data[i]];
    double bits = 0;
    for (const uint32_t c : counts) {
        if (c == 0) continue;
        const double p = static_cast<double>(c) / static_cast<double>(n);
        bits -= p * std::log2(p);
    }
    return bits > 7.9;
}

bool stopped(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(std::string& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

// MS-DOS date and time of the local time, as zip stores them; 1980-01-01 for anything earlier.
void dosTime(int64_t mtime, uint32_t* time, uint32_t* date) {
    const time_t t = static_cast<time_t>(mtime);
    struct tm local {};
    if (!localtime_r(&t, &local) || local.tm_year < 80) {
        *time = 0;
        *date = (1 << 5) | 1;
        return;
    }
    *time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    *date = static_cast<uint32_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                  local.tm_mday);
}

bool readAt(int fd, unsigned char* buffer, size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, buffer, size, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        size -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

bool writeAt(int fd, const unsigned char* data, size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, offset);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
        offset += put;
    }
    return true;
}

// One core's compressor: reads a chunk and deflates it into its share of the one stream.
class ChunkDeflater {
  public:
    ChunkDeflater() = default;
    ~ChunkDeflater() {
        if (compressor_) libdeflate_free_compressor(compressor_);
        if (probeReady_) deflateEnd(&probe_);
    }
    ChunkDeflater(const ChunkDeflater&) = delete;
    ChunkDeflater& operator=(const ChunkDeflater&) = delete;

    enum class Form { Decide, Deflate, Store };

    // 0, 69 or 99; take() gives the chunk's share of the deflate stream, crc() the CRC-32 of its
    // input, stored() whether it went as stored blocks. Decide deflates the chunk unless a sample
    // shows that deflate would not shrink it: such chunks (compressed or encrypted files) go as
    // stored blocks, at the cost of a copy.
    int run(int fd, int64_t fileSize, size_t index, size_t chunks, Form form) {
        const int64_t start = static_cast<int64_t>(index * ParallelZip::kChunk);
        const size_t length =
            static_cast<size_t>(std::min<int64_t>(ParallelZip::kChunk, fileSize - start));
        in_.resize(length);
        if (!readAt(fd, in_.data(), length, start)) return kSdkFileNotOpened;
        const unsigned char* data = in_.data();
        const bool last = index + 1 == chunks;
        crc_ = libdeflate_crc32(0, data, length);
        if (form == Form::Decide) form = worthDeflating(data, length) ? Form::Deflate : Form::Store;
        stored_ = form == Form::Store;
        if (stored_) {
            store(data, length, last);
            return 0;
        }
        if (!compressor_ && !(compressor_ = libdeflate_alloc_compressor(kLevel)))
            return kSdkInternalError;
        const size_t room =
            libdeflate_deflate_compress_bound(compressor_, length) + kDeflateJoinGrowth;
        if (out_.size() < room) out_.resize(room);
        used_ = libdeflate_deflate_compress(compressor_, data, length, out_.data(), out_.size());
        if (used_ == 0) return kSdkInternalError;
        if (last) return 0;
        // The compressor makes whole streams only: this one becomes the head of the next.
        used_ = makeDeflateJoinable(out_.data(), used_, length);
        return used_ != 0 ? 0 : static_cast<int>(kSdkInternalError);
    }

    // The compressed chunk, in a vector of its own size (the scratch buffer is as large as the
    // input and stays with this deflater).
    std::vector<unsigned char> take() const {
        return std::vector<unsigned char>(out_.begin(), out_.begin() + static_cast<long>(used_));
    }
    const unsigned char* data() const { return out_.data(); }
    size_t size() const { return used_; }
    uint32_t crc() const { return crc_; }
    bool stored() const { return stored_; }

  private:
    // A quick deflate of the sample confirms what its byte counts suggest: data that repeats
    // within deflate's window compresses even when its bytes are evenly spread.
    bool worthDeflating(const unsigned char* data, size_t length) {
        if (!looksIncompressible(data, length)) return true;
        const size_t n = std::min(length, kSample);
        if (!probeReady_) {
            if (deflateInit2(&probe_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return true;
            probeReady_ = true;
        } else if (deflateReset(&probe_) != Z_OK) {
            return true;
        }
        const size_t room = deflateBound(&probe_, static_cast<uLong>(n)) + 16;
        if (out_.size() < room) out_.resize(room);
        probe_.next_in = const_cast<unsigned char*>(data);
        probe_.avail_in = static_cast<uInt>(n);
        probe_.next_out = out_.data();
        probe_.avail_out = static_cast<uInt>(out_.size());
        if (deflate(&probe_, Z_FINISH) != Z_STREAM_END) return true;
        const size_t compressed = out_.size() - probe_.avail_out;
        return compressed < n - n / 32;
    }

    // The chunk as stored blocks; the last one of the stream carries the final flag.
    void store(const unsigned char* data, size_t length, bool last) {
        out_.resize(std::max(out_.size(), storedSize(length)));
        unsigned char* out = out_.data();
        size_t left = length;
        do {
            const size_t n = std::min(left, kStoredBlock);
            left -= n;
            *out++ = last && left == 0 ? 1 : 0;
            *out++ = static_cast<unsigned char>(n & 0xFF);
            *out++ = static_cast<unsigned char>(n >> 8);
            *out++ = static_cast<unsigned char>(~n & 0xFF);
            *out++ = static_cast<unsigned char>((~n >> 8) & 0xFF);
            std::memcpy(out, data, n);
            out += n;
            data += n;
        } while (left > 0);
        used_ = static_cast<size_t>(out - out_.data());
    }

    libdeflate_compressor* compressor_ = nullptr;
    z_stream probe_{};
    bool probeReady_ = false;
    bool stored_ = false;
    std::vector<unsigned char> in_;
    std::vector<unsigned char> out_;
    size_t used_ = 0;
    uint32_t crc_ = 0;
};

struct ChunkFacts {
    uint32_t crc = 0;
    size_t compressed = 0;
    bool stored = false;
    std::vector<unsigned char> kept;  // the output of the first chunks
    int64_t spilledAt = -1;           // where the scratch file holds the output of the others
};

}  // namespace

struct ParallelZip::State {
    int64_t size = 0;
    size_t chunks = 0;
    std::vector<ChunkFacts> facts;
    std::string head;  // local header
    std::string tail;  // central directory and end records
    int64_t archive = -1;
    rt::UniqueFd scratch;  // deflated output past the kept chunks
};

ParallelZip::ParallelZip() : state_(std::make_unique<State>()) {}
ParallelZip::~ParallelZip() = default;

unsigned ParallelZip::threadsFor(size_t chunks) {
    const unsigned cores = rt::usableProcessors();
    return static_cast<unsigned>(
        std::min<size_t>({chunks, static_cast<size_t>(cores), static_cast<size_t>(kMaxThreads)}));
}

int ParallelZip::measure(int fd, int64_t size, const std::string& memberName, int64_t mtime,
                         const std::string& scratchFolder, const std::atomic<bool>* cancel) {
    State& s = *state_;
    s = State{};
    if (size <= 0 || memberName.empty() || memberName.size() > 0xFFFF) return kSdkInternalError;
    s.size = size;
    s.chunks = static_cast<size_t>((size + static_cast<int64_t>(kChunk) - 1) /
                                   static_cast<int64_t>(kChunk));
    s.facts.resize(s.chunks);
    if (s.chunks > kKeptChunks) {
        s.scratch = rt::openScratchFile(scratchFolder);
        if (!s.scratch.valid()) return kSdkFileNotOpened;
    }
    std::atomic<size_t> next{0};
    std::atomic<int> failure{0};
    std::atomic<int64_t> spillEnd{0};
    const auto work = [&] {
        ChunkDeflater deflater;
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= s.chunks || failure.load() != 0) return;
            if (stopped(cancel)) {
                failure.store(kSdkUserAborted);
                return;
            }
            if (const int rc = deflater.run(fd, size, i, s.chunks, ChunkDeflater::Form::Decide)) {
                failure.store(rc);
                return;
            }
            ChunkFacts& f = s.facts[i];
            f.crc = deflater.crc();
            f.compressed = deflater.size();
            f.stored = deflater.stored();
            if (i < kKeptChunks) {
                f.kept = deflater.take();
            } else if (!f.stored) {
                // Chunks take their places in the scratch file as they are done, in any order.
                f.spilledAt = spillEnd.fetch_add(static_cast<int64_t>(f.compressed));
                if (!writeAt(s.scratch.get(), deflater.data(), f.compressed, f.spilledAt)) {
                    failure.store(kSdkFileNotOpened);
                    return;
                }
            }
        }
    };
    // Helpers the system refuses leave more of the chunks to the others and to this thread.
    std::vector<std::thread> helpers(threadsFor(s.chunks) - 1);
    for (std::thread& helper : helpers)
        if (!rt::startThread(&helper, work)) break;
    work();
    for (std::thread& t : helpers)
        if (t.joinable()) t.join();
    if (failure.load() != 0) return failure.load();

    uint32_t crc = s.facts[0].crc;
    uint64_t compressed = s.facts[0].compressed;
    for (size_t i = 1; i < s.chunks; ++i) {
        const int64_t length = std::min<int64_t>(kChunk, size - static_cast<int64_t>(i * kChunk));
        crc = static_cast<uint32_t>(crc32_combine(crc, s.facts[i].crc, length));
        compressed += s.facts[i].compressed;
    }
    const uint64_t plain = static_cast<uint64_t>(size);
    const bool zip64 = plain >= kNoFit || compressed >= kNoFit;
    const uint32_t version = zip64 ? 45 : 20;
    uint32_t time = 0;
    uint32_t date = 0;
    dosTime(mtime, &time, &date);
    std::string sizes64;
    if (zip64) {
        put16(sizes64, 0x0001);
        put16(sizes64, 16);
        put64(sizes64, plain);
        put64(sizes64, compressed);
    }
    const auto common = [&](std::string& out) {
        put16(out, version);
        put16(out, 0x0800);  // the name is UTF-8
        put16(out, 8);       // deflate
        put16(out, time);
        put16(out, date);
        put32(out, crc);
        put32(out, zip64 ? kNoFit : static_cast<uint32_t>(compressed));
        put32(out, zip64 ? kNoFit : static_cast<uint32_t>(plain));
        put16(out, static_cast<uint32_t>(memberName.size()));
        put16(out, static_cast<uint32_t>(sizes64.size()));
    };
    put32(s.head, 0x04034B50);
    common(s.head);
    s.head += memberName;
    s.head += sizes64;

    const uint64_t directoryAt = s.head.size() + compressed;
    put32(s.tail, 0x02014B50);
    put16(s.tail, (3 << 8) | version);  // made on Unix: the attributes hold the mode
    common(s.tail);
    put16(s.tail, 0);               // comment
    put16(s.tail, 0);               // disk
    put16(s.tail, 0);               // internal attributes
    put32(s.tail, 0100644u << 16);  // a regular file, rw-r--r--
    put32(s.tail, 0);               // the local header's offset
    s.tail += memberName;
    s.tail += sizes64;
    const uint64_t directorySize = s.tail.size();
    const bool far = directoryAt >= kNoFit;
    if (far) {
        const uint64_t recordAt = directoryAt + directorySize;
        put32(s.tail, 0x06064B50);
        put64(s.tail, 44);
        put16(s.tail, (3 << 8) | 45);
        put16(s.tail, 45);
        put32(s.tail, 0);
        put32(s.tail, 0);
        put64(s.tail, 1);
        put64(s.tail, 1);
        put64(s.tail, directorySize);
        put64(s.tail, directoryAt);
        put32(s.tail, 0x07064B50);
        put32(s.tail, 0);
        put64(s.tail, recordAt);
        put32(s.tail, 1);
    }
    put32(s.tail, 0x06054B50);
    put16(s.tail, 0);
    put16(s.tail, 0);
    put16(s.tail, 1);
    put16(s.tail, 1);
    put32(s.tail, static_cast<uint32_t>(directorySize));
    put32(s.tail, far ? kNoFit : static_cast<uint32_t>(directoryAt));
    put16(s.tail, 0);
    s.archive = static_cast<int64_t>(directoryAt + s.tail.size());
    return 0;
}

int64_t ParallelZip::archiveSize() const {
    return state_->archive;
}

int ParallelZip::emit(int fd, const Sink& sink, const std::atomic<bool>* cancel) {
    State& s = *state_;
    if (s.archive < 0) return kSdkInternalError;
    const auto give = [&](const void* data, size_t size) {
        return sink(static_cast<const unsigned char*>(data), size);
    };
    if (!give(s.head.data(), s.head.size())) return kSdkHomeNotAccessible;
    ChunkDeflater copier;  // makes the stored chunks again from the source
    std::vector<unsigned char> spilled;
    for (size_t i = 0; i < s.chunks; ++i) {
        if (stopped(cancel)) return kSdkUserAborted;
        const ChunkFacts& f = s.facts[i];
        if (i < kKeptChunks) {
            if (!give(f.kept.data(), f.kept.size())) return kSdkHomeNotAccessible;
        } else if (f.stored) {
            if (const int rc = copier.run(fd, s.size, i, s.chunks, ChunkDeflater::Form::Store))
                return rc;
            if (copier.crc() != f.crc || copier.size() != f.compressed)
                return kSdkFileNotOpened;  // the file changed since it was measured
            if (!give(copier.data(), copier.size())) return kSdkHomeNotAccessible;
        } else {
            spilled.resize(f.compressed);
            if (!readAt(s.scratch.get(), spilled.data(), f.compressed, f.spilledAt))
                return kSdkFileNotOpened;
            if (!give(spilled.data(), spilled.size())) return kSdkHomeNotAccessible;
        }
    }
    return give(s.tail.data(), s.tail.size()) ? kSdkOk : kSdkHomeNotAccessible;
}

}  // namespace kv
