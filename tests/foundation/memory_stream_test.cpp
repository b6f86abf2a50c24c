/*
 * Checks the position arithmetic of a stream over a fixed memory block: reads and writes move the
 * cursor and are cut at the block's end, while seeks are clamped to the bytes of the block. The
 * fixture gives its tests a fresh ten-byte block with the cursor at the start. Within a test the
 * calls are tied together by that cursor, so an expectation depends on where the calls before it
 * left off. The last test does without the fixture and covers null streams and streams that hold
 * nothing.
 */
#include "foundation/memory_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A stream over a heap block of exactly 10 bytes "0123456789", so that AddressSanitizer reports
// any copy past its end.
class MemoryStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 10; ++i) block_[i] = static_cast<unsigned char>('0' + i);
        stream_ = {block_.get(), 10, block_.get()};
    }
    std::string contents() const { return std::string(block_.get(), block_.get() + 10); }

    std::unique_ptr<unsigned char[]> block_ = std::make_unique<unsigned char[]>(10);
    kv::MemoryStream stream_;
};

TEST_F(MemoryStreamTest, ReadIsCutAtTheEndOfTheBlock) {
    EXPECT_EQ(kv::memStreamSeek(&stream_, 4), 0);
    std::string out(20, '.');
    // From position 4 only 10 - 4 = 6 bytes remain, so the request for 20 is cut; the '.' behind
    // them shows that the seventh byte of out was not touched.
    EXPECT_EQ(kv::memStreamRead(&stream_, out.data(), 20), 6);
    EXPECT_EQ(out.substr(0, 7), "456789.");
    EXPECT_EQ(kv::memStreamTell(&stream_), 10);
    EXPECT_EQ(kv::memStreamRead(&stream_, out.data(), 20), 0);
    // A read may leave the cursor at 10, one past the last byte, and there a write transfers
    // nothing either.
    EXPECT_EQ(kv::memStreamWrite(&stream_, "x", 1), 0);
    EXPECT_EQ(kv::memStreamTell(&stream_), 10);
}

TEST_F(MemoryStreamTest, SequentialReadsAdvanceTheCursor) {
    std::string out(4, '.');
    EXPECT_EQ(kv::memStreamRead(&stream_, out.data(), 3), 3);
    EXPECT_EQ(kv::memStreamRead(&stream_, out.data() + 3, 1), 1);
    EXPECT_EQ(out, "0123");
    EXPECT_EQ(kv::memStreamTell(&stream_), 4);
    EXPECT_EQ(kv::memStreamRead(&stream_, out.data(), 0), 0);
    EXPECT_EQ(kv::memStreamTell(&stream_), 4);
}

TEST_F(MemoryStreamTest, SeekPastTheEndStopsOnTheLastByte) {
    // A seek stops at size - 1 = 9, so even offset 10, which a read can reach, is clamped and one
    // byte stays readable.
    for (int64_t offset : {int64_t{10}, int64_t{11}, int64_t{1000}, INT64_MAX}) {
        kv::memStreamSeek(&stream_, 0);
        EXPECT_EQ(kv::memStreamSeek(&stream_, offset), 0);
        EXPECT_EQ(kv::memStreamTell(&stream_), 9) << offset;
        char out[5] = {};
        EXPECT_EQ(kv::memStreamRead(&stream_, out, 5), 1) << offset;
        EXPECT_EQ(out[0], '9');
    }
}

TEST_F(MemoryStreamTest, SizeIsConstantAndTellFollowsSeeks) {
    for (int64_t offset : {int64_t{0}, int64_t{3}, int64_t{9}}) {
        kv::memStreamSeek(&stream_, offset);
        EXPECT_EQ(kv::memStreamTell(&stream_), offset);
        EXPECT_EQ(kv::memStreamSize(&stream_), 10);
    }
}

TEST_F(MemoryStreamTest, WriteIsCutAtTheEndAndNeverGrowsTheBlock) {
    kv::memStreamSeek(&stream_, 8);
    EXPECT_EQ(kv::memStreamWrite(&stream_, "abc", 3), 2);
    EXPECT_EQ(contents(), "01234567ab");
    EXPECT_EQ(kv::memStreamTell(&stream_), 10);
    EXPECT_EQ(kv::memStreamSize(&stream_), 10);

    kv::memStreamSeek(&stream_, 2);
    EXPECT_EQ(kv::memStreamWrite(&stream_, "XY", 2), 2);
    EXPECT_EQ(contents(), "01XY4567ab");
    EXPECT_EQ(kv::memStreamTell(&stream_), 4);
}

TEST_F(MemoryStreamTest, NegativeValuesKeepTheCursorInsideAndCopyNothing) {
    kv::memStreamSeek(&stream_, 5);
    // Offsets count from the start of the block: from position 5 a relative seek by -3 would give
    // 2, but the result is clamped to 0.
    EXPECT_EQ(kv::memStreamSeek(&stream_, -3), 0);
    EXPECT_EQ(kv::memStreamTell(&stream_), 0);
    char out[4] = {'.', '.', '.', '.'};
    EXPECT_EQ(kv::memStreamRead(&stream_, out, -1), 0);
    EXPECT_EQ(kv::memStreamWrite(&stream_, "zz", INT64_MIN), 0);
    EXPECT_EQ(out[0], '.');
    EXPECT_EQ(contents(), "0123456789");
    EXPECT_EQ(kv::memStreamTell(&stream_), 0);
}

TEST_F(MemoryStreamTest, HugeCountsAreCutWithoutOverflow) {
    kv::memStreamSeek(&stream_, 7);
    std::string out(3, '.');
    // Position 7 plus INT64_MAX would overflow, so the count has to be compared with the 3 bytes
    // that remain.
    EXPECT_EQ(kv::memStreamRead(&stream_, out.data(), INT64_MAX), 3);
    EXPECT_EQ(out, "789");
}

TEST(MemoryStream, NullAndEmptyStreamsGiveZeroAndStayUnchanged) {
    char buffer[4] = {'.', '.', '.', '.'};
    EXPECT_EQ(kv::memStreamSeek(nullptr, 3), 0);
    EXPECT_EQ(kv::memStreamRead(nullptr, buffer, 4), 0);
    EXPECT_EQ(kv::memStreamWrite(nullptr, buffer, 4), 0);
    EXPECT_EQ(kv::memStreamSize(nullptr), 0);
    EXPECT_EQ(kv::memStreamTell(nullptr), 0);

    unsigned char byte = 'q';
    // Three ways to be empty: a size of 0, no block despite a size of 5, and a negative size. Two
    // of them point at a real byte, so that a stray write would show in it.
    std::vector<kv::MemoryStream> empties = {
        {&byte, 0, &byte}, {nullptr, 5, nullptr}, {&byte, -4, &byte}};
    for (kv::MemoryStream& stream : empties) {
        kv::MemoryStream before = stream;
        EXPECT_EQ(kv::memStreamSeek(&stream, 2), 0);
        EXPECT_EQ(kv::memStreamRead(&stream, buffer, 4), 0);
        EXPECT_EQ(kv::memStreamWrite(&stream, "abcd", 4), 0);
        EXPECT_EQ(stream.base, before.base);
        EXPECT_EQ(stream.cursor, before.cursor);
        EXPECT_EQ(stream.size, before.size);
    }
    EXPECT_EQ(byte, 'q');
    EXPECT_EQ(buffer[0], '.');
}

}  // namespace
