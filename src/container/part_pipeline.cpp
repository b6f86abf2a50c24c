#include "container/part_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "container/parallel_zip.h"
#include "crypto/cbc_stream.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcCompose";

struct Piece {
    std::vector<unsigned char> bytes =
        std::vector<unsigned char>(kPipelineBuffer + CbcEncryptStream::kBlock);
    size_t size = 0;
    bool first = false;  // starts a part: the cipher starts again from the IV
    bool last = false;   // ends a part: the cipher pads
};

// While every stage has a processor of its own, a stage that finds its queue empty looks again
// for up to this long before it sleeps. A stage that sleeps costs the one handing it the next
// piece a wake-up call, and itself the time its processor takes to wake; the cipher, the slowest
// stage, takes about a millisecond per piece, so the stages behind it wait less than that and stay
// awake for it. Measured on a virtual machine, 24 compositions of 1 GiB each way, alternating: the
// median fell 10% with 300 us against none and another 13% with 1 ms; 3 ms gained nothing more.
// With fewer processors the stages sleep at once, so that a waiting stage never takes time from a
// working one.
constexpr auto kLookBeforeSleeping = std::chrono::milliseconds(1);
constexpr unsigned kStages = 4;

bool stagesHaveProcessorsOfTheirOwn() {
    static const bool enough = rt::usableProcessors() > kStages;
    return enough;
}

// A queue between two stages. After abort() nothing more is handed out.
class PieceQueue {
  public:
    void push(Piece* piece) {
        std::lock_guard<std::mutex> held(lock_);
        if (!aborted_) {
            pieces_.push_back(piece);
            waiting_.fetch_add(1, std::memory_order_release);
        }
        ready_.notify_one();
    }
    // The next piece; null once the queue is closed and empty, or aborted.
    Piece* pop() {
        if (stagesHaveProcessorsOfTheirOwn()) lookBeforeSleeping();
        std::unique_lock<std::mutex> held(lock_);
        ready_.wait(held, [&] { return aborted_ || closed_ || !pieces_.empty(); });
        if (aborted_ || pieces_.empty()) return nullptr;
        Piece* piece = pieces_.front();
        pieces_.pop_front();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        return piece;
    }
    void close() {
        std::lock_guard<std::mutex> held(lock_);
        closed_ = true;
        ended_.store(true, std::memory_order_release);
        ready_.notify_all();
    }
    void abort() {
        std::lock_guard<std::mutex> held(lock_);
        aborted_ = true;
        ended_.store(true, std::memory_order_release);
        ready_.notify_all();
    }

  private:
    void lookBeforeSleeping() const {
        const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
        while (waiting_.load(std::memory_order_acquire) == 0 &&
               !ended_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
            __builtin_ia32_pause();
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Piece*> pieces_;
    bool closed_ = false;
    bool aborted_ = false;
    // Seen without the lock while looking: pieces in the queue, and closed or aborted.
    std::atomic<size_t> waiting_{0};
    std::atomic<bool> ended_{false};
};

class Pipeline {
  public:
    Pipeline(const PartKeys& keys, const PipelineSinks& sinks, const std::atomic<bool>* cancel)
        : keys_(keys), sinks_(sinks), cancel_(cancel) {
        for (auto& piece : pieces_) {
            piece = std::make_unique<Piece>();
            free_.push(piece.get());
        }
    }

    // The hash runs on the caller's thread: the crypto library keeps per-thread state, which
    // is better not made anew in threads that live for one container.
    // A stage whose thread the system refuses fails the run with 68; the stages started before
    // it stop at the failure and are joined.
    int run(const std::vector<PlannedPart>& parts) {
        std::thread read, cipher, write;
        const bool started =
            rt::startThread(&read, [this, &parts] { readStage(parts); }) &&
            rt::startThread(&cipher, [this] { cipherStage(); }) &&
            rt::startThread(&write, [this] { sinkStage(writing_, free_, sinks_.write); });
        if (started) {
            sinkStage(hashing_, writing_, sinks_.hash);
        } else {
            KV_LOG(kLogCrit, kSource, __LINE__, "No thread could be started for the encryption");
            fail(kSdkOutOfMemory);
        }
        for (std::thread* stage : {&read, &cipher, &write})
            if (stage->joinable()) stage->join();
        return failure_.load();
    }

  private:
    void fail(int code) {
        int none = 0;
        failure_.compare_exchange_strong(none, code);
        for (PieceQueue* q : {&free_, &ciphering_, &hashing_, &writing_}) q->abort();
    }
    bool failed() const { return failure_.load() != 0; }
    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

    // Hands the current piece on and takes a fresh one; false when the pipeline stopped.
    bool next(bool last) {
        current_->last = last;
        ciphering_.push(current_);
        current_ = nullptr;
        if (last) return true;
        current_ = free_.pop();
        if (!current_) return false;
        current_->size = 0;
        current_->first = false;
        return true;
    }

    bool put(const unsigned char* data, size_t size) {
        while (size > 0) {
            const size_t n = std::min(size, kPipelineBuffer - current_->size);
            std::memcpy(current_->bytes.data() + current_->size, data, n);
            current_->size += n;
            produced_ += static_cast<int64_t>(n);
            data += n;
            size -= n;
            if (current_->size == kPipelineBuffer && !next(false)) return false;
        }
        return true;
    }

    // By position: a work file's descriptor shares its offset with the one the entry holds.
    int readStored(int fd, int64_t planned) {
        for (;;) {
            if (cancelled()) return kSdkUserAborted;
            const ssize_t got = ::pread(fd, current_->bytes.data() + current_->size,
                                        kPipelineBuffer - current_->size, produced_);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return kSdkFileNotOpened;
            if (got == 0) return 0;
            current_->size += static_cast<size_t>(got);
            produced_ += got;
            if (produced_ > planned) return kSdkFileNotOpened;
            if (current_->size == kPipelineBuffer && !next(false)) return failure_.load();
        }
    }

    int producePart(const PlannedPart& part) {
        const rt::UniqueFd in = part.source.open();
        struct stat st {};
        if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size != part.entry.sourceSize) {
            KV_LOG(kLogCrit, kSource, __LINE__,
                   "Can not read '" + part.source.shown() + "' as it was planned");
            return kSdkFileNotOpened;
        }
        ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        current_ = free_.pop();
        if (!current_) return failure_.load();
        current_->size = 0;
        current_->first = true;
        produced_ = 0;
        int rc = 0;
        if (part.zip) {
            rc = part.zip->emit(
                in.get(), [this](const unsigned char* d, size_t n) { return put(d, n); }, cancel_);
            if (rc == kSdkHomeNotAccessible)
                rc = failed() ? failure_.load() : static_cast<int>(kSdkHomeNotAccessible);
        } else {
            rc = readStored(in.get(), part.plainSize);
        }
        if (rc == 0 && produced_ != part.plainSize) rc = kSdkFileNotOpened;
        if (rc != 0) {
            if (rc == kSdkFileNotOpened)
                KV_LOG(kLogCrit, kSource, __LINE__,
                       "'" + part.source.shown() + "' changed while it was read");
            return rc;
        }
        next(true);
        return 0;
    }

    void readStage(const std::vector<PlannedPart>& parts) {
        for (const PlannedPart& part : parts) {
            if (const int rc = producePart(part)) {
                fail(rc);
                break;
            }
        }
        ciphering_.close();
    }

    void cipherStage() {
        CbcEncryptStream cbc;
        while (Piece* piece = ciphering_.pop()) {
            int rc = 0;
            if (piece->first) rc = cbc.begin(keys_.cipher, keys_.messageKey, keys_.iv);
            if (rc == 0 && piece->last) {
                rc = cbc.finishInPlace(piece->bytes.data(), piece->size, &piece->size);
            } else if (rc == 0) {
                rc = cbc.updateInPlace(piece->bytes.data(), piece->size);
            }
            if (rc == 0 && cancelled()) rc = kSdkUserAborted;
            if (rc != 0) {
                fail(rc);
                break;
            }
            hashing_.push(piece);
        }
        hashing_.close();
    }

    void sinkStage(PieceQueue& from, PieceQueue& to,
                   const std::function<int(const unsigned char*, size_t)>& sink) {
        while (Piece* piece = from.pop()) {
            if (cancelled()) {
                fail(kSdkUserAborted);
                break;
            }
            if (const int rc = sink(piece->bytes.data(), piece->size)) {
                fail(rc);
                break;
            }
            to.push(piece);
        }
        to.close();
    }

    const PartKeys& keys_;
    const PipelineSinks& sinks_;
    const std::atomic<bool>* cancel_;
    std::unique_ptr<Piece> pieces_[kPipelineBuffers];
    PieceQueue free_;
    PieceQueue ciphering_;
    PieceQueue hashing_;
    PieceQueue writing_;
    std::atomic<int> failure_{0};
    Piece* current_ = nullptr;
    int64_t produced_ = 0;
};

}  // namespace

int encryptPartsInto(const std::vector<PlannedPart>& parts, const PartKeys& keys,
                     const PipelineSinks& sinks, const std::atomic<bool>* cancel) {
    Pipeline pipeline(keys, sinks, cancel);
    return pipeline.run(parts);
}

}  // namespace kv
