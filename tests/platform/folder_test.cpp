/*
 * Checks the folder helpers on real directories: creation, private modes, unique names, listing,
 * recursive deletion and the sweeping of leftovers from ended processes. The tests plant entries
 * that differ in one respect at a time, run a helper, then compare the return value with what is
 * still on disk. Links are the recurring hazard, so their targets are checked for changes as well.
 * The sweeping tests get the number of an ended process by forking a child and reaping it, and
 * build file names around that number.
 */
#include "platform/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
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
    // Ordinary umasks such as 022 or 077 clear only group and other bits, so 0700 comes through
    // unchanged.
    EXPECT_EQ(createFolder(dir.file("a"), 0700), 0);
    EXPECT_EQ(modeOf(dir.file("a")), 0700);
    // An existing folder and a missing parent give the same code, 85, so the code alone does not
    // tell a caller which it was.
    EXPECT_EQ(createFolder(dir.file("a"), 0700), 85);
    EXPECT_EQ(createFolder(dir.file("x/y"), 0700), 85);
    EXPECT_EQ(createFolder("", 0700), 77);
}

TEST(EnsurePrivateFolder, CreatesTightensAndRefusesLinks) {
    TempDir dir;
    EXPECT_EQ(ensurePrivateFolder(dir.file("p")), 0);
    EXPECT_EQ(modeOf(dir.file("p")), 0700);

    ASSERT_EQ(::mkdir(dir.file("wide").c_str(), 0700), 0);
    // mkdir filters its mode through the umask, which would turn 0777 into 0755 under 022; chmod
    // sets the wide mode exactly.
    ASSERT_EQ(::chmod(dir.file("wide").c_str(), 0777), 0);
    EXPECT_EQ(ensurePrivateFolder(dir.file("wide")), 0);
    EXPECT_EQ(modeOf(dir.file("wide")), 0700);

    // The target's mode differs from 0700 on purpose: a helper that tightened the folder through
    // the link would be caught by the mode check below.
    ASSERT_EQ(::mkdir(dir.file("target").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(ensurePrivateFolder(dir.file("link")), 85);
    EXPECT_EQ(modeOf(dir.file("target")), 0755) << "the link's target must not be changed";

    writeFile(dir.file("file"), "x");
    EXPECT_EQ(ensurePrivateFolder(dir.file("file")), 85);
}

TEST(EnsurePrivateFolder, RefusesAnotherUsersFolder) {
    TempDir dir;
    // The mode is already 0700, so the owner is the only thing left that can cause the refusal.
    ASSERT_EQ(::mkdir(dir.file("theirs").c_str(), 0700), 0);
    // Giving a folder away normally needs root, so an ordinary user's run skips the rest instead
    // of failing.
    if (::chown(dir.file("theirs").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "cannot give a folder to another user here";
    EXPECT_EQ(ensurePrivateFolder(dir.file("theirs")), 85);
}

TEST(MakeUniqueFolder, MakesDistinctPrivateFolders) {
    TempDir dir;
    const std::string a = makeUniqueFolder(dir.path(), "work-");
    // The same parent with a trailing slash must be accepted too, and the shared prefix must still
    // give a different name.
    const std::string b = makeUniqueFolder(dir.path() + "/", "work-");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
    // test.
    EXPECT_EQ(a.rfind(dir.path() + "/work-", 0), 0u);
    EXPECT_EQ(modeOf(a), 0700);
    EXPECT_EQ(makeUniqueFolder(dir.file("missing"), "w"), "");
    // A prefix containing a slash could place the folder outside the parent; it is refused with an
    // empty string, the same answer as for a missing parent.
    EXPECT_EQ(makeUniqueFolder(dir.path(), "../escape"), "");
}

TEST(ListFolder, IncludesHiddenEntriesOnly) {
    TempDir dir;
    writeFile(dir.file(".hidden"), "");
    writeFile(dir.file("plain"), "");
    std::vector<std::string> names;
    ASSERT_EQ(listFolder(dir.path(), &names), 0);
    // Directory order is unspecified, so the names are sorted before the comparison. The exact
    // match also shows that "." and ".." are left out.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "plain"}));
    // The vector still holds two names here; a failed listing must empty it so that no stale
    // entries are taken for results.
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
    // Counts the recognised entries. Without it the test would pass if the listing ended early or
    // skipped an entry, as the checks in the loop would simply not run.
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
            // The link leads to a folder, yet it must report itself as a link only; a caller that
            // recursed on isFolder() would otherwise walk out of the tree.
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
    // Two links that must be unlinked, not entered: the first leads to a file that has to survive,
    // the second back to the tree's own root, where following it would go round in circles.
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
    // The second argument receives the path that stopped the deletion, here the missing root
    // itself.
    EXPECT_EQ(deleteTree(dir.file("missing"), &failed), 69);
    EXPECT_EQ(failed, dir.file("missing"));
}

}  // namespace
}  // namespace rt

// The name must end in the marker, a process number, a dash and exactly six letters or digits;
// otherwise the result is 0, meaning no usable number. In ".a.kvtmp-b.kvtmp-7-abcdef" the text
// after the last marker is "7-abcdef", which gives 7. An empty marker also gives 0.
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
    // _exit ends the child at once, without running the exit handlers or flushing the output
    // buffers it inherited from the test program.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Until it is reaped, an ended child remains as a zombie and its number stays taken. Only
    // after this wait can the number count as that of no process.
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
    // The two are the folder with its content and the plain file of the ended child. The v- entry
    // has the same number but not the marker, so it stays.
    EXPECT_EQ(rt::removeLeftovers(dir.path(), "w-"), 2);
    std::vector<std::string> left;
    ASSERT_EQ(rt::listFolder(dir.path(), &left), 0);
    std::sort(left.begin(), left.end());
    // "w-1-dddddd" sorts before the test's own entry even if that number starts with 1, because
    // '-' comes before the digits.
    EXPECT_EQ(left, (std::vector<std::string>{"v-" + dead + "-eeeeee", "w-1-dddddd",
                                              "w-" + self + "-cccccc"}));
}

// The sweep of a user's folder removes only the writer's own files that no writer holds: planted
// entries of every other kind stay, and so does a live writer's file whatever number it carries.
TEST(WriterLeftovers, OnlyUnheldRegularFilesOfTheWritersShapeGo) {
    kvtest::TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const auto at = [&](const std::string& name) { return dir.file(name); };
    struct Planted {
        std::string name;
        bool removed;
    };
    std::vector<Planted> planted;
    // Writes a file and records whether the sweep should take it. The record feeds both the
    // expected count and the check of each entry, so an entry that is planted but not recorded
    // goes unchecked there.
    const auto file = [&](const std::string& name, bool removed) {
        kvtest::writeFile(at(name), "plain text of an ended writer");
        planted.push_back({name, removed});
    };
    file(".report.pdf.kvtmp-" + dead + "-abcdef", true);
    file(".Счёт € 请款.pdf.kvtmp-" + dead + "-Ab12Cd", true);
    file(".scratch.kvtmp-" + dead + "-zz99zz", true);
    // A file of this process's own number that no writer holds went with a writer of another
    // namespace that had the same number.
    file(".own.kvtmp-" + std::to_string(::getpid()) + "-abcdef", true);
    file("notes.kvtmp-" + dead + "-backup", false);  // not hidden
    file(".short.kvtmp-" + dead + "-abcde", false);  // five letters
    file(".kvtmp-" + dead + "-abcdef", false);       // no name before the marker
    file(".notes.kvtmp-" + dead + "-abcdef.txt", false);
    ASSERT_EQ(::mkdir(at("Projekt.kvtmp-" + dead + "-Ordner").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(at("Projekt.kvtmp-" + dead + "-Ordner/deep").c_str(), 0700), 0);
    kvtest::writeFile(at("Projekt.kvtmp-" + dead + "-Ordner/deep/Arbeit.txt"), "kept");
    planted.push_back({"Projekt.kvtmp-" + dead + "-Ordner", false});
    // This name has the writer's full shape, with six letters at the end, so only its being a
    // folder can keep it.
    ASSERT_EQ(::mkdir(at(".hidden.kvtmp-" + dead + "-folder").c_str(), 0700), 0);
    planted.push_back({".hidden.kvtmp-" + dead + "-folder", false});
    kvtest::writeFile(at("target.txt"), "the link's target");
    planted.push_back({"target.txt", false});
    for (const std::string name :
         {"link.kvtmp-" + dead + "-abcdef", ".link.kvtmp-" + dead + "-abcdef"}) {
        // The second name has the writer's full shape, so only its being a link can save it.
        ASSERT_EQ(::symlink(at("target.txt").c_str(), at(name).c_str()), 0);
        planted.push_back({name, false});
    }
    // Opening a FIFO for reading normally blocks until a writer appears, so a sweep that opened it
    // plainly would hang here.
    ASSERT_EQ(::mkfifo(at(".fifo.kvtmp-" + dead + "-abcdef").c_str(), 0600), 0);
    planted.push_back({".fifo.kvtmp-" + dead + "-abcdef", false});
    // A live writer's file: the lock of another open file description, as a writer in another
    // PID namespace or on another machine holds it, under the number of an ended process.
    file(".live.pdf.kvtmp-" + dead + "-abcdef", false);
    const int live = ::open(at(".live.pdf.kvtmp-" + dead + "-abcdef").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(live, 0);
    // flock locks belong to the open file description, so this one conflicts with a lock tried
    // through a separate open even within the same process. That lets the test play both the live
    // writer and the sweeper.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // A stranger's look-alike: another user's file of the writer's shape.
    if (::geteuid() == 0) {
        file(".stranger.kvtmp-" + dead + "-abcdef", false);
        ASSERT_EQ(::chown(at(".stranger.kvtmp-" + dead + "-abcdef").c_str(), 65534, 65534), 0);
    } else {
        std::printf("[ SKIPPED  ] a stranger's look-alike: giving a file away needs root\n");
    }
    // Old, but held: a writer's lock wins over any age.
    const timespec longAgo[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at(".live.pdf.kvtmp-" + dead + "-abcdef").c_str(), longAgo, 0),
              0);

    int expected = 0;
    for (const Planted& p : planted) expected += p.removed ? 1 : 0;
    EXPECT_EQ(rt::removeWriterLeftovers(dir.path()), expected);
    for (const Planted& p : planted) {
        struct stat st {};
        // lstat looks at the entry itself, so a surviving link counts as present whatever its
        // target does. A non-zero result means the entry is gone.
        EXPECT_EQ(::lstat(at(p.name).c_str(), &st) != 0, p.removed) << p.name;
    }
    EXPECT_EQ(kvtest::readFile(at("Projekt.kvtmp-" + dead + "-Ordner/deep/Arbeit.txt")), "kept");
    EXPECT_EQ(kvtest::readFile(at("target.txt")), "the link's target");
    // Once its writer let go, the file is a leftover like any other.
    ::close(live);
    // Closing the only descriptor released the lock. The count is 1 because the first sweep
    // already took the other removable files.
    EXPECT_EQ(rt::removeWriterLeftovers(dir.path()), 1);
    EXPECT_EQ(rt::entryKind(at(".live.pdf.kvtmp-" + dead + "-abcdef")), rt::EntryKind::None);
}
