#include "platform/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "support/temp_dir.h"

namespace rt {
namespace {

using kvtest::modeOf;

using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

TEST(CreateFolder, UsesTheModeAndFailsOnExisting) {
    TempDir dir;
    EXPECT_EQ(createFolder(dir.file("a"), 0700), 0);
    EXPECT_EQ(modeOf(dir.file("a")), 0700);
    EXPECT_EQ(createFolder(dir.file("a"), 0700), 85);
    EXPECT_EQ(createFolder(dir.file("x/y"), 0700), 85);
    EXPECT_EQ(createFolder("", 0700), 77);
}

TEST(EnsurePrivateFolder, CreatesTightensAndRefusesLinks) {
    TempDir dir;
    EXPECT_EQ(ensurePrivateFolder(dir.file("p")), 0);
    EXPECT_EQ(modeOf(dir.file("p")), 0700);

    ASSERT_EQ(::mkdir(dir.file("wide").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.file("wide").c_str(), 0777), 0);
    EXPECT_EQ(ensurePrivateFolder(dir.file("wide")), 0);
    EXPECT_EQ(modeOf(dir.file("wide")), 0700);

    ASSERT_EQ(::mkdir(dir.file("target").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(ensurePrivateFolder(dir.file("link")), 85);
    EXPECT_EQ(modeOf(dir.file("target")), 0755) << "the link's target must not be changed";

    writeFile(dir.file("file"), "x");
    EXPECT_EQ(ensurePrivateFolder(dir.file("file")), 85);
}

TEST(EnsurePrivateFolder, RefusesAnotherUsersFolder) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("theirs").c_str(), 0700), 0);
    if (::chown(dir.file("theirs").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "cannot give a folder to another user here";
    EXPECT_EQ(ensurePrivateFolder(dir.file("theirs")), 85);
}

TEST(MakeUniqueFolder, MakesDistinctPrivateFolders) {
    TempDir dir;
    const std::string a = makeUniqueFolder(dir.path(), "work-");
    const std::string b = makeUniqueFolder(dir.path() + "/", "work-");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(dir.path() + "/work-", 0), 0u);
    EXPECT_EQ(modeOf(a), 0700);
    EXPECT_EQ(makeUniqueFolder(dir.file("missing"), "w"), "");
    EXPECT_EQ(makeUniqueFolder(dir.path(), "../escape"), "");
}

TEST(ListFolder, IncludesHiddenEntriesOnly) {
    TempDir dir;
    writeFile(dir.file(".hidden"), "");
    writeFile(dir.file("plain"), "");
    std::vector<std::string> names;
    ASSERT_EQ(listFolder(dir.path(), &names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "plain"}));
    EXPECT_EQ(listFolder(dir.file("missing"), &names), 69);
    EXPECT_TRUE(names.empty());
}

TEST(FolderListing, ReportsEntriesWithoutFollowingLinks) {
    TempDir dir;
    writeFile(dir.file("f"), "12345");
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.file("d").c_str(), dir.file("l").c_str()), 0);
    FolderListing listing(dir.path());
    ASSERT_TRUE(listing.isOpen());
    int seen = 0;
    while (listing.next()) {
        if (listing.name() == "f") {
            EXPECT_EQ(listing.kind(), EntryKind::File);
            EXPECT_EQ(listing.size(), 5);
            EXPECT_GT(listing.modifiedTime(), 0);
            ++seen;
        } else if (listing.name() == "d") {
            EXPECT_TRUE(listing.isFolder());
            EXPECT_EQ(listing.size(), -2);
            ++seen;
        } else if (listing.name() == "l") {
            EXPECT_TRUE(listing.isLink());
            EXPECT_FALSE(listing.isFolder());
            ++seen;
        }
    }
    EXPECT_EQ(seen, 3);
    EXPECT_FALSE(FolderListing(dir.file("missing")).isOpen());
}

TEST(DeleteTree, RemovesTheTreeButNothingLinksPointTo) {
    TempDir dir;
    const std::string outside = dir.file("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    writeFile(outside + "/precious", "keep me");
    const std::string tree = dir.file("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0700), 0);
    writeFile(tree + "/sub/.hidden", "x");
    writeFile(tree + "/file", "x");
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/sub/to-outside").c_str()), 0);
    ASSERT_EQ(::symlink(tree.c_str(), (tree + "/sub/loop").c_str()), 0);

    EXPECT_EQ(deleteTree(tree), 0);
    EXPECT_EQ(entryKind(tree), EntryKind::None);
    EXPECT_EQ(readFile(outside + "/precious"), "keep me");
}

TEST(DeleteTree, ReportsTheEntryThatCouldNotBeDeleted) {
    TempDir dir;
    EXPECT_EQ(deleteTree(""), 77);
    std::string failed;
    EXPECT_EQ(deleteTree(dir.file("missing"), &failed), 69);
    EXPECT_EQ(failed, dir.file("missing"));
}

}  // namespace
}  // namespace rt

TEST(Leftovers, TheMakersNumberIsReadOnlyFromTheWholePattern) {
    struct Case {
        const char* name;
        const char* marker;
        long pid;
    };
    const Case cases[] = {
        {"kessvoEnc-1234-Ab12Cd", "kessvoEnc-", 1234},
        {".notes.txt.kvtmp-99-zzzzzz", ".kvtmp-", 99},
        {".a.kvtmp-b.kvtmp-7-abcdef", ".kvtmp-", 7},  // the last marker counts
        {"kessvoEnc-Ab12Cd", "kessvoEnc-", 0},        // no number: made before names had one
        {"kessvoEnc-1234-Ab12C", "kessvoEnc-", 0},    // five characters
        {"kessvoEnc-1234-Ab1_Cd", "kessvoEnc-", 0},   // not a letter or digit
        {"kessvoEnc-0123-Ab12Cd", "kessvoEnc-", 0},   // leading zero
        {"kessvoEnc-12x4-Ab12Cd", "kessvoEnc-", 0},
        {"kessvoEnc-1234567890-Ab12Cd", "kessvoEnc-", 0},  // beyond any process number
        {"kessvoOpen-1234-Ab12Cd", "kessvoEnc-", 0},
        {"kessvoEnc-1234-Ab12Cd", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(rt::leftoverPid(c.name, c.marker), c.pid) << c.name;
}

TEST(Leftovers, OnlyThoseOfEndedProcessesGo) {
    kvtest::TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ASSERT_FALSE(rt::processRuns(child));
    ASSERT_TRUE(rt::processRuns(::getpid()));
    ASSERT_TRUE(rt::processRuns(1));  // another user's process still counts as running
    const std::string dead = std::to_string(child), self = std::to_string(::getpid());
    ASSERT_EQ(rt::createFolder(dir.file("w-" + dead + "-aaaaaa"), 0700), 0);
    kvtest::writeFile(dir.file("w-" + dead + "-aaaaaa/inner"), "x");
    kvtest::writeFile(dir.file("w-" + dead + "-bbbbbb"), "x");
    kvtest::writeFile(dir.file("w-" + self + "-cccccc"), "x");
    kvtest::writeFile(dir.file("w-1-dddddd"), "x");  // init runs
    kvtest::writeFile(dir.file("v-" + dead + "-eeeeee"), "x");
    EXPECT_EQ(rt::removeLeftovers(dir.path(), "w-"), 2);
    std::vector<std::string> left;
    ASSERT_EQ(rt::listFolder(dir.path(), &left), 0);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"v-" + dead + "-eeeeee", "w-1-dddddd",
                                              "w-" + self + "-cccccc"}));
}
