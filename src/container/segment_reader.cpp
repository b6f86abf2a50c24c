#include "container/segment_reader.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "platform/file.h"
#include "platform/never_destroyed.h"
#include "platform/threads.h"

namespace kv {
namespace {

#ifdef KV_TEST_HOOKS
rt::NeverDestroyed<SegmentReader::TestHooks> gTestHooks;
#endif

using Piece = SegmentReader::Piece;
using Span = SegmentReader::Span;
constexpr size_t kBlock = SegmentReader::kBlock;
constexpr size_t kPiece = SegmentReader::kPiece;

// Walks the spans piece by piece: claim() hands out where the next piece lies, fill() reads it
// into a buffer of kBlock + kPiece bytes. Filled in the order claimed, one at a time, the end of
// one piece is carried in front of the next; pieces read side by side carry nothing.
class Cursor {
  public:
    // Where a claimed piece lies in the file.
    struct Claim {
        int64_t offset = 0;
        bool first = false;  // the first piece of its part
    };

    Cursor(int fd, const std::vector<Span>& spans) : fd_(fd), spans_(spans) { skipEmpty(); }

    bool done() const { return span_ >= spans_.size(); }

    // Takes the next piece: its number, size and place in `piece` and `claim`.
    void claim(Piece* piece, Claim* claim) {
        const Span& span = spans_[span_];
        const int64_t at = static_cast<int64_t>(index_ * kPiece);
        const auto size = static_cast<size_t>(std::min<int64_t>(kPiece, span.length - at));
        piece->number = span.firstPiece + index_;
        piece->size = size;
        piece->kept = size;
        piece->last = at + static_cast<int64_t>(size) == span.length;
        claim->offset = span.offset + at;
        claim->first = index_ == 0;
        if (piece->last) {
            ++span_;
            index_ = 0;
            skipEmpty();
        } else {
            ++index_;
        }
    }

    // Reads the piece claimed into `buffer`, with the end of the piece filled before it in front
    // when `carry`; false when the file ended early or cannot be read.
    bool fill(unsigned char* buffer, Piece* piece, const Claim& claim, bool carry) {
        unsigned char* data = buffer + kBlock;
        if (rt::readFullAt(fd_, data, piece->size, claim.offset) != piece->size) return false;
        piece->data = data;
        piece->before = nullptr;
        if (!carry) return true;
        if (!claim.first) {
            std::memcpy(buffer, carry_, kBlock);
            piece->before = buffer;
        }
        if (piece->size >= kBlock) std::memcpy(carry_, data + piece->size - kBlock, kBlock);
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
// their reading, the caller delivers them in that order, and a slot is free for the reader again
// once its piece was both worked on and delivered. The caller reads or works on the piece it needs
// next when no other thread has taken it yet. Delivering alongside, the workers read too when
// nothing is left to work on: one thread copies from the page cache at about the pace of SHA-256,
// and the reads, not the hash, would set the pace.
class ThreadedRun {
  public:
    ThreadedRun(int fd, const std::vector<Span>& spans, size_t total, unsigned workers,
                int readFailure, const SegmentReader::Step& work,
                const SegmentReader::Step& deliver, SegmentReader::Order order)
        : cursor_(fd, spans),
          total_(total),
          workers_(workers),
          readFailure_(readFailure),
          work_(work),
          deliver_(deliver),
          alongside_(order == SegmentReader::Order::DeliverAlongside),
          slots_(std::min(total, alongside_ ? SegmentReader::kAlongsideRingPieces
                                            : SegmentReader::kRingPieces)) {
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
    // A slot holds the piece of its sequence number from its reading until the piece was both
    // worked on and delivered; the flags are those of the piece it holds.
    struct Slot {
        std::unique_ptr<unsigned char[]> buffer;
        Piece piece;
        Cursor::Claim claim;
        bool filled = false;
        bool worked = false;
        bool delivered = false;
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

    // Frees, in order, the slots whose pieces were worked on and delivered; under the lock.
    void freeFinished() {
        while (freed_ < read_) {
            Slot& slot = slotOf(freed_);
            if (!slot.worked || !slot.delivered) break;
            slot.filled = slot.worked = slot.delivered = false;
            ++freed_;
        }
        changed_.notify_all();
    }

    // Reads the next piece into its slot; `held` holds the lock, and is held again on return.
    // Delivering after the work, one thread reads at a time (the end of one piece is carried to
    // the next); alongside, several may, and the pieces count as read once all before them are.
    void readNext(std::unique_lock<std::mutex>& held) {
        const size_t sequence = claimed_++;
        Slot& slot = slotOf(sequence);
        cursor_.claim(&slot.piece, &slot.claim);
        held.unlock();
#ifdef KV_TEST_HOOKS
        if (gTestHooks->beforeRead) gTestHooks->beforeRead(slot.piece.number);
#endif
        const bool done = cursor_.fill(slot.buffer.get(), &slot.piece, slot.claim, !alongside_);
        held.lock();
        if (!done) {
            if (failure_ == 0) failure_ = readFailure_;
        } else {
            slot.filled = true;
            while (read_ < claimed_ && slotOf(read_).filled) ++read_;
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
        slot.worked = true;
        freeFinished();
    }

    bool ringFull() const {
        return claimed_ >= freed_ + slots_.size();
    }

    bool mayRead() const {
        return claimed_ < total_ && !ringFull() && (alongside_ || claimed_ == read_);
    }

    void readAll() {
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            changed_.wait(held, [&] { return failure_ != 0 || claimed_ >= total_ || mayRead(); });
            if (failure_ != 0 || claimed_ >= total_) return;
            readNext(held);
        }
    }

    void workAll() {
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            changed_.wait(held, [&] {
                return failure_ != 0 || nextWork_ >= total_ || nextWork_ < read_ ||
                       (alongside_ && mayRead());
            });
            if (failure_ != 0 || nextWork_ >= total_) return;
            if (nextWork_ < read_)
                workNext(held);
            else
                readNext(held);
        }
    }

    // Whether piece `sequence` may be delivered now.
    bool deliverable(size_t sequence) {
        return sequence < read_ && (alongside_ || slotOf(sequence).worked);
    }

    // Does what moves the run on while the caller cannot go on: reads the piece it needs, or
    // works on the one it needs (or, delivering alongside, on any that no worker took when the
    // piece it needs cannot be read before a slot is free: that frees slots for the reading),
    // else waits. A piece already being read comes without the caller's help, and working
    // meanwhile would hold its delivery up for a whole piece of work. Under the lock.
    void helpOrWait(std::unique_lock<std::mutex>& held, size_t sequence) {
        if (nextWork_ == sequence && sequence < read_)
            workNext(held);
        else if (claimed_ == sequence && mayRead())
            readNext(held);
        else if (alongside_ && nextWork_ < read_ &&
                 (sequence >= total_ || (sequence >= claimed_ && ringFull())))
            workNext(held);
        else
            waitForChange(held, sequence);
    }

    void waitForChange(std::unique_lock<std::mutex>& held, [[maybe_unused]] size_t sequence) {
#ifdef KV_TEST_HOOKS
        if (gTestHooks->callerWaits) gTestHooks->callerWaits(sequence);
#endif
        changed_.wait(held);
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
                    if (deliverable(sequence)) break;
                    helpOrWait(held, sequence);
                }
            }
            const int rc = deliver_(slot.piece);
            std::lock_guard<std::mutex> held(lock_);
            if (rc != 0) {
                if (failure_ == 0) failure_ = rc;
                changed_.notify_all();
                return;
            }
            slot.delivered = true;
            freeFinished();
        }
        // Delivering alongside, the work on the last pieces may still be going on.
        std::unique_lock<std::mutex> held(lock_);
        while (failure_ == 0 && freed_ < total_) helpOrWait(held, total_);
    }

    Cursor cursor_;
    const size_t total_;
    const unsigned workers_;
    const int readFailure_;
    const SegmentReader::Step& work_;
    const SegmentReader::Step& deliver_;
    const bool alongside_;
    std::vector<Slot> slots_;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t claimed_ = 0;   // pieces taken for reading
    size_t read_ = 0;      // pieces read, with all before them
    size_t nextWork_ = 0;  // the next piece for a worker
    size_t freed_ = 0;     // pieces worked on and delivered, whose slots are free again
    int failure_ = 0;
};

}  // namespace

#ifdef KV_TEST_HOOKS
void SegmentReader::setTestHooks(TestHooks hooks) {
    *gTestHooks = std::move(hooks);
}
#endif

size_t SegmentReader::piecesOf(int64_t length) {
    if (length <= 0) return 0;
    return static_cast<size_t>((length - 1) / static_cast<int64_t>(kPiece)) + 1;
}

int SegmentReader::run(int fd, const std::vector<Span>& spans, unsigned workers, int readFailure,
                       const Step& work, const Step& deliver, Order order) {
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
        return ThreadedRun(fd, spans, total, threads, readFailure, work, deliver, order).go();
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
        Cursor::Claim claim;
        cursor.claim(&piece, &claim);
        rc = cursor.fill(buffer.data(), &piece, claim, order == Order::DeliverAfterWork)
                 ? work(piece)
                 : readFailure;
        if (rc == 0) rc = deliver(piece);
    }
    return rc;
}

}  // namespace kv
