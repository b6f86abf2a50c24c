// Reading stored parts of a container file piece by piece: the reads run ahead on a thread of
// their own, each piece is handed to `work` on worker threads (in any order, several at once) and
// then to `deliver` on the caller's thread in file order, so the slowest of the three sets the
// pace and the others keep the remaining cores busy. Nothing is written anywhere.
//
// A part's pieces are kPiece bytes from its start, the last one shorter. Each piece but a part's
// first carries in front of its bytes the kBlock bytes that end the piece before it, copied from
// that piece's read, never read again (a CBC piece deciphers from them, and they are known to be
// the bytes the piece before saw). Memory: a few pieces per worker, whatever the part's size,
// wiped before it is freed (`work` may leave plain text in it).
//
// A part of at most one piece runs on the caller's thread alone: no thread is started for the
// small parts of a message.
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
    // Most worker threads one run uses.
    static constexpr unsigned kMaxWorkers = 8;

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
        const unsigned char* before = nullptr;  // the kBlock bytes in front, or null (first)
        bool last = false;                      // the last piece of its part
        size_t kept = 0;  // the bytes `deliver` gets; `work` may shrink it (it starts as size)
    };

    // 0 or the code the step that failed gave.
    using Step = std::function<int(Piece&)>;

    // The number of pieces of a part of `length` bytes.
    static size_t piecesOf(int64_t length);

    // Reads the spans of `fd` in order (by position: the descriptor's own position is not used),
    // runs `work` and then `deliver` on every piece, on up to `workers` threads for `work` (at
    // least 1; limited to kMaxWorkers and to the pieces there are). Stops at the first failure
    // and returns its code, after every thread has ended: `readFailure` when the file ended
    // before a span did or could not be read, 68 when the system refused the reading thread or
    // every worker (fewer workers than asked for do the work when it refuses some), else what
    // `work` or `deliver` returned.
    static int run(int fd, const std::vector<Span>& spans, unsigned workers, int readFailure,
                   const Step& work, const Step& deliver);
};

}  // namespace kv
