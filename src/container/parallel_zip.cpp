#include "container/parallel_zip.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/threads.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcCompose";
constexpr size_t kWindow = 32 * 1024;  // deflate's history: what primes the next chunk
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

// One core's compressor: reads a chunk with the history before it and deflates it.
class ChunkDeflater {
  public:
    ChunkDeflater() = default;
    ~ChunkDeflater() {
        if (ready_) deflateEnd(&stream_);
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
        const int64_t primed = std::min<int64_t>(start, kWindow);
        const size_t length =
            static_cast<size_t>(std::min<int64_t>(ParallelZip::kChunk, fileSize - start));
        in_.resize(static_cast<size_t>(primed) + length);
        if (!readAt(fd, in_.data(), in_.size(), start - primed)) return kSdkFileNotOpened;
        const unsigned char* data = in_.data() + primed;
        const bool last = index + 1 == chunks;
        crc_ = static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(length)));
        if (form == Form::Decide) form = worthDeflating(data, length) ? Form::Deflate : Form::Store;
        stored_ = form == Form::Store;
        if (stored_) {
            store(data, length, last);
            return 0;
        }
        if (!ready_) {
            if (deflateInit2(&stream_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return kSdkInternalError;
            ready_ = true;
        } else if (deflateReset(&stream_) != Z_OK) {
            return kSdkInternalError;
        }
        if (primed > 0 &&
            deflateSetDictionary(&stream_, in_.data(), static_cast<uInt>(primed)) != Z_OK)
            return kSdkInternalError;
        // A sync flush adds an empty stored block of five bytes and up to one partial byte.
        const size_t room = deflateBound(&stream_, static_cast<uLong>(length)) + 16;
        if (out_.size() < room) out_.resize(room);
        stream_.next_in = const_cast<unsigned char*>(data);
        stream_.avail_in = static_cast<uInt>(length);
        stream_.next_out = out_.data();
        stream_.avail_out = static_cast<uInt>(out_.size());
        const int rc = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (stream_.avail_in != 0 || (last ? rc != Z_STREAM_END : rc != Z_OK))
            return kSdkInternalError;
        used_ = out_.size() - stream_.avail_out;
        return 0;
    }

    // The compressed chunk, in a vector of its own size (the scratch buffer is as large as the
    // input and stays with this deflater).
    std::vector<unsigned char> take() const {
        return std::vector<unsigned char>(out_.begin(), out_.begin() + static_cast<long>(used_));
    }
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

    z_stream stream_{};
    bool ready_ = false;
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
    std::vector<unsigned char> kept;
};

}  // namespace

struct ParallelZip::State {
    int64_t size = 0;
    size_t chunks = 0;
    std::vector<ChunkFacts> facts;
    std::string head;  // local header
    std::string tail;  // central directory and end records
    int64_t archive = -1;
};

ParallelZip::ParallelZip() : state_(std::make_unique<State>()) {}
ParallelZip::~ParallelZip() = default;

unsigned ParallelZip::threadsFor(size_t chunks) {
    const unsigned cores = rt::usableProcessors();
    return static_cast<unsigned>(
        std::min<size_t>({chunks, static_cast<size_t>(cores), static_cast<size_t>(kMaxThreads)}));
}

int ParallelZip::measure(int fd, int64_t size, const std::string& memberName, int64_t mtime,
                         const std::atomic<bool>* cancel) {
    State& s = *state_;
    s = State{};
    if (size <= 0 || memberName.empty() || memberName.size() > 0xFFFF) return kSdkInternalError;
    s.size = size;
    s.chunks = static_cast<size_t>((size + static_cast<int64_t>(kChunk) - 1) /
                                   static_cast<int64_t>(kChunk));
    s.facts.resize(s.chunks);
    std::atomic<size_t> next{0};
    std::atomic<int> failure{0};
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
            s.facts[i].crc = deflater.crc();
            s.facts[i].compressed = deflater.size();
            s.facts[i].stored = deflater.stored();
            if (i < kKeptChunks) s.facts[i].kept = deflater.take();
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
    const size_t kept = std::min(s.chunks, kKeptChunks);
    for (size_t i = 0; i < kept; ++i) {
        if (stopped(cancel)) return kSdkUserAborted;
        if (!give(s.facts[i].kept.data(), s.facts[i].kept.size())) return kSdkHomeNotAccessible;
    }

    // The rest is compressed again, ahead of the sink by a bounded window of chunks.
    const unsigned threads = threadsFor(s.chunks - kept);
    const size_t window = 2 * static_cast<size_t>(std::max(1u, threads));
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<unsigned char>> done;  // chunks from `emitted` on, in order
    std::deque<bool> present;
    size_t claimed = kept;
    size_t emitted = kept;
    int failure = 0;
    const auto work = [&] {
        ChunkDeflater deflater;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [&] {
                return failure != 0 || claimed >= s.chunks || claimed < emitted + window;
            });
            if (failure != 0 || claimed >= s.chunks) return;
            const size_t i = claimed++;
            held.unlock();
            const auto form =
                s.facts[i].stored ? ChunkDeflater::Form::Store : ChunkDeflater::Form::Deflate;
            int rc = stopped(cancel) ? static_cast<int>(kSdkUserAborted)
                                     : deflater.run(fd, s.size, i, s.chunks, form);
            if (rc == 0 &&
                (deflater.crc() != s.facts[i].crc || deflater.size() != s.facts[i].compressed))
                rc = kSdkFileNotOpened;  // the file changed since it was measured
            std::vector<unsigned char> chunk;
            if (rc == 0) chunk = deflater.take();
            held.lock();
            if (rc != 0) {
                if (failure == 0) failure = rc;
                changed.notify_all();
                return;
            }
            const size_t slot = i - emitted;
            if (done.size() <= slot) {
                done.resize(slot + 1);
                present.resize(slot + 1, false);
            }
            done[slot] = std::move(chunk);
            present[slot] = true;
            changed.notify_all();
        }
    };
    // Workers the system refuses leave more to the others; with none at all nothing would
    // compress the chunks this thread waits for.
    std::vector<std::thread> workers(kept < s.chunks ? threads : 0);
    size_t started = 0;
    while (started < workers.size() && rt::startThread(&workers[started], work)) ++started;
    int rc = 0;
    if (started == 0 && !workers.empty()) {
        KV_LOG(kLogCrit, kSource, __LINE__, "No thread could be started to compress a part");
        rc = kSdkOutOfMemory;
    }
    while (rc == 0 && emitted < s.chunks) {
        std::vector<unsigned char> chunk;
        {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [&] { return failure != 0 || (!present.empty() && present[0]); });
            if (failure != 0) {
                rc = failure;
                break;
            }
            chunk = std::move(done.front());
            done.pop_front();
            present.pop_front();
            ++emitted;
            changed.notify_all();
        }
        if (!give(chunk.data(), chunk.size())) rc = kSdkHomeNotAccessible;
    }
    {
        std::lock_guard<std::mutex> held(lock);
        if (rc != 0 && failure == 0) failure = rc;
        changed.notify_all();
    }
    for (std::thread& t : workers)
        if (t.joinable()) t.join();
    if (rc != 0) return rc;
    return give(s.tail.data(), s.tail.size()) ? kSdkOk : kSdkHomeNotAccessible;
}

}  // namespace kv
