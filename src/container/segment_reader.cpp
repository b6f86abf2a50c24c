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
// their reading, the caller delivers them in that order and frees their slots for the reader, and
// reads or works on the piece it needs next when no other thread has taken it yet.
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
          slots_(std::min(total, SegmentReader::kRingPieces)) {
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

    // Reads the next piece into its slot; `held` holds the lock, and is held again on return.
    // Only one thread reads at a time (the cursor carries the end of one piece to the next).
    void readNext(std::unique_lock<std::mutex>& held) {
        const size_t sequence = read_;
        reading_ = true;
        held.unlock();
        Slot& slot = slotOf(sequence);
        const bool done = cursor_.readInto(slot.buffer.get(), &slot.piece);
        held.lock();
        reading_ = false;
        if (!done) {
            if (failure_ == 0) failure_ = readFailure_;
        } else {
            slot.state = State::Read;
            read_ = sequence + 1;
        }
        changed_.notify_all();
    }

    // Works on the next piece read; as readNext.
    void workNext(std::unique_lock<std::mutex>& held) {
        Slot& slot = slotOf(nextWork_++);
        held.unlock();
        const int rc = work_(slot.piece);
        held.lock();
        if (rc != 0 && failure_ == 0) failure_ = rc;
        slot.state = State::Done;
        changed_.notify_all();
    }

    bool mayRead() const {
        return !reading_ && read_ < total_ && read_ < delivered_ + slots_.size();
    }

    void readAll() {
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            changed_.wait(held, [&] { return failure_ != 0 || read_ >= total_ || mayRead(); });
            if (failure_ != 0 || read_ >= total_) return;
            readNext(held);
        }
    }

    void workAll() {
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            changed_.wait(
                held, [&] { return failure_ != 0 || nextWork_ >= total_ || nextWork_ < read_; });
            if (failure_ != 0 || nextWork_ >= total_) return;
            workNext(held);
        }
    }

    // The caller never waits for a thread that has not run yet: on a machine whose cores are all
    // busy, a thread woken for the next piece may wait milliseconds for a core, once for every
    // piece. The piece to deliver next that no other thread has taken yet, the caller reads or
    // works on itself, so that the run goes at least at the pace of the caller's thread alone and
    // the others add what they get of the processors.
    void deliverAll() {
        for (size_t sequence = 0; sequence < total_; ++sequence) {
            Slot& slot = slotOf(sequence);
            {
                std::unique_lock<std::mutex> held(lock_);
                for (;;) {
                    if (failure_ != 0) return;
                    if (sequence < read_ && slot.state == State::Done) break;
                    if (nextWork_ == sequence && sequence < read_) {
                        workNext(held);
                    } else if (read_ == sequence && mayRead()) {
                        readNext(held);
                    } else {
                        changed_.wait(held);
                    }
                }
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
    bool reading_ = false;  // a thread is reading the piece read_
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
    int64_t bytes = 0;
    int64_t longest = 0;
    for (const Span& span : spans) {
        total += piecesOf(span.length);
        bytes += std::max<int64_t>(0, span.length);
        longest = std::max(longest, span.length);
    }
    if (total > 1 && bytes >= kThreadsFrom) {
        const auto threads = static_cast<unsigned>(
            std::clamp<size_t>(std::min<size_t>(workers, total), 1, kMaxWorkers));
        return ThreadedRun(fd, spans, total, threads, readFailure, work, deliver).go();
    }
    // Read, worked on and delivered on this thread, a piece at a time in one buffer.
    Cursor cursor(fd, spans);
    if (cursor.done()) return 0;
    const auto pieceRoom = static_cast<size_t>(std::min<int64_t>(longest, kPiece));
    std::vector<unsigned char> buffer(kBlock + pieceRoom);
    // The steps may leave plain text in the buffer, and may throw.
    struct Wiped {
        std::vector<unsigned char>& bytes;
        ~Wiped() { wipeMemory(bytes.data(), bytes.size()); }
    } wiped{buffer};
    int rc = 0;
    while (rc == 0 && !cursor.done()) {
        Piece piece;
        rc = cursor.readInto(buffer.data(), &piece) ? work(piece) : readFailure;
        if (rc == 0) rc = deliver(piece);
    }
    return rc;
}

}  // namespace kv
