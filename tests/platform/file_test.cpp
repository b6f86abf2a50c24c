/*
 * Checks the file helpers against real files: sizes and entry kinds, whole and partial reads,
 * atomic replacement, removal, path splitting and reads from a pipe. The disk tests plant files or
 * links in a temporary folder, call a helper, then compare both its return code and what the disk
 * holds afterwards, since a refused or failed save must leave the old state intact. Calls that
 * return a code give 0 for success.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/environment.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace rt {
namespace {

using kvtest::FileSizeLimit;
using kvtest::modeOf;
using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

// Counts direct entries only, hidden ones included, without descending into subfolders. The saving
// tests use it to notice a temporary file left beside the target.
size_t entriesIn(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

TEST(FileSize, TellsFilesFoldersAndMissingPathsApart) {
    TempDir dir;
    writeFile(dir.file("ten"), "0123456789");
    writeFile(dir.file("empty"), "");
    // An empty file gives 0, so callers must look for negative values: -2 marks a folder, -1 a
    // missing or empty path.
    EXPECT_EQ(fileSize(dir.file("ten")), 10);
    EXPECT_EQ(fileSize(dir.file("empty")), 0);
    EXPECT_EQ(fileSize(dir.path()), -2);
    EXPECT_EQ(fileSize(dir.file("missing")), -1);
    EXPECT_EQ(fileSize(""), -1);
}

TEST(EntryKind, LinksAreReportedUnlessFollowed) {
    TempDir dir;
    ASSERT_EQ(::symlink(dir.path().c_str(), dir.file("up").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
    EXPECT_EQ(entryKind(dir.file("up")), EntryKind::Link);
    EXPECT_EQ(entryKind(dir.file("up"), true), EntryKind::Folder);
    EXPECT_EQ(entryKind(dir.file("dangling")), EntryKind::Link);
    // Following a link whose target is missing gives None, although the link itself exists.
    EXPECT_EQ(entryKind(dir.file("dangling"), true), EntryKind::None);
    EXPECT_EQ(entryKind("/dev/null"), EntryKind::Other);
    EXPECT_TRUE(isFolder(dir.file("up")));
}

TEST(ReadFile, PrefixAndWholeFile) {
    TempDir dir;
    std::string big(200000, 'x');
    // The odd last byte makes a read that loses or misplaces the tail differ from the original.
    big[199999] = 'y';
    writeFile(dir.file("big"), big);
    char buffer[8] = {};
    int64_t got = -1;
    EXPECT_EQ(readFilePrefix(dir.file("big"), buffer, 4, &got), 0);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "xxxx");
    EXPECT_EQ(readFilePrefix(dir.file("missing"), buffer, 4, &got), 69);
    EXPECT_EQ(readFilePrefix(dir.file("big"), nullptr, 4, &got), 77);

    std::string whole;
    EXPECT_EQ(readWholeFile(dir.file("big"), &whole), 0);
    EXPECT_EQ(whole, big);
    // The string still holds the big content here, so the next check shows that a failed read
    // clears it.
    EXPECT_EQ(readWholeFile(dir.file("missing"), &whole), 69);
    EXPECT_TRUE(whole.empty());
}

TEST(SaveFileAtomic, NewFileGetsContentAndTheUmaskMode) {
    TempDir dir;
    const std::string path = dir.file("new.txt");
    ASSERT_EQ(saveFileAtomic(path, "hello"), 0);
    EXPECT_EQ(readFile(path), "hello");
    // With a umask of 022 this is 0666 & ~022 = 0644.
    EXPECT_EQ(modeOf(path), 0666 & ~processUmask());
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "no temporary file may stay behind";
}

TEST(SaveFileAtomic, ReplacingKeepsTheOldModeUnlessOneIsGiven) {
    TempDir dir;
    const std::string path = dir.file("f");
    // The old text is longer than the new one, so an overwrite without truncation would leave a
    // tail behind.
    writeFile(path, "a much longer old content");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(saveFileAtomic(path, "short"), 0);
    EXPECT_EQ(readFile(path), "short");
    EXPECT_EQ(modeOf(path), 0640);
    ASSERT_EQ(saveFileAtomic(path, "secret", 0600), 0);
    EXPECT_EQ(modeOf(path), 0600);
}

TEST(SaveFileAtomic, FailedWriteLeavesThePreviousFileWhole) {
    TempDir dir;
    const std::string path = dir.file("settings");
    writeFile(path, "previous content");
    int rc;
    {
        // 4096 bytes do not fit under a limit of 8. The inner block ends the limiter's life before
        // the checks run, and rc is declared outside to outlive it.
        FileSizeLimit limit(8);
        rc = saveFileAtomic(path, std::string(4096, 'n'));
    }
    EXPECT_EQ(rc, 70);
    EXPECT_EQ(readFile(path), "previous content");
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "the partial temporary file must be removed";
}

TEST(SaveFileAtomic, RefusesFoldersMissingParentsAndEmptyPaths) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    writeFile(dir.file("sub/keep"), "k");
    // A folder as target and a missing parent both give 70; a path without a file name, empty or
    // ending in a slash, gives 77.
    EXPECT_EQ(saveFileAtomic(dir.file("sub"), "x"), 70);
    EXPECT_EQ(readFile(dir.file("sub/keep")), "k");
    EXPECT_EQ(saveFileAtomic(dir.file("no/such/file"), "x"), 70);
    EXPECT_EQ(saveFileAtomic("", "x"), 77);
    EXPECT_EQ(saveFileAtomic(dir.path() + "/", "x"), 77);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(SaveFileAtomic, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    writeFile(dir.file("victim"), "untouched");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("planted").c_str()), 0);
    ASSERT_EQ(saveFileAtomic(dir.file("planted"), "mine"), 0);
    EXPECT_EQ(readFile(dir.file("victim")), "untouched");
    EXPECT_EQ(entryKind(dir.file("planted")), EntryKind::File);
    EXPECT_EQ(readFile(dir.file("planted")), "mine");
}

TEST(RemoveFile, RemovesFilesAndLinksButNotFolders) {
    TempDir dir;
    writeFile(dir.file("f"), "x");
    ASSERT_EQ(::symlink(dir.path().c_str(), dir.file("l").c_str()), 0);
    EXPECT_EQ(removeFile(dir.file("f")), 0);
    // The link points to the temporary folder itself, so following it would hit that folder
    // instead of the link.
    EXPECT_EQ(removeFile(dir.file("l")), 0);
    EXPECT_TRUE(isFolder(dir.path()));
    EXPECT_EQ(removeFile(dir.path()), 69);
    EXPECT_EQ(removeFile(dir.file("f")), 69);
}

// The parts of a path: a dot in a folder name is no extension, the last dot counts.
TEST(PathParts, FolderBaseNameAndExtension) {
    struct Case {
        const char* path;
        const char* folder;
        const char* base;
        const char* extension;
    };
    // "notes." has nothing after its last dot and so no extension, while the leading dot of
    // .profile counts like any other. A name without a slash lies in ".", and a trailing slash
    // leaves the base name empty.
    const Case cases[] = {
        {"/home/a/report.final.PDF", "/home/a", "report.final.PDF", "PDF"},
        {"/home/a.b/README", "/home/a.b", "README", ""},
        {"notes.", ".", "notes.", ""},
        {"/.profile", "/", ".profile", "profile"},
        {"dir/", "dir", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(baseNameOf(c.path), c.base) << c.path;
        EXPECT_EQ(extensionOf(c.path), c.extension) << c.path;
    }
}

// A pipe hands its bytes over in the pieces they were written in: the read goes on until it has
// them all, and stops short only at the end.
TEST(ReadFull, GathersShortReadsAndStopsShortAtTheEnd) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Sends 6 + 7 + 5 = 18 bytes with pauses, so single reads tend to come up short. Closing the
    // write end lets the reader see the end; otherwise its last calls would keep waiting.
    std::thread writer([&] {
        for (const char* piece : {"first ", "second ", "third"}) {
            ASSERT_TRUE(writeAll(ends[1], piece, std::strlen(piece)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(ends[1]);
    });
    char buffer[32] = {};
    // Takes the 6 bytes of the first piece and 4 of the second, leaving 3 + 5 = 8 for the next
    // call.
    EXPECT_EQ(readFull(ends[0], buffer, 10), 10u);
    EXPECT_EQ(std::string(buffer, 10), "first seco");
    EXPECT_EQ(readFull(ends[0], buffer, sizeof buffer), 8u);  // the end came first
    EXPECT_EQ(std::string(buffer, 8), "nd third");
    EXPECT_EQ(readFull(ends[0], buffer, sizeof buffer), 0u);
    writer.join();
    ::close(ends[0]);
    // The end of input and an error both come back as 0, so the count alone does not tell them
    // apart.
    EXPECT_EQ(readFull(-1, buffer, sizeof buffer), 0u);  // an error reads nothing
}

}  // namespace
}  // namespace rt
