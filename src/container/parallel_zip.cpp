#include "container/parallel_zip.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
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

// The format asks for zlib's level 6; what a reader sees of it is the size. libdeflate's level 5
// comes within 5% of zlib's level-6 output (8% smaller on logs, 1% larger on prose, 2% on source
// code, 4% on JSON, 1 MiB chunks each) in 35% to 50% of zlib's time; its level 6 saves another
// 1% to 8% for 1.3x to 1.6x the time of level 5, which kept compressing behind pigz on 4 cores.
// ISA-L's level 1 takes a fifth to a quarter of the time of libdeflate's level 5 but is 15% to
// 33% larger than zlib's level 6 (libdeflate's level 1, 9% to 27% larger, takes half the time of
// its level 5): chunks go through ISA-L while the output so far leaves room for it under
// kTargetSize times what zlib's level 6 would have made, as measured on samples (LevelChoice
// below). ISA-L also ends a chunk's stream with a sync flush on request, so its chunks join the
// next without a walk through their blocks.
constexpr int kFullLevel = 5;
constexpr int kFastLevel = 1;  // ISA-L's level, not libdeflate's
constexpr double kTargetSize = 1.03;
// Every kSampleEvery-th chunk is also compressed, its first kSampleSize bytes only, by zlib at
// level 6 and by both compressors: about 2% more work (twice that with samples of 512 KiB, for
// output sizes within 0.3% of those), for a ratio of each to zlib's that follows the file as its
// text changes.
constexpr size_t kSampleEvery = 32;
constexpr size_t kSampleSize = 256 * 1024;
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
        if (referenceReady_) deflateEnd(&reference_);
    }
    ChunkDeflater(const ChunkDeflater&) = delete;
    ChunkDeflater& operator=(const ChunkDeflater&) = delete;

    enum class Form { Decide, Deflate, Store };

    // 0, 69 or 99; take() gives the chunk's share of the deflate stream, crc() the CRC-32 of its
    // input, stored() whether it went as stored blocks. Decide deflates the chunk unless a sample
    // shows that deflate would not shrink it: such chunks (compressed or encrypted files) go as
    // stored blocks, at the cost of a copy.
    int run(int fd, int64_t fileSize, size_t index, size_t chunks, Form form,
            int level = kFullLevel) {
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
        if (level == kFastLevel) {
            used_ = fastDeflate(data, length, last, &out_);
            return used_ != 0 ? 0 : static_cast<int>(kSdkInternalError);
        }
        libdeflate_compressor* compressor = fullCompressor();
        if (!compressor) return kSdkInternalError;
        const size_t room =
            libdeflate_deflate_compress_bound(compressor, length) + kDeflateJoinGrowth;
        if (out_.size() < room) out_.resize(room);
        used_ = libdeflate_deflate_compress(compressor, data, length, out_.data(), out_.size());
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
    // The sizes zlib's level 6 and both levels make of the start of the chunk last run; false
    // when a compressor failed. Uses the chunk's input, so call it before the next run().
    bool sample(size_t* reference, size_t* fast, size_t* full) {
        const size_t n = std::min(in_.size(), kSampleSize);
        libdeflate_compressor* g = fullCompressor();
        if (!g) return false;
        if (!referenceReady_) {
            if (deflateInit2(&reference_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return false;
            referenceReady_ = true;
        } else if (deflateReset(&reference_) != Z_OK) {
            return false;
        }
        sample_.resize(deflateBound(&reference_, static_cast<uLong>(n)) + 16);
        reference_.next_in = in_.data();
        reference_.avail_in = static_cast<uInt>(n);
        reference_.next_out = sample_.data();
        reference_.avail_out = static_cast<uInt>(sample_.size());
        if (deflate(&reference_, Z_FINISH) != Z_STREAM_END) return false;
        *reference = sample_.size() - reference_.avail_out;
        *fast = fastDeflate(in_.data(), n, true, &sample_);
        *full = libdeflate_deflate_compress(g, in_.data(), n, sample_.data(), sample_.size());
        return *fast != 0 && *full != 0;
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

    libdeflate_compressor* fullCompressor() {
        if (!compressor_) compressor_ = libdeflate_alloc_compressor(kFullLevel);
        return compressor_;
    }
    // ISA-L's deflate of `length` bytes into `out` (grown as needed) from its start: a whole
    // stream when `last`, else blocks that end on a byte boundary with an empty stored block (a
    // sync flush), which the next chunk's stream follows as it is. 0 when it failed.
    size_t fastDeflate(const unsigned char* data, size_t length, bool last,
                       std::vector<unsigned char>* out) {
        if (fastLevelBuffer_.empty()) fastLevelBuffer_.resize(ISAL_DEF_LVL1_DEFAULT);
        isal_deflate_init(&fast_);
        fast_.level = kFastLevel;
        fast_.level_buf = fastLevelBuffer_.data();
        fast_.level_buf_size = static_cast<uint32_t>(fastLevelBuffer_.size());
        fast_.flush = SYNC_FLUSH;
        fast_.end_of_stream = last ? 1 : 0;
        fast_.next_in = const_cast<unsigned char*>(data);
        fast_.avail_in = static_cast<uint32_t>(length);
        size_t used = 0;
        // Room for what does not shrink; the loop grows it for what grows.
        if (out->size() < length + length / 16 + 1024) out->resize(length + length / 16 + 1024);
        for (;;) {
            fast_.next_out = out->data() + used;
            fast_.avail_out = static_cast<uint32_t>(out->size() - used);
            if (isal_deflate(&fast_) != COMP_OK) return 0;
            used = out->size() - fast_.avail_out;
            if (fast_.avail_in == 0 && fast_.avail_out != 0) break;
            out->resize(out->size() * 2);
        }
        return used;
    }

    libdeflate_compressor* compressor_ = nullptr;
    isal_zstream fast_{};
    std::vector<unsigned char> fastLevelBuffer_;
    z_stream reference_{};  // zlib at level 6, for the samples
    bool referenceReady_ = false;
    std::vector<unsigned char> sample_;
    z_stream probe_{};
    bool probeReady_ = false;
    bool stored_ = false;
    std::vector<unsigned char> in_;
    std::vector<unsigned char> out_;
    size_t used_ = 0;
    uint32_t crc_ = 0;
};

// Which level each chunk goes at. The choice for chunk i rests only on what the chunks before
// i - kChoiceLag made (their sizes and samples) and on the levels chosen for the chunks between,
// so the archive comes out the same however the threads ran. A thread that reaches chunk i before
// those are done waits for them: with at most kMaxThreads chunks in flight that is rare and short.
class LevelChoice {
  public:
    static constexpr size_t kChoiceLag = 2 * ParallelZip::kMaxThreads;

    explicit LevelChoice(size_t chunks) : chunks_(chunks), levels_(chunks, kFullLevel) {
        sums_.resize(chunks + 1);
    }

    // The level for chunk `i`; level 5 once stop() was called.
    int levelFor(size_t i) {
        if (i < kChoiceLag) return kFullLevel;
        std::unique_lock<std::mutex> held(lock_);
        ready_.wait(held, [&] { return stopped_ || done_ >= i - kChoiceLag; });
        if (stopped_) return kFullLevel;
        for (; decided_ <= i; ++decided_) levels_[decided_] = choose(decided_);
        return levels_[i];
    }

    // Chunk `i` is done: deflated into `compressed` bytes, or stored (0); `sample` holds the
    // sizes of its sample or zeros.
    void done(size_t i, size_t compressed, const size_t sample[3]) {
        std::lock_guard<std::mutex> held(lock_);
        Chunk& c = chunks_[i];
        c.finished = true;
        c.compressed = compressed;
        for (int k = 0; k < 3; ++k) c.sample[k] = sample[k];
        for (; done_ < chunks_.size() && chunks_[done_].finished; ++done_) {
            const Chunk& d = chunks_[done_];
            Sums next = sums_[done_];
            if (d.compressed != 0) {
                (levels_[done_] == kFastLevel ? next.fast : next.full) +=
                    static_cast<double>(d.compressed);
                ++next.deflated;
            }
            for (int k = 0; k < 3; ++k) next.sample[k] += static_cast<double>(d.sample[k]);
            sums_[done_ + 1] = next;
        }
        ready_.notify_all();
    }

    // Wakes the waiting threads for good: a chunk will not be done (a failure, a cancel).
    void stop() {
        std::lock_guard<std::mutex> held(lock_);
        stopped_ = true;
        ready_.notify_all();
    }

  private:
    struct Chunk {
        bool finished = false;
        size_t compressed = 0;
        size_t sample[3] = {};  // zlib's level 6, level 1, level 5
    };
    struct Sums {
        double fast = 0, full = 0;  // output of the deflated chunks at each level
        double deflated = 0;
        double sample[3] = {};
    };

    // Level 1 for chunk j when the output of the chunks before it, those not done counted at
    // the sizes the samples let expect, stays within kTargetSize of zlib's level 6 with it.
    int choose(size_t j) const {
        const size_t known = j - kChoiceLag;
        const Sums& p = sums_[known];
        if (p.sample[0] == 0 || p.deflated == 0) return kFullLevel;
        const double fastRatio = p.sample[1] / p.sample[0];
        const double fullRatio = p.sample[2] / p.sample[0];
        double reference = p.fast / fastRatio + p.full / fullRatio;
        const double perChunk = reference / p.deflated;
        double output = p.fast + p.full;
        for (size_t k = known; k < j; ++k) {
            output += (levels_[k] == kFastLevel ? fastRatio : fullRatio) * perChunk;
            reference += perChunk;
        }
        return output + fastRatio * perChunk <= kTargetSize * (reference + perChunk) ? kFastLevel
                                                                                     : kFullLevel;
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::vector<Chunk> chunks_;
    std::vector<int> levels_;
    std::vector<Sums> sums_;  // sums_[k]: of the chunks before k
    size_t done_ = 0;         // chunks done from the first without a gap
    size_t decided_ = kChoiceLag;
    bool stopped_ = false;
};

struct ChunkFacts {
    uint32_t crc = 0;
    size_t compressed = 0;
    bool stored = false;
    bool fast = false;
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
    LevelChoice levels(s.chunks);
    const auto work = [&] {
        ChunkDeflater deflater;
        // A chunk taken and not done stops the level choice, which waits for every chunk.
        const auto fail = [&](int code) {
            failure.store(code);
            levels.stop();
        };
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= s.chunks) return;
            if (failure.load() != 0) return levels.stop();
            if (stopped(cancel)) return fail(kSdkUserAborted);
            const int level = levels.levelFor(i);
            if (const int rc =
                    deflater.run(fd, size, i, s.chunks, ChunkDeflater::Form::Decide, level))
                return fail(rc);
            size_t sample[3] = {};
            if (!deflater.stored() && i % kSampleEvery == 0 &&
                !deflater.sample(&sample[0], &sample[1], &sample[2]))
                sample[0] = sample[1] = sample[2] = 0;
            levels.done(i, deflater.stored() ? 0 : deflater.size(), sample);
            ChunkFacts& f = s.facts[i];
            f.crc = deflater.crc();
            f.compressed = deflater.size();
            f.stored = deflater.stored();
            f.fast = !f.stored && level == kFastLevel;
            if (i < kKeptChunks) {
                f.kept = deflater.take();
            } else if (!f.stored) {
                // Chunks take their places in the scratch file as they are done, in any order.
                f.spilledAt = spillEnd.fetch_add(static_cast<int64_t>(f.compressed));
                if (!writeAt(s.scratch.get(), deflater.data(), f.compressed, f.spilledAt))
                    return fail(kSdkFileNotOpened);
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

ParallelZip::ChunkCounts ParallelZip::chunkCounts() const {
    ChunkCounts counts;
    for (const ChunkFacts& f : state_->facts)
        ++(f.stored ? counts.stored : f.fast ? counts.fast : counts.full);
    return counts;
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
