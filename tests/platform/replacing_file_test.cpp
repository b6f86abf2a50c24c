#include "platform/replacing_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "platform/unique_fd.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace rt {
namespace {

using kvtest::modeOf;
using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

// Where the file system refuses unnamed files the writer names its file; the test hook walks that
// road on any file system.
class Road {
  public:
    explicit Road(bool named) { refuseUnnamedFilesForTesting(named); }
    ~Road() { refuseUnnamedFilesForTesting(false); }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;
};

// The mode of the file a path leads to (through /proc/self/fd's links too).
int modeThrough(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every promise of the written policy, for both kinds of durability: the flush is the only
// difference between them, and it must not change what a caller sees.
struct PolicyCase {
    const char* name;
    const char* earlier;  // content at the target before, nullptr for none
    int earlierMode;
    int mode;              // mode handed to open()
    bool failWrite;        // the disk fills up during the write
    bool commit;           // committed, or dropped without commit
    const char* expected;  // content at the target after
    int expectedMode;
};

const PolicyCase kPolicy[] = {
    {"new private file", nullptr, 0, 0600, false, true, "new", 0600},
    {"new file with a named mode", nullptr, 0, 0644, false, true, "new", 0644},
    {"replaced file keeps its mode", "earlier", 0640, kKeepMode, false, true, "new", 0640},
    {"replaced file takes a named mode", "earlier", 0644, 0600, false, true, "new", 0600},
    {"failed write keeps the earlier file", "earlier", 0640, 0600, true, true, "earlier", 0640},
    {"failed write leaves no file", nullptr, 0, 0600, true, true, nullptr, -1},
    {"uncommitted writer keeps the earlier file", "earlier", 0640, 0600, false, false, "earlier",
     0640},
};

TEST(ReplacingFile, FollowsItsPolicyForEveryDurabilityOnBothRoads) {
    for (const bool named : {false, true})
        for (const Durability durability : {Durability::Flushed, Durability::Remakeable}) {
            const Road road(named);
            for (const PolicyCase& c : kPolicy) {
                SCOPED_TRACE(std::string(c.name) +
                             (durability == Durability::Flushed ? " (flushed)" : " (remakeable)") +
                             (named ? ", named" : ", unnamed"));
                TempDir dir;
                const std::string target = dir.file("target");
                if (c.earlier) {
                    writeFile(target, c.earlier);
                    ::chmod(target.c_str(), static_cast<mode_t>(c.earlierMode));
                }
                const std::string bytes = c.failWrite ? std::string(64 * 1024, 'n') : "new";
                int committed = -1;
                {
                    ReplacingFile file;
                    ASSERT_EQ(file.open(target, c.mode, durability), 0);
                    // Written privately whatever the final mode, and never inherited by a child;
                    // without a name where the file system allows.
                    EXPECT_EQ(modeThrough(file.readablePath()), 0600);
                    EXPECT_EQ(file.tempPath().empty(), !named);
                    EXPECT_EQ(namesIn(dir.path()).size(),
                              (c.earlier ? 1u : 0u) + (named ? 1u : 0u));
                    EXPECT_NE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
                    {
                        kvtest::FileSizeLimit limit(c.failWrite ? 1024 : RLIM_INFINITY);
                        EXPECT_EQ(file.write(bytes.data(), bytes.size()), !c.failWrite);
                    }
                    if (c.commit) committed = file.commit();
                }
                if (c.commit) EXPECT_EQ(committed, c.failWrite ? 70 : 0);
                EXPECT_EQ(modeOf(target), c.expectedMode);
                if (c.expected) EXPECT_EQ(readFile(target), c.expected);
                const std::vector<std::string> expectedNames =
                    c.expected ? std::vector<std::string>{"target"} : std::vector<std::string>{};
                EXPECT_EQ(namesIn(dir.path()), expectedNames) << "no temporary file stays";
            }
        }
}

TEST(ReplacingFile, ReplacesALinkAndNeverWritesThroughIt) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const Road road(named);
        TempDir dir;
        writeFile(dir.file("victim"), "untouched");
        ::chmod(dir.file("victim").c_str(), 0644);
        ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("planted").c_str()), 0);
        ReplacingFile file;
        ASSERT_EQ(file.open(dir.file("planted"), kKeepMode, Durability::Flushed), 0);
        ASSERT_TRUE(file.write("mine", 4));
        ASSERT_EQ(file.commit(), 0);
        EXPECT_EQ(readFile(dir.file("victim")), "untouched");
        EXPECT_EQ(modeOf(dir.file("victim")), 0644);
        struct stat st {};
        ASSERT_EQ(::lstat(dir.file("planted").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(readFile(dir.file("planted")), "mine");
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"planted", "victim"}));
    }
}

TEST(ReplacingFile, FailedRenameKeepsWhatIsAtTheTarget) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    writeFile(dir.file("folder/keep"), "k");
    ReplacingFile file;
    ASSERT_EQ(file.open(dir.file("folder"), 0600, Durability::Flushed), 0);
    ASSERT_TRUE(file.write("x", 1));
    EXPECT_EQ(file.commit(), 70);
    EXPECT_EQ(file.tempPath(), "");
    EXPECT_EQ(readFile(dir.file("folder/keep")), "k");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"folder"});
}

TEST(ReplacingFile, CloseThenCommitAndCallsOutOfOrder) {
    TempDir dir;
    const std::string target = dir.file("out");
    ReplacingFile file;
    EXPECT_EQ(file.commit(), 77);
    EXPECT_EQ(file.close(), 77);
    EXPECT_EQ(file.open("", 0600, Durability::Flushed), 77);
    EXPECT_EQ(file.open(dir.path() + "/", 0600, Durability::Flushed), 77);
    EXPECT_EQ(file.open(dir.file("no/such/out"), 0600, Durability::Flushed), 70);

    ASSERT_EQ(file.open(target, 0640, Durability::Remakeable), 0);
    ASSERT_TRUE(file.write("abc", 3));
    ASSERT_EQ(file.close(), 0);
    EXPECT_EQ(file.fd(), -1);
    EXPECT_FALSE(file.write("d", 1)) << "nothing is written after the close";
    // Closed but not yet in place: the complete file waits, readable, with its mode.
    EXPECT_EQ(readFile(file.readablePath()), "abc");
    EXPECT_EQ(modeThrough(file.readablePath()), 0640);
    EXPECT_EQ(modeOf(target), -1);
    EXPECT_TRUE(namesIn(dir.path()).empty());
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(readFile(target), "abc");
    EXPECT_EQ(file.commit(), 77);
}

// Whatever ends the writing process, SIGKILL included, no name ever pointed at an unnamed file:
// the folder holds the earlier file only. On the named road the killed writer's file stays, and
// the next writer of another process into that folder removes it.
TEST(ReplacingFile, AKilledWriterLeavesNothingUnderAName) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const Road road(named);
        TempDir dir;
        ASSERT_EQ(createFolder(dir.file("killed"), 0700), 0);
        const std::string target = dir.file("killed/Счёт € 请款.pdf");
        writeFile(target, "earlier");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ReplacingFile file;
            if (file.open(target, 0600, Durability::Remakeable) != 0 || !file.write("plain", 5) ||
                ::write(ready[1], "w", 1) != 1)
                ::_exit(3);
            ::pause();
            ::_exit(4);
        }
        ::close(ready[1]);
        char got = 0;
        ASSERT_EQ(::read(ready[0], &got, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(namesIn(dir.file("killed")).size(), named ? 2u : 1u);
        EXPECT_EQ(readFile(target), "earlier");
        // The next writer into the folder (this process's first there) sweeps what the killed
        // one left.
        {
            ReplacingFile file;
            ASSERT_EQ(file.open(dir.file("killed/other"), 0600, Durability::Remakeable), 0);
        }
        EXPECT_EQ(namesIn(dir.file("killed")), (std::vector<std::string>{"Счёт € 请款.pdf"}));
    }
}

// A work file holds its bytes without a name on both roads, and reads back by descriptor.
TEST(ScratchFile, HoldsItsBytesWithoutANameOnBothRoads) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const Road road(named);
        TempDir dir;
        const UniqueFd work = openScratchFile(dir.path());
        ASSERT_TRUE(work.valid());
        EXPECT_TRUE(namesIn(dir.path()).empty());
        const std::string text = "Grüße 😀";
        ASSERT_TRUE(writeAll(work.get(), text.data(), text.size()));
        EXPECT_EQ(readFile(descriptorPath(work.get())), text);
        EXPECT_EQ(modeThrough(descriptorPath(work.get())), 0600);
        bool unsupported = false;
        EXPECT_EQ(openUnnamedFile(dir.path(), &unsupported).valid(), !named);
        EXPECT_EQ(unsupported, named);
    }
    EXPECT_FALSE(openScratchFile("/nonexistent-folder-of-the-test").valid());
}

TEST(ReplacingFile, LongTargetNamesStillGetATemporaryFile) {
    TempDir dir;
    const std::string target = dir.file(std::string(255, 'n'));
    ReplacingFile file;
    ASSERT_EQ(file.open(target, 0600, Durability::Flushed), 0);
    ASSERT_TRUE(file.write("x", 1));
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(readFile(target), "x");
}

// The writers remember the folders they swept for leftovers until the folder goes: a folder (and
// the folders in it) removed by deleteTree is forgotten, so a process that makes and removes work
// folders all its life does not grow, and a folder made again under that name is swept again.
TEST(ReplacingFile, AFolderRemovedWholeIsForgottenAndSweptAgain) {
    TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const auto writeInto = [](const std::string& folder) {
        ReplacingFile out;
        ASSERT_EQ(out.open(folder + "/Grüße €.txt", 0600, Durability::Remakeable), 0);
        ASSERT_TRUE(out.write("x", 1));
        ASSERT_EQ(out.commit(), 0);
    };
    const size_t before = sweptFolderCount();
    for (int i = 0; i < 100; ++i) {
        const std::string folder = makeUniqueFolder(dir.path(), "work-");
        ASSERT_FALSE(folder.empty());
        ASSERT_EQ(createFolder(folder + "/内", 0700), 0);
        writeInto(folder);
        writeInto(folder + "/内");
        ASSERT_EQ(deleteTree(folder + "/"), 0);
    }
    EXPECT_EQ(sweptFolderCount(), before);

    const std::string folder = dir.file("again");
    ASSERT_EQ(createFolder(folder, 0700), 0);
    writeInto(folder);
    EXPECT_EQ(sweptFolderCount(), before + 1);
    ASSERT_EQ(deleteTree(folder), 0);
    ASSERT_EQ(createFolder(folder, 0700), 0);
    const std::string leftover =
        folder + "/.x" + std::string(kTempMarker) + std::to_string(child) + "-abcdef";
    kvtest::writeFile(leftover, "left by a writer that was killed");
    writeInto(folder);
    EXPECT_EQ(entryKind(leftover), EntryKind::None);
    ASSERT_EQ(deleteTree(folder), 0);
    EXPECT_EQ(sweptFolderCount(), before);
}

TEST(UniqueFd, ClosesOnceAndHandsOwnershipOn) {
    TempDir dir;
    writeFile(dir.file("f"), "x");
    UniqueFd first = openForReading(dir.file("f"));
    ASSERT_TRUE(first.valid());
    const int raw = first.get();
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    EXPECT_NE(::fcntl(raw, F_GETFD), -1) << "moving must not close";
    EXPECT_TRUE(second.close());
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "close() closes";
    EXPECT_TRUE(second.close()) << "nothing held closes fine";

    UniqueFd held = openForReading(dir.file("f"));
    const int taken = held.release();
    EXPECT_FALSE(held.valid());
    EXPECT_NE(::fcntl(taken, F_GETFD), -1) << "release() does not close";
    held.reset(taken);
    held.reset();
    EXPECT_EQ(::fcntl(taken, F_GETFD), -1) << "reset() closes what it held";
    EXPECT_FALSE(openForReading(dir.file("missing")).valid());
}

}  // namespace
}  // namespace rt
