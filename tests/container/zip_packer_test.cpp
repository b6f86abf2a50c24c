// The zip packer, checked by an independent reader (python3 zipfile and zlib): members, mode
// 0644, deflate level 6, UTF-8 names; and that a failed archive leaves no file behind.
#include "container/zip_packer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

std::string checkZip(const std::string& archive, const std::vector<std::string>& members) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(KV_SOURCE_DIR) + "/tests/container/zip_check.py", archive};
    argv.insert(argv.end(), members.begin(), members.end());
    std::string output;
    int status = -1;
    if (rt::runProcessCapture(argv, "", &output, &status) != 0) return "not started";
    return output + (status == 0 ? "" : " status " + std::to_string(status));
}

std::string textOfSize(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i % 97) + "\n";
    text.resize(size);
    return text;
}

TEST(ZipPacker, MembersAreDeflatedAtLevelSixWithMode0644) {
    kvtest::TempDir dir;
    const std::string text = dir.file("notes.txt");
    const std::string empty = dir.file("empty.bin");
    const std::string utf8 = dir.file("Grüße – 日本.txt");
    kvtest::writeFile(text, textOfSize(300000));
    kvtest::writeFile(empty, "");
    kvtest::writeFile(utf8, textOfSize(1000));

    const std::string archive = dir.file("out.zip");
    ZipPacker zip;
    ASSERT_EQ(zip.create(archive), 0);
    ASSERT_EQ(zip.addFile(text, "notes.txt"), 0);
    ASSERT_EQ(zip.addFile(empty, "f2-empty.bin"), 0);
    ASSERT_EQ(zip.addFile(utf8, "Grüße – 日本.txt"), 0);
    EXPECT_EQ(zip.memberCount(), 3);
    ASSERT_EQ(zip.close(), 0);

    EXPECT_EQ(checkZip(archive,
                       {"notes.txt=" + text, "f2-empty.bin=" + empty, "Grüße – 日本.txt=" + utf8}),
              "OK\n");
    EXPECT_LT(rt::fileSize(archive), 300000 / 10);
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // a working file, private
}

// A work file without a name goes in whole from its descriptor, whatever its offset (it was just
// written through it), and the offset stays; the unnamed archive is read back through fd().
TEST(ZipPacker, UnnamedFilesGoInAndComeOutThroughDescriptors) {
    kvtest::TempDir dir;
    const std::string text = textOfSize(200000) + "€ Отчёт 报告 😀";
    rt::UniqueFd work = rt::openScratchFile(dir.path());
    ASSERT_TRUE(work.valid());
    ASSERT_TRUE(rt::writeAll(work.get(), text.data(), text.size()));
    const off_t offset = ::lseek(work.get(), 0, SEEK_CUR);

    ZipPacker zip;
    ASSERT_EQ(zip.createUnnamed(dir.path()), 0);
    EXPECT_EQ(zip.fd(), -1);  // not before it is complete
    ASSERT_EQ(zip.addFile(work.get(), "Übersicht.txt", "the work file"), 0);
    EXPECT_EQ(::lseek(work.get(), 0, SEEK_CUR), offset);
    ASSERT_EQ(zip.close(), 0);
    ASSERT_GE(zip.fd(), 0);
    EXPECT_EQ(kvtest::treeOf(dir.path()), std::vector<std::string>{});

    const int64_t size = rt::fileSize(zip.fd());
    ASSERT_GT(size, 0);
    std::string archive(static_cast<size_t>(size), '\0');
    ASSERT_EQ(rt::readFullAt(zip.fd(), archive.data(), archive.size(), 0), archive.size());
    kvtest::writeFile(dir.file("copy.zip"), archive);
    kvtest::writeFile(dir.file("expected.txt"), text);
    EXPECT_EQ(checkZip(dir.file("copy.zip"), {"Übersicht.txt=" + dir.file("expected.txt")}),
              "OK\n");
}

TEST(ZipPacker, FailuresLeaveNoArchive) {
    kvtest::TempDir dir;
    const std::string archive = dir.file("out.zip");
    kvtest::writeFile(dir.file("a.txt"), textOfSize(1000));
    {
        ZipPacker zip;
        ASSERT_EQ(zip.create(archive), 0);
        EXPECT_EQ(zip.addFile(dir.file("missing.txt"), "missing.txt"), 69);
        EXPECT_EQ(zip.addFile(dir.path(), "folder"), 69);
        ASSERT_EQ(zip.addFile(dir.file("a.txt"), "a.txt"), 0);
        EXPECT_EQ(zip.addFile(dir.file("a.txt"), ""), 77);
    }
    // Never closed: abandoned on destruction.
    EXPECT_EQ(rt::fileSize(archive), -1);

    {
        ZipPacker zip;
        ASSERT_EQ(zip.create(archive), 0);
        ASSERT_EQ(zip.addFile(dir.file("a.txt"), "a.txt"), 0);
        zip.abandon();
        EXPECT_EQ(rt::fileSize(archive), -1);
        EXPECT_NE(zip.close(), 0);
    }

    // An existing file is never overwritten, and a missing folder fails cleanly.
    kvtest::writeFile(archive, "keep");
    ZipPacker taken;
    EXPECT_EQ(taken.create(archive), 70);
    EXPECT_EQ(kvtest::readFile(archive), "keep");
    ZipPacker nowhere;
    EXPECT_EQ(nowhere.create(dir.file("no/such/folder.zip")), 70);
}

// The file system refuses to take more bytes (a full disk, a size limit).
TEST(ZipPacker, WriteFailureLeavesNoArchive) {
    kvtest::TempDir dir;
    std::string noise(1 << 20, '\0');
    uint32_t x = 88172645u;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    kvtest::writeFile(dir.file("noise.bin"), noise);
    const std::string archive = dir.file("out.zip");

    int added = -1;
    int closed = -1;
    {
        kvtest::FileSizeLimit limit(64 * 1024);
        ZipPacker zip;
        if (zip.create(archive) == 0) {
            added = zip.addFile(dir.file("noise.bin"), "noise.bin");
            closed = zip.close();
        }
    }
    EXPECT_NE(added == 0 && closed == 0, true);
    EXPECT_EQ(rt::fileSize(archive), -1);
}

}  // namespace
}  // namespace kv
