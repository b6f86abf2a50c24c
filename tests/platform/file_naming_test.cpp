// Naming finished files without replacing, the writers' hidden names, and names in the forms FAT
// takes: tables of international names, a name cut inside a character, and every road of the
// naming (an unnamed file, a named one, links refused, a name already taken).
#include "platform/file_naming.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/unique_fd.h"
#include "platform/utf16.h"
#include "support/fat_stick.h"
#include "support/temp_dir.h"

namespace rt {
namespace {

using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

std::string repeated(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The name between the folder's "/." and the marker of a hidden pattern.
std::string carriedName(const std::string& pattern) {
    const size_t start = pattern.rfind("/.") + 2;
    return pattern.substr(start, pattern.find(kTempMarker, start) - start);
}

TEST(HiddenWorkPattern, CarriesTheNameCutAtACharacterWithinTheLimit) {
    const std::string pid = std::to_string(::getpid());
    struct Case {
        std::string name;
        std::string carried;
    };
    const std::vector<Case> cases = {
        {"notes.txt", "notes.txt"},
        // 24 characters, 73 bytes: 64 bytes end inside the 22nd character, which is left out.
        {"報告書二〇二六年第一四半期売上高詳細分析最終版.txt",
         "報告書二〇二六年第一四半期売上高詳細分析最"},
        {"Договор аренды квартиры №12 подписанный.pdf", "Договор аренды квартиры №12 подпис"},
        {repeated("😀", 20), repeated("😀", 16)},
        {repeated("€", 85), repeated("€", 21)},
        {std::string(300, 'n'), std::string(64, 'n')},
        // What a FAT folder refuses never reaches the hidden name.
        {"a:b?c*d\"e<f>g|h\\i.txt", "a_b_c_d_e_f_g_h_i.txt"},
        {"Preis \xC3\x28 \xFF.txt", "Preis _( _.txt"},
    };
    for (const Case& c : cases) {
        const std::string pattern = hiddenWorkPattern("/some/folder/" + c.name);
        EXPECT_EQ(pattern.rfind("/some/folder/.", 0), 0u) << c.name;
        EXPECT_EQ(carriedName(pattern), c.carried) << c.name;
        EXPECT_TRUE(isValidUtf8(baseNameOf(pattern))) << c.name;
        EXPECT_LE(baseNameOf(pattern).size(), kNameMax) << c.name;
        EXPECT_NE(pattern.find(std::string(kTempMarker) + pid + "-XXXXXX"), std::string::npos);
    }
}

TEST(WindowsName, ReplacesWhatFatRefusesAndKeepsEveryScript) {
    struct Case {
        const char* given;
        const char* windows;
        const char* ascii;
    };
    const std::vector<Case> cases = {
        {"a:b.txt", "a_b.txt", "a_b.txt"},
        {"q?.txt", "q_.txt", "q_.txt"},
        {"star*.txt", "star_.txt", "star_.txt"},
        {"quo\"te.txt", "quo_te.txt", "quo_te.txt"},
        {"gt>.txt", "gt_.txt", "gt_.txt"},
        {"lt<.txt", "lt_.txt", "lt_.txt"},
        {"pipe|back\\.txt", "pipe_back_.txt", "pipe_back_.txt"},
        {"dot.", "dot_", "dot_"},
        {"space ", "space_", "space_"},
        {"tab\there", "tab_here", "tab_here"},
        {"README", "README", "README"},
        {"€ 12,50.pdf", "€ 12,50.pdf", "_ 12,50.pdf"},
        {"Счёт № 7.txt", "Счёт № 7.txt", "____ _ 7.txt"},
        {"中文测试.doc", "中文测试.doc", "____.doc"},
        {"\u202Eمرحبا.txt", "\u202Eمرحبا.txt", "______.txt"},
        {"😀 ok.txt", "😀 ok.txt", "_ ok.txt"},
        {"\xff\xfe\xc3(.bin", "___(.bin", "___(.bin"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowsName(c.given), c.windows) << c.given;
        EXPECT_EQ(nameInForm(c.given, NameForm::AsGiven), c.given);
        EXPECT_EQ(nameInForm(c.given, NameForm::Windows), c.windows) << c.given;
        EXPECT_EQ(nameInForm(c.given, NameForm::Ascii), c.ascii) << c.given;
    }
}

TEST(WindowsName, PlainerFormsSkipThoseThatChangeNothing) {
    NameForm form = NameForm::AsGiven;
    // Windows' form of a Chinese name is the name itself: the next one that differs is ASCII.
    EXPECT_EQ(plainerName("中文.txt", &form, "中文.txt"), "__.txt");
    EXPECT_EQ(form, NameForm::Ascii);
    EXPECT_EQ(plainerName("中文.txt", &form, "__.txt"), "");
    form = NameForm::AsGiven;
    EXPECT_EQ(plainerName("a:b.txt", &form, "a:b.txt"), "a_b.txt");
    EXPECT_EQ(form, NameForm::Windows);
    EXPECT_EQ(plainerName("a:b.txt", &form, "a_b.txt"), "");
    form = NameForm::AsGiven;
    EXPECT_EQ(plainerName("plain.txt", &form, "plain.txt"), "");
}

TEST(FolderNames, APlainLinuxFolderTakesAnyName) {
    TempDir dir;
    EXPECT_EQ(folderNames(dir.path()), FolderNames::Posix);
    EXPECT_TRUE(nameRefused(EILSEQ));
    EXPECT_TRUE(nameRefused(EINVAL));
    EXPECT_TRUE(nameRefused(ENAMETOOLONG));
    EXPECT_FALSE(nameRefused(ENOSPC));
    EXPECT_FALSE(nameRefused(EACCES));
    EXPECT_TRUE(mayBeNameRefusal(EPERM));
    EXPECT_FALSE(mayBeNameRefusal(EEXIST));
}

class Naming : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir_.file(name); }
    // A named file with `content`, as a writer leaves it before it takes its name.
    std::string hidden(const std::string& content) {
        std::string name = hiddenWorkPattern(path("x"));
        fillUniqueLetters(name);
        writeFile(name, content);
        return name;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        listFolder(dir_.path(), &list);
        std::sort(list.begin(), list.end());
        return list;
    }
    TempDir dir_;
};

TEST_F(Naming, ANamedFileTakesAFreeNameAndLosesItsOwn) {
    const std::string from = hidden("new");
    ASSERT_TRUE(nameWithoutReplacing({-1, from}, path("報告書.txt")));
    EXPECT_EQ(readFile(path("報告書.txt")), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"報告書.txt"});
}

TEST_F(Naming, NothingThatStandsThereIsReplaced) {
    writeFile(path("taken.txt"), "the user's");
    ASSERT_EQ(createFolder(path("folder"), 0700), 0);
    ASSERT_EQ(::symlink("nowhere", path("dangling").c_str()), 0);
    const std::string from = hidden("new");
    for (const char* name : {"taken.txt", "folder", "dangling"}) {
        errno = 0;
        EXPECT_FALSE(nameWithoutReplacing({-1, from}, path(name))) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(readFile(path("taken.txt")), "the user's");
    EXPECT_EQ(readFile(from), "new");
}

TEST_F(Naming, AnUnnamedFileIsLinkedAndNumberedPastTakenNames) {
    UniqueFd fd = openUnnamedFile(dir_.path());
    if (!fd.valid()) GTEST_SKIP() << "this file system takes no unnamed files";
    ASSERT_EQ(::write(fd.get(), "whole", 5), 5);
    writeFile(path("README"), "first");
    writeFile(path("README_1"), "second");
    const auto numbered = [&](int n) {
        return path(n == 0 ? "README" : "README_" + std::to_string(n));
    };
    EXPECT_EQ(nameAtFirstFree({fd.get(), ""}, numbered, 5), path("README_2"));
    EXPECT_EQ(readFile(path("README_2")), "whole");
    EXPECT_EQ(readFile(path("README")), "first");
    // Every name taken: EEXIST, nothing changed.
    const std::string from = hidden("more");
    errno = 0;
    EXPECT_EQ(nameAtFirstFree({-1, from}, numbered, 2), "");
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(from), "more");
}

TEST_F(Naming, ARefusedNameIsToldAsTheName) {
    const std::string from = hidden("new");
    errno = 0;
    EXPECT_EQ(nameAtFirstFree(
                  {-1, from}, [&](int) { return path(std::string(300, 'n')); }, 3),
              "");
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_TRUE(nameRefused(errno));
    EXPECT_EQ(readFile(from), "new");
}

// On FAT (fusefat: no links, no RENAME_NOREPLACE, case folded) the last road still replaces
// nothing, also not a name that differs only in case, and a name the stick refuses leaves the
// file where it was: fusefat loses a file whose rename it refuses.
TEST(NamingOnFat, TheLastRoadReplacesNothingAndLosesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting over FUSE needs root here";
    TempDir dir;
    const std::string stick = dir.file("stick");
    ASSERT_EQ(createFolder(stick, 0700), 0);
    const kvtest::FatStick fat(dir.file("stick.img"), stick, 32);
    ASSERT_EQ(fat.error(), "");
    EXPECT_EQ(folderNames(stick), FolderNames::Windows);
    std::string hidden = hiddenWorkPattern(stick + "/a:b.txt");
    fillUniqueLetters(hidden);
    writeFile(hidden, "new");
    writeFile(stick + "/README", "the user's");

    errno = 0;
    EXPECT_FALSE(nameWithoutReplacing({-1, hidden}, stick + "/a:b.txt"));
    EXPECT_TRUE(mayBeNameRefusal(errno)) << std::strerror(errno);
    EXPECT_EQ(readFile(hidden), "new");
    errno = 0;
    EXPECT_FALSE(nameWithoutReplacing({-1, hidden}, stick + "/readme"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(stick + "/README"), "the user's");
    EXPECT_EQ(readFile(hidden), "new");

    EXPECT_TRUE(nameWithoutReplacing({-1, hidden}, stick + "/" + windowsName("a:b.txt")));
    EXPECT_EQ(readFile(stick + "/a_b.txt"), "new");
    std::vector<std::string> names;
    listFolder(stick, &names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"README", "a_b.txt"}));
}

// exfat-fuse's way with a name exFAT refuses (here kv_refusing_names_fs, which answers as it
// does): "no such file" wherever the name is used. Naming tells it as the name's refusal, leaves
// the file where it was and then takes the name's Windows form; a trailing dot or blank, which
// that stick keeps, stays; a folder of the user's at a name is taken like a file; and nothing is
// left behind on the way (no folder, no probe).
TEST(NamingOnExfatLikeStick, ANameAnsweredAsMissingIsRefusedAndNothingIsLost) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting over FUSE needs root here";
    TempDir dir;
    const kvtest::ExfatLikeStick exfat(dir.file("backing"), dir.file("stick"));
    ASSERT_EQ(exfat.error(), "");
    const std::string& stick = exfat.path();
    // Its mount does not say what it serves.
    EXPECT_EQ(folderNames(stick), FolderNames::Unknown);
    EXPECT_EQ(nameError(ENOENT, stick + "/a:b.txt"), EINVAL);
    EXPECT_EQ(nameError(ENOENT, stick + "/gone/a:b.txt"), ENOENT);
    EXPECT_EQ(nameError(ENOENT, dir.file("a:b.txt")), ENOENT);
    EXPECT_EQ(nameError(EACCES, stick + "/a:b.txt"), EACCES);

    struct Case {
        std::string name;
        std::string arrives;
    };
    const std::vector<Case> cases = {
        {"a:b?c*d\"e<f>g|h.txt", "a_b_c_d_e_f_g_h.txt"},
        {"back\\slash.txt", "back_slash.txt"},
        {"Счёт: 12,50 €.pdf", "Счёт_ 12,50 €.pdf"},
        {"報告書|最終版.txt", "報告書_最終版.txt"},
        {"\u202Eمرحبا?.txt", "\u202Eمرحبا_.txt"},
        {"😀*.txt", "😀_.txt"},
        {"dot.", "dot."},
        {"space ", "space "},
    };
    std::vector<std::string> expected = {"taken"};
    ASSERT_EQ(createFolder(stick + "/taken", 0700), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string hidden = hiddenWorkPattern(stick + "/" + c.name);
        fillUniqueLetters(hidden);
        writeFile(hidden, "content of " + c.name);
        errno = 0;
        if (c.arrives != c.name) {
            EXPECT_FALSE(nameWithoutReplacing({-1, hidden}, stick + "/" + c.name));
            EXPECT_TRUE(nameRefused(errno)) << std::strerror(errno);
            EXPECT_EQ(readFile(hidden), "content of " + c.name);
        }
        errno = 0;
        EXPECT_FALSE(nameWithoutReplacing({-1, hidden}, stick + "/taken"));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_TRUE(nameWithoutReplacing({-1, hidden}, stick + "/" + c.arrives))
            << std::strerror(errno);
        EXPECT_EQ(readFile(stick + "/" + c.arrives), "content of " + c.name);
        expected.push_back(c.arrives);
    }
    std::vector<std::string> names;
    listFolder(stick, &names);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// Where nothing refuses replacing, a writer names its file only while it holds the folder's naming
// lock: another writer of ours holding it (here the test) keeps the name free until it lets go,
// then the file takes it.
TEST(NamingOnExfatLikeStick, AWriterNamesOnlyUnderTheFoldersNamingLock) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting over FUSE needs root here";
    TempDir dir;
    const kvtest::ExfatLikeStick exfat(dir.file("backing"), dir.file("stick"));
    ASSERT_EQ(exfat.error(), "");
    const std::string& stick = exfat.path();
    std::string hidden = hiddenWorkPattern(stick + "/Отчёт.txt");
    fillUniqueLetters(hidden);
    writeFile(hidden, "whole");
    const UniqueFd folder(::open(stick.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(folder.get(), LOCK_EX), 0);
    std::atomic<bool> started{false}, named{false};
    std::thread writer([&] {
        started = true;
        named = nameWithoutReplacing({-1, hidden}, stick + "/Отчёт.txt");
    });
    while (!started) std::this_thread::yield();
    // What the writer does meanwhile takes a few FUSE calls, far less than this.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fileSize(stick + "/Отчёт.txt"), -1);
    EXPECT_FALSE(named);
    ASSERT_EQ(::flock(folder.get(), LOCK_UN), 0);
    writer.join();
    EXPECT_TRUE(named);
    EXPECT_EQ(readFile(stick + "/Отчёт.txt"), "whole");
}

}  // namespace
}  // namespace rt
