// Reading parts again piece by piece: every byte of every span arrives once, in file order, cut
// at the piece size from each part's start, numbered on from the span's first piece, with the
// block before it in front; the work of several threads shows in what is delivered, and runs of
// fewer bytes than make threads pay run on the caller's thread alone; and a file
// that ends early, a failing step or a failing delivery stops the run with its code, and threads
// the system refuses give 68 or every byte all the same; what the steps leave in the buffers is
// wiped also when one throws.
#include "container/segment_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "container/open_fixture.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"
#include "support/refused_threads.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using Piece = SegmentReader::Piece;
using Span = SegmentReader::Span;
constexpr size_t kPiece = SegmentReader::kPiece;
constexpr size_t kBlock = SegmentReader::kBlock;

class SegmentReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bytes_ = kvtest::randomBytes(static_cast<size_t>(SegmentReader::kThreadsFrom) + 4096, 17);
        path_ = dir_.file("container");
        kvtest::writeFile(path_, bytes_);
        fd_ = rt::openForReading(path_);
        ASSERT_TRUE(fd_.valid());
    }

    // What the run delivered: the pieces' bytes of each span joined, and the pieces seen.
    struct Seen {
        std::vector<std::string> spans;
        std::vector<size_t> numbers;
        std::set<std::thread::id> workers;
        int rc = -1;
    };

    Seen runOver(const std::vector<Span>& spans, unsigned workers,
                 SegmentReader::Order order = SegmentReader::Order::DeliverAfterWork) {
        const bool alongside = order == SegmentReader::Order::DeliverAlongside;
        Seen seen;
        std::mutex lock;
        size_t span = 0;
        seen.spans.resize(spans.size());
        const SegmentReader::Step work = [&](Piece&) {
            std::lock_guard<std::mutex> held(lock);
            seen.workers.insert(std::this_thread::get_id());
            return 0;
        };
        const SegmentReader::Step deliver = [&](Piece& piece) {
            while (span < spans.size() &&
                   (spans[span].length == 0 ||
                    piece.number >=
                        spans[span].firstPiece + SegmentReader::piecesOf(spans[span].length)))
                ++span;
            EXPECT_LT(span, spans.size());
            if (span >= spans.size()) return 1;
            const Span& s = spans[span];
            const size_t index = piece.number - s.firstPiece;
            const int64_t at = s.offset + static_cast<int64_t>(index * kPiece);
            EXPECT_EQ(piece.size, std::min<size_t>(kPiece, s.length - index * kPiece));
            EXPECT_EQ(piece.last, index + 1 == SegmentReader::piecesOf(s.length));
            // The block in front of a piece is the end of the piece before it in the file; pieces
            // delivered alongside their work carry none.
            if (index > 0 && !alongside) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece.before), kBlock),
                          bytes_.substr(static_cast<size_t>(at) - kBlock, kBlock));
            } else {
                EXPECT_EQ(piece.before, nullptr);
            }
            seen.spans[span].append(reinterpret_cast<const char*>(piece.data), piece.kept);
            seen.numbers.push_back(piece.number);
            return 0;
        };
        seen.rc = SegmentReader::run(fd_.get(), spans, workers, 42, work, deliver, order);
        return seen;
    }

    kvtest::TempDir dir_;
    std::string bytes_;
    std::string path_;
    rt::UniqueFd fd_;
};

TEST_F(SegmentReaderTest, EveryByteOnceInOrderWithTheBlockBeforeIt) {
    // Parts that follow each other as in a container: empty, shorter than a block, a block, up
    // to a piece, just over one, and over several with an odd end; then the same with a part
    // after them that takes the run to the size where threads start.
    std::vector<int64_t> lengths = {0,
                                    7,
                                    16,
                                    static_cast<int64_t>(kPiece) - 1,
                                    static_cast<int64_t>(kPiece) + 1,
                                    0,
                                    static_cast<int64_t>(kPiece) + 4096 - 23 - 16};
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        std::vector<Span> spans;
        int64_t at = 0;
        size_t pieces = 5;  // numbering starts where the caller says
        if (threaded) lengths.push_back(SegmentReader::kThreadsFrom - 3 * kPiece);
        for (const int64_t length : lengths) {
            spans.push_back({at, length, pieces});
            at += length;
            pieces += SegmentReader::piecesOf(length);
        }
        ASSERT_LE(at, static_cast<int64_t>(bytes_.size()));
        ASSERT_EQ(at >= SegmentReader::kThreadsFrom, threaded);
        for (const auto order :
             {SegmentReader::Order::DeliverAfterWork, SegmentReader::Order::DeliverAlongside})
            for (const unsigned workers : {1u, 4u, 100u}) {
                SCOPED_TRACE(workers);
                SCOPED_TRACE(order == SegmentReader::Order::DeliverAlongside ? "alongside"
                                                                             : "after");
                const Seen seen = runOver(spans, workers, order);
                EXPECT_EQ(seen.rc, 0);
                for (size_t i = 0; i < spans.size(); ++i)
                    EXPECT_TRUE(seen.spans[i] ==
                                bytes_.substr(static_cast<size_t>(spans[i].offset),
                                              static_cast<size_t>(spans[i].length)))
                        << "span " << i;
                std::vector<size_t> expected;
                for (size_t n = 5; n < pieces; ++n) expected.push_back(n);
                EXPECT_EQ(seen.numbers, expected);
                if (threaded) {
                    // The caller works on a piece that no worker has taken when it needs it.
                    EXPECT_LE(seen.workers.size() - seen.workers.count(std::this_thread::get_id()),
                              std::min<size_t>(workers, SegmentReader::kMaxWorkers));
                } else {
                    EXPECT_EQ(seen.workers, std::set<std::thread::id>{std::this_thread::get_id()});
                }
            }
    }
}

TEST_F(SegmentReaderTest, APartOfOnePieceRunsOnTheCallersThread) {
    const Span span{100, static_cast<int64_t>(kPiece), 0};
    std::thread::id worker;
    std::string got;
    const int rc = SegmentReader::run(
        fd_.get(), {span}, 8, 42,
        [&](Piece& piece) {
            worker = std::this_thread::get_id();
            piece.kept = piece.size - 3;  // what the step leaves is what is delivered
            return 0;
        },
        [&](Piece& piece) {
            got.assign(reinterpret_cast<const char*>(piece.data), piece.kept);
            return 0;
        });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(worker, std::this_thread::get_id());
    EXPECT_TRUE(got == bytes_.substr(100, kPiece - 3));
}

// Delivered alongside, a piece goes to the caller as soon as it is read: the work on the first
// piece can wait for later deliveries (after the work, it could not), every piece is worked on
// all the same, and the run ends only when the last work has. The caller whose next piece is
// being read waits for it, even with the ring full and a piece left to work on: working then would
// hold that delivery up for a whole piece of work. The test holds the work on piece 0 (so no slot
// frees) and the reading of the piece that fills the ring until the caller, having delivered
// the pieces before it, has had to choose; then it lets both go.
TEST_F(SegmentReaderTest, DeliveryAlongsideDoesNotWaitForTheWork) {
    const Span whole{0, static_cast<int64_t>(bytes_.size()), 0};
    const size_t pieces = SegmentReader::piecesOf(whole.length);
    const size_t heldRead = SegmentReader::kAlongsideRingPieces - 1;
    ASSERT_GE(heldRead, 2u) << "a piece read before it must be left to work on";
    const std::thread::id caller = std::this_thread::get_id();
    constexpr auto kPatience = std::chrono::seconds(60);  // only a fault waits this long
    std::mutex lock;
    std::condition_variable changed;
    enum class Choice { None, Waited, Worked } choice = Choice::None;
    size_t workedByCaller = SIZE_MAX;
    bool readingHeld = false, readByCaller = false, timedOut = false;
    size_t delivered = 0, deliveredBeforeFirstWorkEnded = 0;
    std::set<size_t> worked;
    auto await = [&](std::unique_lock<std::mutex>& held, auto condition) {
        if (!changed.wait_for(held, kPatience, condition)) timedOut = true;
    };
    SegmentReader::setTestHooks({
        [&](size_t number) {
            if (number != heldRead) return;
            std::unique_lock<std::mutex> held(lock);
            readingHeld = true;
            readByCaller = std::this_thread::get_id() == caller;
            changed.notify_all();
            await(held, [&] { return choice != Choice::None; });
        },
        [&](size_t sequence) {
            std::lock_guard<std::mutex> held(lock);
            if (sequence == heldRead && choice == Choice::None) choice = Choice::Waited;
            changed.notify_all();
        },
    });
    const int rc = SegmentReader::run(
        fd_.get(), {whole}, 1, 42,
        [&](Piece& piece) {
            std::unique_lock<std::mutex> held(lock);
            if (std::this_thread::get_id() == caller && choice == Choice::None) {
                choice = Choice::Worked;
                workedByCaller = piece.number;
                changed.notify_all();
            }
            if (piece.number == 0) {
                await(held, [&] { return choice != Choice::None; });
                deliveredBeforeFirstWorkEnded = delivered;
            }
            worked.insert(piece.number);
            return 0;
        },
        [&](Piece& piece) {
            EXPECT_EQ(piece.before, nullptr);
            std::unique_lock<std::mutex> held(lock);
            EXPECT_EQ(piece.number, delivered);
            ++delivered;
            changed.notify_all();
            // The piece that fills the ring is being read when the caller comes to it.
            if (piece.number + 1 == heldRead) await(held, [&] { return readingHeld; });
            return 0;
        },
        SegmentReader::Order::DeliverAlongside);
    SegmentReader::setTestHooks({});
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(timedOut);
    EXPECT_FALSE(readByCaller);
    EXPECT_TRUE(choice == Choice::Waited) << "the caller worked on piece " << workedByCaller
                                          << " while piece " << heldRead << " was being read";
    EXPECT_GE(deliveredBeforeFirstWorkEnded, heldRead);
    EXPECT_EQ(delivered, pieces);
    EXPECT_EQ(worked.size(), pieces);
}

// Below the size where threads pay, nothing is started: one piece, many small parts, and parts
// of several pieces up to a byte under the threshold are worked on and delivered by the caller.
TEST_F(SegmentReaderTest, RunsBelowTheThresholdStartNoThread) {
    std::vector<Span> smallParts;
    for (size_t i = 0; i < 100; ++i)
        smallParts.push_back({static_cast<int64_t>(i * 4096), 4096, i});
    const struct {
        const char* what;
        std::vector<Span> spans;
    } cases[] = {
        {"one piece", {{100, static_cast<int64_t>(kPiece), 0}}},
        {"a hundred parts of 4 KiB", smallParts},
        {"a byte under the threshold", {{0, SegmentReader::kThreadsFrom - 1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = rt::threadsStarted();
        const Seen seen = runOver(c.spans, 8);
        EXPECT_EQ(seen.rc, 0);
        EXPECT_EQ(rt::threadsStarted(), before);
        EXPECT_EQ(seen.workers, std::set<std::thread::id>{std::this_thread::get_id()});
        for (size_t i = 0; i < c.spans.size(); ++i)
            EXPECT_TRUE(seen.spans[i] == bytes_.substr(static_cast<size_t>(c.spans[i].offset),
                                                       static_cast<size_t>(c.spans[i].length)));
    }
    const size_t before = rt::threadsStarted();
    EXPECT_EQ(runOver({{0, SegmentReader::kThreadsFrom, 0}}, 8).rc, 0);
    EXPECT_GT(rt::threadsStarted(), before);
}

TEST_F(SegmentReaderTest, FailuresStopTheRunWithTheirCode) {
    const int64_t size = static_cast<int64_t>(bytes_.size());
    struct Case {
        const char* what;
        Span span;
        size_t failingPiece;  // of work (code 7) or delivery (code 8); SIZE_MAX: none
        bool inDelivery;
        int code;
    };
    const Case cases[] = {
        {"the file ends inside the span", {0, size + 1, 0}, SIZE_MAX, false, 42},
        {"the file ends inside one piece", {size - 10, 11, 0}, SIZE_MAX, false, 42},
        {"a step fails on a middle piece", {0, size, 0}, 1, false, 7},
        {"a step fails on the only piece", {0, 100, 0}, 0, false, 7},
        {"a delivery fails", {0, size, 0}, 2, true, 8},
        {"a step fails inside a run on the caller's thread",
         {0, 3 * static_cast<int64_t>(kPiece), 0},
         1,
         false,
         7},
        {"a delivery fails inside a run on the caller's thread",
         {0, 2 * static_cast<int64_t>(kPiece) + 5, 0},
         1,
         true,
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<size_t> delivered{0};
        const int rc = SegmentReader::run(
            fd_.get(), {c.span}, 3, 42,
            [&](Piece& piece) { return !c.inDelivery && piece.number == c.failingPiece ? 7 : 0; },
            [&](Piece& piece) {
                if (c.inDelivery && piece.number == c.failingPiece) return 8;
                ++delivered;
                return 0;
            });
        EXPECT_EQ(rc, c.code);
        if (c.failingPiece != SIZE_MAX) {
            EXPECT_LE(delivered.load(), c.failingPiece);
        }
    }
}

// The reading thread comes first; without it, or without any worker, the run gives 68 after
// joining what it started, and with fewer workers than asked for every byte still arrives.
TEST_F(SegmentReaderTest, ThreadsTheSystemRefusesGive68OrEveryByte) {
    const Span whole{0, static_cast<int64_t>(bytes_.size()), 0};
    for (int allowed = 0; allowed <= 3; ++allowed) {
        SCOPED_TRACE(allowed);
        Seen seen;
        int refusedStarts = 0;
        {
            kvtest::RefusedThreads refused(allowed);
            seen = runOver({whole}, 4);
            refusedStarts = refused.refused();
        }
        EXPECT_GT(refusedStarts, 0);
        if (allowed < 2) {
            EXPECT_EQ(seen.rc, 68);
            EXPECT_TRUE(seen.numbers.empty());
            continue;
        }
        EXPECT_EQ(seen.rc, 0);
        EXPECT_TRUE(seen.spans[0] == bytes_);
        EXPECT_LE(seen.workers.size() - seen.workers.count(std::this_thread::get_id()),
                  static_cast<size_t>(allowed - 1));
    }
}

// The wipes seen while a test watches: where, how many bytes, and whether only zeros were left.
struct SeenWipe {
    const char* at;
    size_t size;
    bool zeros;
};
std::mutex seenLock;
std::vector<SeenWipe> seenWipes;

void observeWipe(std::string_view bytes) {
    const std::lock_guard<std::mutex> held(seenLock);
    seenWipes.push_back(
        {bytes.data(), bytes.size(), bytes.find_first_not_of('\0') == std::string_view::npos});
}

// A step that throws ends the run on either road, and the plain text the steps wrote into every
// piece, the one that threw included, was wiped before its buffer went back: on the caller's
// thread alone the exception goes on to the caller, on threads the run ends with 99.
TEST_F(SegmentReaderTest, AStepThatThrowsLeavesNoPlainTextBehind) {
    const struct {
        const char* what;
        Span span;
        bool threaded;
    } roads[] = {
        {"on the caller's thread", {0, 3 * static_cast<int64_t>(kPiece), 0}, false},
        {"on threads", {0, static_cast<int64_t>(bytes_.size()), 0}, true},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        std::mutex lock;
        std::vector<std::string_view> plain;  // what the steps deciphered, where it lay
        const SegmentReader::Step work = [&](Piece& piece) {
            std::memset(piece.data, 'P', piece.size);
            {
                const std::lock_guard<std::mutex> held(lock);
                plain.emplace_back(reinterpret_cast<const char*>(piece.data), piece.size);
            }
            if (piece.number == 1) throw std::runtime_error("the step failed");
            return 0;
        };
        seenWipes.clear();
        setWipeObserverForTesting(&observeWipe);
        int rc = -1;
        bool thrown = false;
        try {
            rc = SegmentReader::run(fd_.get(), {road.span}, 4, 42, work, [](Piece&) { return 0; });
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        setWipeObserverForTesting(nullptr);
        EXPECT_EQ(thrown, !road.threaded);
        if (road.threaded) {
            EXPECT_EQ(rc, kSdkInternalError);
        }
        EXPECT_GE(plain.size(), 2u);
        for (const std::string_view piece : plain) {
            const bool wiped =
                std::any_of(seenWipes.begin(), seenWipes.end(), [&](const SeenWipe& w) {
                    return w.zeros && w.at <= piece.data() &&
                           piece.data() + piece.size() <= w.at + w.size;
                });
            EXPECT_TRUE(wiped) << "a piece of " << piece.size() << " bytes was not wiped";
        }
    }
}

}  // namespace
}  // namespace kv
