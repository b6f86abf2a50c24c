/*
 * Exercises the folder helpers on real directories: private temporary and user folders, default
 * permissions, creating, deleting and walking trees. The base fixture sends the log to one folder
 * and builds test entries in another, and checks combine return codes, file modes and log lines.
 * Because the helpers keep the umask after reading it once, a test that depends on a mask sets it
 * through a scoped object that also clears the kept value. The walk tests share a small tree
 * containing a link back to its own top, and a recording handler notes what they are given.
 */
#include "foundation/folders.h"

// Must stand before the pcre2.h include, which uses it to map plain names such as pcre2_compile to
// the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "foundation/logger.h"
#include "platform/file.h"
#include "support/forked_child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using kvtest::modeOf;

using kvtest::ScopedEnv;

using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

// Runs with a given process umask and a freshly read umask, restoring both afterwards.
class ScopedUmask {
  public:
    // umask() sets the new mask and returns the old one in a single call, which is how the old one
    // is saved. The kept reading is then dropped so the next helper call sees the new mask.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) { forgetUmask(); }
    ~ScopedUmask() {
        ::umask(old_);
        // Without this, later tests would go on using the reading taken under the scoped mask.
        forgetUmask();
    }

  private:
    mode_t old_;
};

class FoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetLogLevel(5);
        SetLogFilePath(logDir.file("test.log"));
    }
    void TearDown() override {
        SetLogLevel(0);
        SetLogFilePath("");
    }
    std::string log() const { return readFile(logDir.file("test.log")); }
    size_t count(const std::string& needle) const {
        const std::string text = log();
        size_t n = 0;
        // Moves on by one character after a hit, so overlapping hits would be counted too.
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

    // Kept apart from the tree under test, so that the log file doesn't turn up in the walks.
    TempDir logDir;
    TempDir dir;
};

TEST_F(FoldersTest, WithTrailingSlash) {
    EXPECT_EQ(withTrailingSlash("/tmp"), "/tmp/");
    EXPECT_EQ(withTrailingSlash("/tmp/"), "/tmp/");
    EXPECT_EQ(withTrailingSlash(""), "/");
}

TEST_F(FoldersTest, TempFolderIsPrivateToTheUser) {
    ScopedEnv tmp("TMPDIR", dir.path());
    // The effective user id in the name gives users who share one TMPDIR different folders.
    const std::string expected = dir.path() + "/kessvo-" + std::to_string(::geteuid()) + "/";
    EXPECT_EQ(getTempFolder(), expected);
    EXPECT_EQ(modeOf(expected), 0700);
    ASSERT_EQ(::chmod(expected.c_str(), 0755), 0);
    EXPECT_EQ(getTempFolder(), expected);
    EXPECT_EQ(modeOf(expected), 0700) << "a widened folder is tightened again";
}

TEST_F(FoldersTest, TempFolderNeverUsesAPlantedLink) {
    ScopedEnv tmp("TMPDIR", dir.path());
    const std::string planted = dir.file("planted");
    ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
    // mkdir() applies the umask to its mode but chmod() doesn't, so only this call gives exactly
    // 0777.
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    const std::string usual = dir.file("kessvo-" + std::to_string(::geteuid()));
    // The link takes the very name the helper would normally use and leads to a folder open to
    // everyone.
    ASSERT_EQ(::symlink(planted.c_str(), usual.c_str()), 0);
    const std::string folder = getTempFolder();
    EXPECT_NE(folder, usual + "/");
    EXPECT_EQ(folder.rfind(dir.path() + "/kessvo-", 0), 0u) << folder;
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(getTempFolder(), folder) << "the fallback is kept for the process";
    // An unchanged mode shows that permissions were not tightened through the link.
    EXPECT_EQ(modeOf(planted), 0777);
}

TEST_F(FoldersTest, MakeTempWorkFolderIsUniqueAndPrivate) {
    ScopedEnv tmp("TMPDIR", dir.path());
    const std::string a = makeTempWorkFolder("kvc-");
    const std::string b = makeTempWorkFolder("kvc-");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.back(), '/');
    // Work folders lie inside the private temporary folder, and the prefix starts their name.
    EXPECT_EQ(a.rfind(getTempFolder() + "kvc-", 0), 0u);
    EXPECT_EQ(modeOf(a), 0700);
}

TEST_F(FoldersTest, UserDataFolderIsCreatedPrivateOnce) {
    ScopedEnv home("HOME", dir.path());
    EXPECT_EQ(getUserDataFolder(1), dir.path() + "/");
    // A size of -1 means that nothing exists under that name.
    EXPECT_EQ(rt::fileSize(dir.file(".kessvo")), -1) << "home only creates nothing";
    const std::string folder = getUserDataFolder(0);
    EXPECT_EQ(folder, dir.path() + "/.kessvo/");
    EXPECT_EQ(modeOf(folder), 0700);
    // The file must outlast the second call, which would fail to show it if the folder were made
    // anew.
    writeFile(folder + "keep", "k");
    EXPECT_EQ(getUserDataFolder(0), folder);
    EXPECT_EQ(readFile(folder + "keep"), "k");
}

TEST_F(FoldersTest, SetDefautPermsFollowsTheUmask) {
    writeFile(dir.file("f"), "x");
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0700), 0);
    const struct {
        mode_t mask;
        int file;
        int folder;
        // The logged number is the mask's octal digits read as hexadecimal: 022 gives 0x22 = 34,
        // 077 gives 0x77 = 119 and 027 gives 0x27 = 39. The modes clear the mask's bits from 0666
        // for files and 0777 for folders, so 027 leaves 0640 and 0750.
        const char* reading;
    } cases[] = {{022, 0644, 0755, "34"}, {077, 0600, 0700, "119"}, {027, 0640, 0750, "39"}};
    for (const auto& c : cases) {
        ScopedUmask mask(c.mask);
        setDefautPerms(dir.file("f"));
        setDefautPerms(dir.file("d"));
        EXPECT_EQ(modeOf(dir.file("f")), c.file);
        EXPECT_EQ(modeOf(dir.file("d")), c.folder);
        EXPECT_NE(log().find("VERB: setDefautPerms(Utils:611): Extracted users umask of " +
                             std::string(c.reading) + "\n"),
                  std::string::npos);
    }
    EXPECT_NE(
        log().find("setDefautPerms(Utils:621): file:" + dir.file("d") + " file perms:111101000\n"),
        std::string::npos)
        << "0750 read back in binary digits";
    setDefautPerms(dir.file("missing"));
    EXPECT_NE(log().find("WARN: setDefautPerms(Utils:596): file not found:" + dir.file("missing")),
              std::string::npos);
}

TEST_F(FoldersTest, SetDefautPermsReadsTheUmaskOnce) {
    ScopedUmask mask(022);
    writeFile(dir.file("f"), "x");
    setDefautPerms(dir.file("f"));
    setDefautPerms(dir.file("f"));
    // The scoped mask cleared the kept value, so the first call reads it and logs once, and the
    // second reuses it.
    EXPECT_EQ(count("Extracted users umask"), 1u);
}

TEST_F(FoldersTest, MkDirWithParentsUsesDefaultPermissions) {
    for (const mode_t m : {mode_t{022}, mode_t{077}}) {
        ScopedUmask mask(m);
        const std::string base = dir.file(m == 022 ? "a" : "p");
        // Neither level exists yet, so the parent is created too. Both get 0777 without the mask's
        // bits: 0755 for 022 and 0700 for 077.
        EXPECT_EQ(mkDir(base + "/b/", 0, 1), 0);
        EXPECT_EQ(modeOf(base), 0777 & ~static_cast<int>(m));
        EXPECT_EQ(modeOf(base + "/b"), 0777 & ~static_cast<int>(m));
    }
    EXPECT_NE(log().find("mkDir(Utils:698): Base folder: " + dir.file("a") + "/\n"),
              std::string::npos);
}

TEST_F(FoldersTest, MkDirWithoutParentsFailsOnAMissingParent) {
    EXPECT_EQ(mkDir(dir.file("x/y"), 0, 0), 85);
    EXPECT_NE(log().find("CRIT: mkDir(Utils:709): Failed to create folder: " + dir.file("x/y")),
              std::string::npos);
    // The failed call must not leave the missing parent behind.
    EXPECT_EQ(rt::fileSize(dir.file("x")), -1);
}

TEST_F(FoldersTest, MkDirOfAnExistingFolderDoesNothing) {
    EXPECT_EQ(mkDir(dir.path() + "//", 0, 0), 0);
    // Exactly one line from mkDir shows that it returned right after noticing the folder.
    EXPECT_EQ(count("mkDir(Utils:"), 1u);
    EXPECT_NE(log().find("mkDir(Utils:676): Folder: " + dir.path() + "//"), std::string::npos);
}

TEST_F(FoldersTest, MkDirReplacesAFileOnlyWithForce) {
    writeFile(dir.file("f"), "");
    EXPECT_EQ(mkDir(dir.file("f"), 0, 0), 85);
    EXPECT_NE(
        log().find("mkDir(Utils:687): Desired folder is currently a file. Use force to remove."),
        std::string::npos);
    // Size 0 means the empty file is still there after the refusal; -2 further down means a folder
    // has taken its place.
    EXPECT_EQ(rt::fileSize(dir.file("f")), 0);
    EXPECT_EQ(mkDir(dir.file("f"), 1, 0), 0);
    EXPECT_EQ(rt::fileSize(dir.file("f")), -2);
}

TEST_F(FoldersTest, MkDirForPrivateDataStaysPrivate) {
    ScopedUmask mask(022);
    // The last argument asks for private folders. The mask of 022 alone would give 0755, yet the
    // parent created on the way is 0700 as well.
    EXPECT_EQ(mkDir(dir.file("secret/inner"), 0, 1, true), 0);
    EXPECT_EQ(modeOf(dir.file("secret")), 0700);
    EXPECT_EQ(modeOf(dir.file("secret/inner")), 0700);
}

TEST_F(FoldersTest, WhackFileRefusesRootsAndAcceptsNothing) {
    // An empty name counts as done and returns 1, as does a missing file below, while a refused
    // root returns 0.
    EXPECT_EQ(whackFile(""), 1);
    EXPECT_NE(log().find("whackFile(Utils:633): Ignoring delete of empty file name"),
              std::string::npos);
    // Spellings that amount to the root, such as "/./" and "/..", are refused like "/" itself, and
    // so are bare drive names.
    for (const char* root : {"/", "c:", "C:", "//", "/./", "/.."}) {
        EXPECT_EQ(whackFile(root), 0) << root;
        EXPECT_NE(log().find("CRIT: whackFile(Utils:637): Refusing to delete file [" +
                             std::string(root) + "]"),
                  std::string::npos);
    }
    EXPECT_EQ(whackFile(dir.file("missing")), 1);
}

TEST_F(FoldersTest, WhackFileDeletesTreesButNeverThroughLinks) {
    const std::string outside = dir.file("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    writeFile(outside + "/precious", "keep");
    const std::string tree = dir.file("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0700), 0);
    writeFile(tree + "/sub/.f", "x");
    // The link sits two levels down, so the recursive delete meets it along the way and must
    // remove only the link.
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/sub/link").c_str()), 0);
    EXPECT_EQ(whackFile(tree), 1);
    EXPECT_EQ(rt::fileSize(tree), -1);
    EXPECT_EQ(readFile(outside + "/precious"), "keep");

    // Here the link is the argument itself: its name must go while the folder it leads to keeps
    // its content.
    ASSERT_EQ(::symlink(outside.c_str(), dir.file("alias").c_str()), 0);
    EXPECT_EQ(whackFile(dir.file("alias")), 1);
    EXPECT_EQ(rt::entryKind(dir.file("alias")), rt::EntryKind::None);
    EXPECT_EQ(readFile(outside + "/precious"), "keep");

    // Named directly, the same file can be deleted, so it survived above because of how links are
    // handled and not for lack of permission.
    EXPECT_EQ(whackFile(outside + "/precious"), 1);
    EXPECT_EQ(rt::fileSize(outside + "/precious"), -1);
}

// Records every entry as "base|name|kind" and returns `stopAt`'s result at that call.
struct Walk {
    std::vector<std::string> seen;
    // Compared with the number of entries after adding the current one, so it counts from 1 and
    // the default 0 lets the walk run to its end.
    size_t stopAt = 0;
    int64_t stopWith = 0;
};

int64_t record(rt::FolderListing& listing, const std::string& base, const std::string& name,
               void* context) {
    auto* walk = static_cast<Walk*>(context);
    // The link question comes first, so a link that leads to a folder is recorded as a link.
    const char* kind = listing.isLink() ? "link" : listing.isFolder() ? "folder" : "file";
    walk->seen.push_back(base + "|" + name + "|" + kind);
    // A result other than 0 makes findFile stop and hand that value to its caller.
    return walk->seen.size() == walk->stopAt ? walk->stopWith : 0;
}

// Returns the vector's size when the text is absent, which is why callers test for an index below
// the size.
size_t indexOf(const std::vector<std::string>& v, const std::string& s) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == s) return i;
    return v.size();
}

class FindFileTest : public FoldersTest {
  protected:
    void SetUp() override {
        // The override replaces the base version, so the logger is set up only if it is called
        // here.
        FoldersTest::SetUp();
        ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(dir.file("a/deep").c_str(), 0700), 0);
        writeFile(dir.file("a/deep/x"), "");
        writeFile(dir.file(".hidden"), "");
        writeFile(dir.file("b"), "");
        // Leads back to the top of the tree, so a walk that entered links would go round in
        // circles.
        ASSERT_EQ(::symlink(dir.path().c_str(), dir.file("a/up").c_str()), 0);
    }
};

TEST_F(FindFileTest, WalksDepthFirstAndNeverEntersLinks) {
    Walk walk;
    EXPECT_EQ(findFile(dir.path(), record, &walk, nullptr, 1), 0);
    const std::string base = dir.path();
    // The order of siblings depends on the file system, so the list is compared by count and
    // presence. Only a folder coming before its own content is checked as an order.
    const std::vector<std::string> expected = {base + "|a|folder",  base + "|.hidden|file",
                                               base + "|b|file",    base + "/a|deep|folder",
                                               base + "/a|up|link", base + "/a/deep|x|file"};
    EXPECT_EQ(walk.seen.size(), expected.size());
    for (const auto& e : expected) EXPECT_LT(indexOf(walk.seen, e), walk.seen.size()) << e;
    EXPECT_LT(indexOf(walk.seen, base + "|a|folder"), indexOf(walk.seen, base + "/a|deep|folder"));
    EXPECT_LT(indexOf(walk.seen, base + "/a|deep|folder"),
              indexOf(walk.seen, base + "/a/deep|x|file"));
}

TEST_F(FindFileTest, WithoutRecursionOnlyTheBaseFolder) {
    Walk walk;
    EXPECT_EQ(findFile(dir.path(), record, &walk, nullptr, 0), 0);
    // The three are a, .hidden and b; the entries for the folder itself and its parent are not
    // handed over.
    EXPECT_EQ(walk.seen.size(), 3u);
}

TEST_F(FindFileTest, AHandlerResultEndsTheWalk) {
    Walk walk;
    walk.stopAt = 3;
    walk.stopWith = 7;
    EXPECT_EQ(findFile(dir.path(), record, &walk, nullptr, 1), 7);
    EXPECT_EQ(walk.seen.size(), 3u);
}

TEST_F(FindFileTest, ExcludedEntriesAreNeitherHandedOverNorEntered) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Matches the exact name "a" and names with a leading dot. Leaving out the folder "a" also
    // removes what lies below it, so only b remains.
    pcre2_code* pattern = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("^a$|^\\."),
                                        PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
    ASSERT_NE(pattern, nullptr);
    Walk walk;
    EXPECT_EQ(findFile(dir.path(), record, &walk, pattern, 1), 0);
    // The walk only borrows the compiled pattern; the caller still owns it and frees it
    // afterwards.
    pcre2_code_free(pattern);
    EXPECT_EQ(walk.seen, std::vector<std::string>{dir.path() + "|b|file"});
}

TEST_F(FindFileTest, NamesReachTheFilesTheyName) {
    // The accent is a separate character after a plain e. The name must come back byte for byte,
    // since the single-character form would name another file where the file system doesn't
    // normalise names.
    const std::string decomposed = "Cafe\xCC\x81.txt";  // as a macOS volume would store it
    writeFile(dir.file("a/deep/" + decomposed), "content");
    Walk walk;
    EXPECT_EQ(findFile(dir.file("a/deep"), record, &walk, nullptr, 0), 0);
    const size_t i = indexOf(walk.seen, dir.file("a/deep") + "|" + decomposed + "|file");
    ASSERT_LT(i, walk.seen.size());
    EXPECT_EQ(readFile(dir.file("a/deep") + "/" + decomposed), "content");
}

TEST_F(FindFileTest, AFolderThatCannotBeOpenedGives69) {
    Walk walk;
    EXPECT_EQ(findFile(dir.file("missing"), record, &walk, nullptr, 1), 69);
    EXPECT_TRUE(walk.seen.empty());
    EXPECT_NE(log().find("WARN: findFile(Utils:3403): Can not open [" + dir.file("missing") + "]."),
              std::string::npos);
    EXPECT_NE(
        log().find("findFile(Utils:3396): basePath:" + dir.file("missing") + " *entryHandler:0x"),
        std::string::npos);
    // The folder is fine here, so 77 comes from the missing handler, whereas a folder that can't
    // be opened gives 69.
    EXPECT_EQ(findFile(dir.path(), nullptr, nullptr, nullptr, 1), 77);
}

TEST_F(FindFileTest, LogsEveryListedName) {
    Walk walk;
    findFile(dir.path(), record, &walk, nullptr, 0);
    EXPECT_NE(log().find("findFile(Utils:3409): checking:.hidden\n"), std::string::npos);
    // The parent entry is logged although the handler never gets it, so logging comes before that
    // filter.
    EXPECT_NE(log().find("findFile(Utils:3409): checking:..\n"), std::string::npos);
}

}  // namespace
}  // namespace kv
