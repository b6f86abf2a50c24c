#include "container/segment_reader.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "platform/file.h"
#include "platform/threads.h"

namespace kv {
namespace {

using Piece = SegmentReader::Piece;
using Span = SegmentReader::Span;
constexpr size_t kBlock = SegmentReader::kBlock;
constexpr size_t kPiece = SegmentReader::kPiece;

// Walks the spans piece by piece, reading each into a buffer of kBlock + kPiece bytes and
// carrying the end of one piece in front of the next.
class Cursor {
  public:
    Cursor(int fd, const std::vector<Span>& spans) : fd_(fd), spans_(spans) { skipEmpty(); }

    bool done() const { return span_ >= spans_.size(); }

    // Reads the next piece into `buffer`; false when the file ended early or cannot be read.
    bool readInto(unsigned char* buffer, Piece* piece) {
        const Span& span = spans_[span_];
        const int64_t at = static_cast<int64_t>(index_ * kPiece);
        const auto size = static_cast<size_t>(std::min<int64_t>(kPiece, span.length - at));
        unsigned char* data = buffer + kBlock;
        if (rt::readFullAt(fd_, data, size, span.offset + at) != size) return false;
        if (index_ > 0) std::memcpy(buffer, carry_, kBlock);
        if (size >= kBlock) std::memcpy(carry_, data + size - kBlock, kBlock);
        piece->number = span.firstPiece + index_;
        piece->data = data;
        piece->size = size;
        piece->before = index_ > 0 ? buffer : nullptr;
        piece->last = at + static_cast<int64_t>(size) == span.length;
        piece->kept = size;
        if (piece->last) {
            ++span_;
            index_ = 0;
            skipEmpty();
        } else {
            ++index_;
        }
        return true;
    }

  private:
    void skipEmpty() {
        while (span_ < spans_.size() && spans_[span_].length <= 0) ++span_;
    }

    const int fd_;
    const std::vector<Span>& spans_;
    size_t span_ = 0;
    size_t index_ = 0;
    unsigned char carry_[kBlock] = {};
};

// One run on threads: the reader fills a ring of slots, workers take the pieces read in order of
// their reading, the caller delivers them in that order and frees their slots for the reader.
class ThreadedRun {
  public:
    ThreadedRun(int fd, const std::vector<Span>& spans, size_t total, unsigned workers,
                int readFailure, const SegmentReader::Step& work,
                const SegmentReader::Step& deliver)
        : cursor_(fd, spans),
          total_(total),
          workers_(workers),
          readFailure_(readFailure),
          work_(work),
          deliver_(deliver),
          slots_(std::min<size_t>(total, workers + 3)) {
        for (Slot& slot : slots_)
            slot.buffer = std::make_unique_for_overwrite<unsigned char[]>(kBlock + kPiece);
    }
    ~ThreadedRun() {
        for (Slot& slot : slots_) wipeMemory(slot.buffer.get(), kBlock + kPiece);
    }
    ThreadedRun(const ThreadedRun&) = delete;
    ThreadedRun& operator=(const ThreadedRun&) = delete;

    // Workers the system refuses leave the pieces to those that started; without the reader or
    // any worker nothing would come, and the run fails with 68.
    int go() {
        std::thread reader;
        std::vector<std::thread> workers(workers_);
        size_t started = 0;
        if (rt::startThread(&reader, [this] { guarded([this] { readAll(); }); })) {
            while (started < workers.size() &&
                   rt::startThread(&workers[started], [this] { guarded([this] { workAll(); }); }))
                ++started;
        }
        if (started == 0)
            fail(kSdkOutOfMemory);
        else
            guarded([this] { deliverAll(); });
        if (reader.joinable()) reader.join();
        for (std::thread& worker : workers)
            if (worker.joinable()) worker.join();
        return failure_;
    }

  private:
    enum class State { Free, Read, Done };
    struct Slot {
        std::unique_ptr<unsigned char[]> buffer;
        Piece piece;
        State state = State::Free;
    };

    Slot& slotOf(size_t sequence) { return slots_[sequence % slots_.size()]; }

    void fail(int code) {
        std::lock_guard<std::mutex> held(lock_);
        if (failure_ == 0) failure_ = code;
        changed_.notify_all();
    }

    template <typename F>
    void guarded(F body) {
        try {
            body();
        } catch (...) {
            fail(kSdkInternalError);
        }
    }

    void readAll() {
        for (size_t sequence = 0; sequence < total_; ++sequence) {
            Slot& slot = slotOf(sequence);
            {
                std::unique_lock<std::mutex> held(lock_);
                changed_.wait(
                    held, [&] { return failure_ != 0 || sequence < delivered_ + slots_.size(); });
                if (failure_ != 0) return;
            }
            if (!cursor_.readInto(slot.buffer.get(), &slot.piece)) return fail(readFailure_);
            std::lock_guard<std::mutex> held(lock_);
            slot.state = State::Read;
            read_ = sequence + 1;
            changed_.notify_all();
        }
    }

    void workAll() {
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            changed_.wait(
                held, [&] { return failure_ != 0 || nextWork_ >= total_ || nextWork_ < read_; });
            if (failure_ != 0 || nextWork_ >= total_) return;
            Slot& slot = slotOf(nextWork_++);
            held.unlock();
            const int rc = work_(slot.piece);
            held.lock();
            if (rc != 0 && failure_ == 0) failure_ = rc;
            slot.state = State::Done;
            changed_.notify_all();
        }
    }

    void deliverAll() {
        for (size_t sequence = 0; sequence < total_; ++sequence) {
            Slot& slot = slotOf(sequence);
            {
                std::unique_lock<std::mutex> held(lock_);
                changed_.wait(held, [&] {
                    return failure_ != 0 || (sequence < read_ && slot.state == State::Done);
                });
                if (failure_ != 0) return;
            }
            const int rc = deliver_(slot.piece);
            std::lock_guard<std::mutex> held(lock_);
            if (rc != 0) {
                if (failure_ == 0) failure_ = rc;
                changed_.notify_all();
                return;
            }
            slot.state = State::Free;
            delivered_ = sequence + 1;
            changed_.notify_all();
        }
    }

    Cursor cursor_;
    const size_t total_;
    const unsigned workers_;
    const int readFailure_;
    const SegmentReader::Step& work_;
    const SegmentReader::Step& deliver_;
    std::vector<Slot> slots_;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t read_ = 0;       // pieces read
    size_t nextWork_ = 0;   // the next piece for a worker
    size_t delivered_ = 0;  // pieces delivered, whose slots are free again
    int failure_ = 0;
};

}  // namespace

size_t SegmentReader::piecesOf(int64_t length) {
    if (length <= 0) return 0;
    return static_cast<size_t>((length - 1) / static_cast<int64_t>(kPiece)) + 1;
}

int SegmentReader::run(int fd, const std::vector<Span>& spans, unsigned workers, int readFailure,
                       const Step& work, const Step& deliver) {
    size_t total = 0;
    int64_t longest = 0;
    for (const Span& span : spans) {
        total += piecesOf(span.length);
        longest = std::max(longest, span.length);
    }
    if (total > 1) {
        const auto threads = static_cast<unsigned>(
            std::clamp<size_t>(std::min<size_t>(workers, total), 1, kMaxWorkers));
        return ThreadedRun(fd, spans, total, threads, readFailure, work, deliver).go();
    }
    // One piece at most, as large as the part: read, worked on and delivered on this thread.
    Cursor cursor(fd, spans);
    if (cursor.done()) return 0;
    std::vector<unsigned char> buffer(kBlock + static_cast<size_t>(longest));
    Piece piece;
    int rc = cursor.readInto(buffer.data(), &piece) ? work(piece) : readFailure;
    if (rc == 0) rc = deliver(piece);
    wipeMemory(buffer.data(), buffer.size());
    return rc;
}

}  // namespace kv
