// Reading stored parts of a container file piece by piece: the reads run ahead on a thread of
// their own (delivering alongside, the workers read too), each piece is handed to `work` on worker
// threads (in any order, several at once) and to `deliver` on the caller's thread in file order,
// after its work or alongside it (when neither changes the piece), so the slowest of the three
// sets the pace and the others keep the remaining cores busy. Nothing is written anywhere.
//
// A part's pieces are kPiece bytes from its start, the last one shorter. Delivered after its
// work, each piece but a part's first carries in front of its bytes the kBlock bytes that end the
// piece before it, copied from that piece's read, never read again (a CBC piece deciphers from
// them, and they are known to be the bytes the piece before saw). Memory: kRingPieces pieces at
// most (kAlongsideRingPieces delivering alongside), whatever the part's size and the number of
// cores, wiped before it is freed (`work` may leave plain text in it).
//
// Spans of fewer than kThreadsFrom bytes in all run on the caller's thread alone, one piece after
// the other in one buffer: no thread is started for the small parts of a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv {

class SegmentReader {
  public:
    static constexpr size_t kPiece = size_t{1} << 20;
    static constexpr size_t kBlock = 16;
    // Most worker threads one run uses. The work on a piece (a fingerprint, or a fingerprint and
    // AES deciphering) takes a fraction of what the delivery in order takes (the container's
    // SHA-256, inflating or writing): past a few workers the deliveries set the pace and more
    // workers only cost memory and thread starts.
    static constexpr unsigned kMaxWorkers = 4;
    // Pieces read but not yet delivered, at most: the run's memory, the same on any number of
    // cores. Two more than the workers, so that the reader and the delivery never wait for a
    // free piece while every worker has one.
    static constexpr size_t kRingPieces = kMaxWorkers + 2;
    // Delivering alongside the work (the container's SHA-256, which must end before the key is
    // released, on fingerprinted pieces), the hash should find each piece still in the
    // processor's cache from its reading: with 16 pieces read ahead, 256 MiB took the hashing
    // thread 0.44-0.47 s in SHA-256 against 0.19-0.22 s with one reader a piece or two ahead,
    // and with 4 it takes 0.21-0.22 s while the readers are several.
    static constexpr size_t kAlongsideRingPieces = 4;
    // From this many bytes in all on, a run uses threads. Below it, starting, waking and joining
    // them costs more than they save, most of all on a machine whose cores are all busy, where
    // each of them waits for a core. Measured on an 8-core virtual machine under a load of 29 to
    // 35 (other builds), pinned to 4 and to 2 cores, the median of 12 alternating runs of open plus
    // extract of one stored part (the writes behind on a thread follow the same size): threads
    // lost up to 24 MiB (4 MiB: extracting took 19 ms alone, 134 ms with threads; 16 MiB: 49
    // against 185 ms), came about even at 32 MiB (open 253 against 216 ms, extract 115 against
    // 207 ms on 4 cores; 221 against 226 and 124 against 107 ms on 2) and won from 48 MiB on (open
    // 434 against 332 ms, extract 213 against 162 ms).
    static constexpr int64_t kThreadsFrom = int64_t{32} << 20;

    // One part's bytes in the file; its pieces are numbered on from `firstPiece`.
    struct Span {
        int64_t offset = 0;
        int64_t length = 0;
        size_t firstPiece = 0;
    };

    struct Piece {
        size_t number = 0;              // the span's firstPiece plus the piece's place in its part
        unsigned char* data = nullptr;  // the piece's bytes; `before` precedes them
        size_t size = 0;
        // The kBlock bytes in front, or null (a part's first piece, or delivered alongside)
        const unsigned char* before = nullptr;
        bool last = false;  // the last piece of its part
        size_t kept = 0;    // the bytes `deliver` gets; `work` may shrink it (it starts as size)
    };

    // 0 or the code the step that failed gave.
    using Step = std::function<int(Piece&)>;

    // Whether a piece is delivered once its work is done (the work changes it: deciphering), or
    // alongside its work, on another thread at the same time (both only read the piece: a hash
    // in order and fingerprints); either way its slot is reused only when both are done.
    enum class Order { DeliverAfterWork, DeliverAlongside };

    // The number of pieces of a part of `length` bytes.
    static size_t piecesOf(int64_t length);

    // Reads the spans of `fd` in order (by position: the descriptor's own position is not used),
    // runs `work` and `deliver` on every piece in `order`, on up to `workers` threads for `work`
    // (at least 1; limited to kMaxWorkers and to the pieces there are; none below kThreadsFrom
    // bytes, where the caller's thread does it all). Stops at the first failure and returns its
    // code, after every thread has ended: `readFailure` when the file ended before a span did or
    // could not be read, 68 when the system refused the reading thread or every worker (fewer
    // workers than asked for do the work when it refuses some), else what `work` or `deliver`
    // returned.
    static int run(int fd, const std::vector<Span>& spans, unsigned workers, int readFailure,
                   const Step& work, const Step& deliver, Order order = Order::DeliverAfterWork);

#ifdef KV_TEST_HOOKS
    // Test builds: points where a test holds or watches the threads of a run. `beforeRead` is
    // called, without the run's lock, on the thread that is about to read piece `number`;
    // `callerWaits` under the run's lock on the caller's thread when it has nothing to do but wait
    // for the `sequence`th piece to deliver (counted from 0 over all spans): it must not call
    // back into the run. Set while no run goes on; empty functions are not called.
    struct TestHooks {
        std::function<void(size_t number)> beforeRead;
        std::function<void(size_t sequence)> callerWaits;
    };
    static void setTestHooks(TestHooks hooks);
#endif
};

}  // namespace kv
