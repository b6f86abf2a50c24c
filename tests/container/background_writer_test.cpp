// The writer thread behind the private copy: bytes land in order in the file each was meant for,
// buffers go round the pool, and a failed write is neither lost nor followed by later writes.
#include "container/background_writer.h"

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

}  // namespace
}  // namespace kv
