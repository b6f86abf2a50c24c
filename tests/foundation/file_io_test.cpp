/*
 * Loads and saves real files in a temporary folder and compares the bytes, the result codes and
 * the log lines. Loading is tested as raw blocks, as decoded text and as base64, with failures
 * told apart by the line the shared logger writes. Saving is tested for the leading mark, for the
 * mode, and for leaving the old content in place when a write fails. The fixture must point the
 * logger at its own file before a test body runs, since many checks read that file back.
 */
#include "foundation/file_io.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "foundation/logger.h"
#include "platform/process.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

// A huge allocation must come back as null here, as it does without the sanitizer, so the
// out-of-memory path can be tested.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace kv {
namespace {

using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

// Sends the shared logger's lines at every level to a file of the test's own folder.
class FileIoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetLogLevel(5);
        SetLogFilePath(dir.file("test.log"));
    }
    // The logger is shared by the whole process, so its path must not go on naming a file in this
    // fixture's folder.
    void TearDown() override {
        SetLogLevel(0);
        SetLogFilePath("");
    }
    std::string log() const { return readFile(dir.file("test.log")); }
    // Counts directory entries, so that a side file left beside the saved one is noticed.
    size_t filesInData() const {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(data.path())) (void)e, ++n;
        return n;
    }

    // The log has a folder of its own; in the other one it would be counted by filesInData().
    TempDir dir;   // the log
    TempDir data;  // the files under test
};

TEST_F(FileIoTest, LoadBinaryFileHonoursTheLimitAndAddsZeroBytes) {
    const std::string path = data.file("ten");
    writeFile(path, "0123456789");
    // A value no load can report, so a size of 4 or 10 afterwards must have been written by the
    // call.
    int64_t size = -7;
    FileBlock block = LoadBinaryFile(path, &size, 4);
    ASSERT_TRUE(block);
    EXPECT_EQ(size, 4);
    // Compares two bytes past the content: the block holds at least six bytes for a limit of 4,
    // and the extra ones are zero.
    EXPECT_EQ(std::string(block.get(), 6), std::string("0123\0\0", 6));
    // Zero, a negative limit and a limit above the file size all load the whole file, so 100 still
    // gives 10.
    for (const int64_t limit : {0, -5, 100}) {
        size = -7;
        block = LoadBinaryFile(path, &size, limit);
        ASSERT_TRUE(block) << limit;
        EXPECT_EQ(size, 10) << limit;
        EXPECT_EQ(std::string(block.get(), 12), std::string("0123456789\0\0", 12));
    }
}

TEST_F(FileIoTest, LoadBinaryFileFailuresLogTheSizeAndKeepSizeOut) {
    writeFile(data.file("empty"), "");
    // The logged size tells the failures apart: 0 for an empty file, -2 for a folder and -1 for a
    // missing path.
    const struct {
        std::string path;
        const char* size;
    } cases[] = {{data.file("empty"), "0"}, {data.path(), "-2"}, {data.file("missing"), "-1"}};
    for (const auto& c : cases) {
        int64_t size = 55;
        EXPECT_FALSE(LoadBinaryFile(c.path, &size, 0));
        EXPECT_EQ(size, 55);
        EXPECT_NE(log().find(": CRIT: LoadBinaryFile(Utils:850): file size of [" + c.path +
                             "] is [" + c.size + "]\n"),
                  std::string::npos)
            << log();
    }
    writeFile(data.file("x"), "x");
    // The same file with a size pointer would have one byte to load; here the null pointer is what
    // makes the call fail.
    EXPECT_FALSE(LoadBinaryFile(data.file("x"), nullptr, 0));
}

TEST_F(FileIoTest, LoadBinaryFileRefusesAFileShorterThanItsSize) {
    // Attribute files of /sys report a size of a page but hold only a few bytes, like a file that
    // shrank between the size query and the read: the caller must not get zeros as content.
    std::string path;
    for (const char* candidate : {"/sys/devices/system/cpu/online", "/sys/class/net/lo/mtu",
                                  "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        struct stat st {};
        // Only a file that claims 4096 bytes fits the test, so other candidates are passed over.
        if (::stat(candidate, &st) == 0 && st.st_size == 4096) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) GTEST_SKIP() << "no /sys attribute file here";
    int64_t size = 3;
    EXPECT_FALSE(LoadBinaryFile(path, &size, 0));
    EXPECT_EQ(size, 3);
    // This line differs from the one for a bad size: the size query succeeded and the failure came
    // while reading.
    EXPECT_NE(log().find("CRIT: LoadBinaryFile(Utils:866): Failed reading file [" + path + "]"),
              std::string::npos);
}

TEST_F(FileIoTest, LoadBinaryFileThatDoesNotFitInMemoryLogsAndFails) {
    const std::string path = data.file("sparse");
    writeFile(path, "");
    const int64_t huge = int64_t{1} << 43;  // 8 TiB, no blocks used
    // Growing the file with truncate sets its size without writing data, so the load sees 8 TiB to
    // allocate.
    if (::truncate(path.c_str(), huge) != 0) GTEST_SKIP() << "no sparse files this large here";
#ifndef __SANITIZE_ADDRESS__
    // Without the sanitizer's size limit, a system that always overcommits would hand the block
    // out and the read would fill the memory.
    if (readFile("/proc/sys/vm/overcommit_memory").rfind("1", 0) == 0)
        GTEST_SKIP() << "memory is always overcommitted here";
#endif
    int64_t size = 9;
    EXPECT_FALSE(LoadBinaryFile(path, &size, 0));
    EXPECT_EQ(size, 9);
    EXPECT_NE(
        log().find("CRIT: LoadBinaryFile(Utils:862): Failed allocating memory in LoadBinaryFile [" +
                   path + "] with " + std::to_string(huge) + "bytes"),
        std::string::npos)
        << log();
    // The text loader turns the failed load into an empty string, so its callers can't tell it
    // from a file without text.
    EXPECT_EQ(LoadTextFile(path), "");
}

TEST_F(FileIoTest, LoadTextFileDecodesByEncoding) {
    const struct {
        // A lone E9 is not valid UTF-8 and is read as a one-byte character, giving C3 A9. Bytes
        // that are already valid UTF-8 pass unchanged, and a zero byte ends the text.
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\xEF\xBB\xBFhello", "hello"},
        {"caf\xE9", "caf\xC3\xA9"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {std::string("ab\0cd", 5), "ab"},
        {std::string("A\0B\0", 4), "A"},  // UTF-16 without a mark: the first letter only
        {std::string("\xFF\xFE"
                     "A\0B\0",
                     6),
         "AB"},
        {std::string("\xFE\xFF\0A\0B", 6), "AB"},
        {std::string("\xFF\xFE"
                     "A\0B",
                     5),
         "AB"},  // odd size stays inside the block
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string path = data.file("t" + std::to_string(i++));
        writeFile(path, c.bytes);
        EXPECT_EQ(LoadTextFile(path, 0), c.text) << path;
    }
    EXPECT_EQ(LoadTextFile(data.file("missing")), "");
    writeFile(data.file("limited"), "abcdef");
    EXPECT_EQ(LoadTextFile(data.file("limited"), 3), "abc");
}

TEST_F(FileIoTest, LoadFileAsB64MatchesTheBase64Program) {
    std::string content;
    // The content grows by one byte per round, so the lengths pass through every remainder of
    // division by 3 and with it each form of base64 padding.
    for (int size = 1; size <= 70; ++size) {
        // Spreads the values over the byte range: size 1 gives 37, and size 7 gives 259, cut to 3.
        content.push_back(static_cast<char>((size * 37) & 0xFF));
        const std::string path = data.file("b" + std::to_string(size));
        writeFile(path, content);
        std::string expected;
        // Without -w0 the program breaks lines at 76 characters, and 70 bytes already encode to
        // 96.
        ASSERT_EQ(rt::runProcessCapture({"base64", "-w0", path}, "", &expected, nullptr), 0);
        EXPECT_EQ(LoadFileAsB64(path), expected) << size;
    }
}

TEST_F(FileIoTest, LoadFileAsB64OfEmptyOrMissingFiles) {
    writeFile(data.file("empty"), "");
    EXPECT_EQ(LoadFileAsB64(data.file("empty")), "");
    EXPECT_NE(log().find("CRIT: LoadFileAsB64(Utils:892): file size of [" + data.file("empty") +
                         "] is [0]"),
              std::string::npos);
    EXPECT_EQ(LoadFileAsB64(data.file("missing")), "");
    EXPECT_NE(log().find("is [-1]"), std::string::npos);
    EXPECT_EQ(log().find("Utils:850"), std::string::npos) << "LoadBinaryFile is not reached";
}

TEST_F(FileIoTest, SaveFileWritesTheMarkOnlyForSwitchZero) {
    const std::string path = data.file("a.txt");
    // Empty content with switch 0 still produces a file of three bytes, the mark alone.
    EXPECT_EQ(SaveFile(path, "", 0), 1);
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBF");
    EXPECT_EQ(SaveFile(path, "", 1), 1);
    EXPECT_EQ(readFile(path), "");
    // Switch 7 behaves like 1: no mark, and line ends and non-ASCII bytes are stored as given.
    EXPECT_EQ(SaveFile(path, "x\r\ny\xC3\xA9", 7), 1);
    EXPECT_EQ(readFile(path), "x\r\ny\xC3\xA9");
    EXPECT_EQ(SaveFile(path, "longer text here", 0), 1);
    // Saving shorter content over longer content must leave no tail of the old text behind.
    EXPECT_EQ(SaveFile(path, "short", 0), 1);
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBFshort");
    EXPECT_EQ(filesInData(), 1u);
}

TEST_F(FileIoTest, SaveFileTurnsBackslashesIntoSlashes) {
    ASSERT_EQ(::mkdir(data.file("temp").c_str(), 0700), 0);
    std::string windowsStyle = data.path() + "\\temp\\a.txt";
    EXPECT_EQ(SaveFile(windowsStyle, "w", 1), 1);
    EXPECT_EQ(readFile(data.file("temp/a.txt")), "w");
}

TEST_F(FileIoTest, SaveFileThatCannotCreateLogsAndReturnsZero) {
    ASSERT_EQ(::mkdir(data.file("folder").c_str(), 0700), 0);
    EXPECT_EQ(SaveFile(data.file("folder"), "x", 1), 0);
    // The failed save must leave the folder that occupies the name in place.
    EXPECT_TRUE(std::filesystem::is_directory(data.file("folder")));
    EXPECT_EQ(SaveFile(data.file("no/parent.txt"), "x", 1), 0);
    EXPECT_NE(log().find("CRIT: SaveFile(Utils:973): Unable to open file [" +
                         data.file("no/parent.txt") + "] for read/write access!"),
              std::string::npos)
        << log();
}

TEST_F(FileIoTest, SaveFileOnAFullDiskKeepsThePreviousFile) {
    const std::string path = data.file("identity.kvi");
    writeFile(path, "UserID=42\nPrivateKey=old\n");
    int rc = -1;
    {
        kvtest::FileSizeLimit limit(16);
        // The content of 1000 bytes can't fit under the limit of 16, so the write fails partway.
        rc = SaveFile(path, std::string(1000, 'n'), 0);
    }
    EXPECT_EQ(rc, 0) << "a failed write is not success";
    EXPECT_EQ(readFile(path), "UserID=42\nPrivateKey=old\n");
    EXPECT_EQ(filesInData(), 1u);
}

TEST_F(FileIoTest, SaveFileModes) {
    const std::string path = data.file("m");
    ASSERT_EQ(SaveFile(path, "a", 1, 0600), 1);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No mode is passed this time, so 0600 can only come from the file being replaced.
    ASSERT_EQ(SaveFile(path, "b", 1), 1);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the replaced file's mode is kept";
}

}  // namespace
}  // namespace kv
