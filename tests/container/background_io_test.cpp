// The threads around the private copy. The writer: bytes land in order in the file each was
// meant for, buffers go round the pool, and a failed write is neither lost nor followed by later
// writes. The reader: pieces in order and within their segments, a file that ends early, and
// stopping before the end.
#include "container/background_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/unique_fd.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using kvtest::readFile;

rt::UniqueFd createFile(const std::string& path) {
    return rt::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// Hands `text` over in buffers of the writer's size.
void writeText(BackgroundWriter& writer, int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        unsigned char* buffer = writer.take();
        const size_t size = std::min(writer.bufferSize(), text.size() - done);
        std::copy_n(text.data() + done, size, buffer);
        writer.write(fd, buffer, size);
        done += size;
    }
}

TEST(BackgroundWriterTest, BytesArriveInOrderInTheirOwnFilesWhileBuffersGoRound) {
    kvtest::TempDir dir;
    std::string first;
    std::string second;
    for (int i = 0; i < 3000; ++i) {
        first += "first " + std::to_string(i) + "\n";
        second += "second " + std::to_string(i * 7) + "\n";
    }
    {
        // Three buffers of 64 bytes: each is taken again hundreds of times.
        BackgroundWriter writer(64, 3);
        const rt::UniqueFd a = createFile(dir.file("a"));
        const rt::UniqueFd b = createFile(dir.file("b"));
        ASSERT_TRUE(a.valid() && b.valid());
        writeText(writer, a.get(), first.substr(0, first.size() / 2));
        writeText(writer, b.get(), second);
        writeText(writer, a.get(), first.substr(first.size() / 2));
        unsigned char* unused = writer.take();
        writer.giveBack(unused);
        EXPECT_TRUE(writer.drain());
        EXPECT_TRUE(writer.drain());  // nothing left: at once
    }
    EXPECT_EQ(readFile(dir.file("a")), first);
    EXPECT_EQ(readFile(dir.file("b")), second);
}

TEST(BackgroundWriterTest, AFailedWriteIsReportedAndStopsTheWritesAfterIt) {
    kvtest::TempDir dir;
    const std::string text(10000, 'x');
    BackgroundWriter writer(1000, 2);
    const rt::UniqueFd full = createFile(dir.file("full"));
    ASSERT_TRUE(full.valid());
    {
        kvtest::FileSizeLimit limit(2500);
        writeText(writer, full.get(), text);
        EXPECT_FALSE(writer.drain());
    }
    // The failure stays, and what comes after it is dropped, not written.
    const rt::UniqueFd later = createFile(dir.file("later"));
    writeText(writer, later.get(), "after the failure");
    EXPECT_FALSE(writer.drain());
    EXPECT_EQ(readFile(dir.file("full")).size(), 2500u);
    EXPECT_EQ(readFile(dir.file("later")), "");
}

TEST(BackgroundWriterTest, FilesHandedOverAreClosedAfterTheirWritesEvenAfterAFailure) {
    kvtest::TempDir dir;
    const std::string text(3000, 'c');
    BackgroundWriter writer(512, 2);
    rt::UniqueFd first = createFile(dir.file("first"));
    const int firstNumber = first.get();
    writeText(writer, first.get(), text);
    writer.closeAfter(std::move(first));
    EXPECT_TRUE(writer.drain());
    EXPECT_EQ(::fcntl(firstNumber, F_GETFD), -1);  // closed
    EXPECT_EQ(readFile(dir.file("first")), text);

    rt::UniqueFd second = createFile(dir.file("second"));
    const int secondNumber = second.get();
    {
        kvtest::FileSizeLimit limit(1000);
        writeText(writer, second.get(), text);
        writer.closeAfter(std::move(second));
        EXPECT_FALSE(writer.drain());
    }
    EXPECT_EQ(::fcntl(secondNumber, F_GETFD), -1);
}

TEST(BackgroundWriterTest, DestroyingItWritesWhatWasHandedOver) {
    kvtest::TempDir dir;
    const std::string text(5000, 'y');
    const rt::UniqueFd out = createFile(dir.file("out"));
    {
        BackgroundWriter writer(512, 4);
        writeText(writer, out.get(), text);
    }
    EXPECT_EQ(readFile(dir.file("out")), text);
}

rt::UniqueFd openFile(const std::string& path) {
    return rt::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

TEST(ReadAheadTest, PiecesInOrderNeverAcrossASegment) {
    kvtest::TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 5000; ++i) text += std::to_string(i) + ",";
    kvtest::writeFile(dir.file("in"), text);
    const rt::UniqueFd in = openFile(dir.file("in"));
    ASSERT_TRUE(in.valid());
    BackgroundWriter writer(256, 3);
    const std::vector<int64_t> segments = {1000, 0, 256, 1, 2000};
    ReadAhead reader(in.get(), writer, segments);
    std::string got;
    for (const int64_t segment : segments) {
        std::string part;
        ReadAhead::Piece piece;
        while (static_cast<int64_t>(part.size()) < segment) {
            ASSERT_TRUE(reader.next(&piece));
            part.append(reinterpret_cast<const char*>(piece.data), piece.size);
            writer.giveBack(piece.data);
        }
        EXPECT_EQ(static_cast<int64_t>(part.size()), segment);
        got += part;
    }
    ReadAhead::Piece none;
    EXPECT_FALSE(reader.next(&none));
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(got, text.substr(0, 3257));
}

TEST(ReadAheadTest, AFileThatEndsEarlyFailsAfterWhatItHeld) {
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("in"), std::string(700, 'z'));
    const rt::UniqueFd in = openFile(dir.file("in"));
    BackgroundWriter writer(256, 2);
    ReadAhead reader(in.get(), writer, {500, 500});
    size_t got = 0;
    ReadAhead::Piece piece;
    while (reader.next(&piece)) {
        got += piece.size;
        writer.giveBack(piece.data);
    }
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(got, 500u);  // the second segment's 200 bytes are not a whole piece
}

TEST(ReadAheadTest, StoppingEarlyHandsEveryBufferBack) {
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("in"), std::string(100000, 'q'));
    const rt::UniqueFd in = openFile(dir.file("in"));
    BackgroundWriter writer(1024, 4);
    {
        ReadAhead reader(in.get(), writer, {100000});
        ReadAhead::Piece piece;
        ASSERT_TRUE(reader.next(&piece));
        writer.giveBack(piece.data);
    }  // the reader waits for a buffer, or holds all of them, when it is stopped
    unsigned char* all[4];
    for (unsigned char*& buffer : all) buffer = writer.take();
    for (unsigned char* buffer : all) writer.giveBack(buffer);
}

}  // namespace
}  // namespace kv
