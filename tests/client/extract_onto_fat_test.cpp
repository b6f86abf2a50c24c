// -E onto a FAT file system like a USB stick's (fusefat over an image file): every attachment
// arrives under a name the stick takes, whatever its name (long Japanese and Russian names, the
// characters FAT refuses, a trailing dot or blank, one name twice), 300 of them, and a run killed
// while it writes leaves only its hidden file, which the next run sweeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "client_test_support.h"
#include "platform/file.h"
#include "platform/file_naming.h"
#include "platform/folder.h"
#include "platform/replacing_file.h"
#include "platform/unique_fd.h"
#include "support/child_processes.h"
#include "support/fat_stick.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/traced_calls.h"

namespace kv::client {
namespace {

using kvtest::readFile;
using kvtest::RunResult;

class ExtractOntoFat : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting over FUSE needs root here";
        work_ = rt::makeUniqueFolder(dir_->file("work"), "case");
        ASSERT_FALSE(work_.empty());
        stickFolder_ = work("stick");
        ASSERT_EQ(rt::createFolder(stickFolder_, 0700), 0);
    }

    static std::string work(const std::string& name) { return work_ + "/" + name; }
    static RunResult run(const std::vector<std::string>& arguments) {
        return kvtest::runClient(arguments, work_);
    }
    static std::string writeFile(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // A container from alice to bob with these files (path -> content) attached in this order.
    std::string compose(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& files) {
        kvtest::configureStandinAccount(*standin_, "alice");
        std::vector<std::string> arguments = {"-M",
                                              "-o",
                                              work(name),
                                              "-i",
                                              writeFile(work("body.txt"), "stick"),
                                              "-s",
                                              "onto a stick",
                                              "-r",
                                              "bob@example.com",
                                              "-d",
                                              "2"};
        for (const auto& [path, content] : files) arguments.push_back(writeFile(path, content));
        const RunResult r = run(arguments);
        EXPECT_EQ(r.status, 0) << r.errors;
        kvtest::configureStandinAccount(*standin_, "bob");
        return work(name);
    }

    // The files in `folder` but the six the extraction writes for the message itself, with their
    // content.
    static std::map<std::string, std::string> attachmentsIn(const std::string& folder) {
        std::vector<std::string> names;
        rt::listFolder(folder, &names);
        std::map<std::string, std::string> files;
        for (const std::string& name : names)
            if (name.rfind("_r_", 0) != 0) files[name] = readFile(folder + "/" + name);
        return files;
    }

    static inline std::string work_;
    std::string stickFolder_;
};

// Each attachment's name in the form this stick takes: fusefat keeps long names in ASCII only,
// so the characters FAT refuses and then every one outside ASCII become "_"; the second README is
// numbered without a dot at its end, and "dot." and "space " end in "_" where Windows would lose
// the dot or the blank.
TEST_F(ExtractOntoFat, EveryNameArrivesInAFormTheStickTakes) {
    ASSERT_EQ(rt::createFolder(work("one"), 0700), 0);
    ASSERT_EQ(rt::createFolder(work("two"), 0700), 0);
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"報告書二〇二六年第一四半期売上高詳細分析最終版.txt", "_______________________.txt"},
        {"Договор аренды квартиры №12 подписанный.pdf",
         "_______ ______ ________ _12 ___________.pdf"},
        {"a:b.txt", "a_b.txt"},
        {"q?.txt", "q_.txt"},
        {"star*.txt", "star_.txt"},
        {"quo\"te.txt", "quo_te.txt"},
        {"gt>.txt", "gt_.txt"},
        {"lt<.txt", "lt_.txt"},
        {"one/README", "README"},
        {"two/README", "README"},
        {"dot.", "dot_"},
        {"space ", "space_"},
    };
    std::vector<std::pair<std::string, std::string>> files;
    std::map<std::string, std::string> expected;
    for (const auto& [name, arrives] : sent) {
        const std::string content = "the attachment sent as " + name + "\n";
        files.push_back({work(name), content});
        // Which README comes first is the container's order: the other is numbered.
        expected[expected.count(arrives) ? arrives + "_1" : arrives] = content;
    }
    const std::string container = compose("names.kvc", files);
    const kvtest::FatStick stick(work("stick.img"), stickFolder_, 32);
    ASSERT_EQ(stick.error(), "");
    const RunResult r = run({"-E", "-i", container, "-o", stickFolder_});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    std::map<std::string, std::string> arrived = attachmentsIn(stickFolder_);
    if (arrived.count("README") && arrived["README"] != expected["README"])
        std::swap(arrived["README"], arrived["README_1"]);
    EXPECT_EQ(arrived, expected);
    EXPECT_EQ(readFile(stickFolder_ + "/_r_Body.asc"), "\xEF\xBB\xBFstick");
}

// 300 attachments from two messages with the same 150 names into a folder that takes no files
// without a name (a FUSE passthrough, bindfs): the second run numbers every one, and nothing of
// the first is replaced. (fusefat itself loses names in a folder past a few dozen long ones, which
// no FAT stick in a kernel's hands does.)
TEST_F(ExtractOntoFat, ThreeHundredAttachmentsAllArrive) {
    std::vector<std::pair<std::string, std::string>> first, second;
    ASSERT_EQ(rt::createFolder(work("later"), 0700), 0);
    for (int i = 0; i < 150; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.dat", i);
        first.push_back({work(name), "first " + std::string(name)});
        second.push_back({work("later/" + std::string(name)), "second " + std::string(name)});
    }
    const std::string one = compose("one.kvc", first);
    const std::string two = compose("two.kvc", second);
    const std::string backing = work("backing");
    ASSERT_EQ(rt::createFolder(backing, 0700), 0);
    const kvtest::FuseMount passthrough(
        {"/usr/bin/bindfs", "-f", "--no-allow-other", backing, stickFolder_}, stickFolder_,
        work("bindfs.log"));
    ASSERT_EQ(passthrough.error(), "");
    const std::string into = stickFolder_;
    RunResult r = run({"-E", "-i", one, "-o", into});
    EXPECT_EQ(r.status, 0) << r.errors;
    r = run({"-E", "-i", two, "-o", into});
    EXPECT_EQ(r.status, 0) << r.errors;
    const std::map<std::string, std::string> arrived = attachmentsIn(into);
    EXPECT_EQ(arrived.size(), 300u);
    for (int i = 0; i < 150; ++i) {
        char name[16], numbered[16];
        std::snprintf(name, sizeof name, "f%03d.dat", i);
        std::snprintf(numbered, sizeof numbered, "f%03d_1.dat", i);
        EXPECT_EQ(arrived.count(name) ? arrived.at(name) : "", "first " + std::string(name));
        EXPECT_EQ(arrived.count(numbered) ? arrived.at(numbered) : "",
                  "second " + std::string(name));
    }
}

// Killed while it writes: nothing stands under the attachment's name, only the hidden file; the
// next -E removes that and delivers the attachment whole.
TEST_F(ExtractOntoFat, AKilledRunLeavesOnlyItsHiddenFileWhichTheNextSweeps) {
    // Incompressible bytes, so that the stick's writing takes a while.
    std::string big(size_t{24} << 20, '\0');
    uint64_t state = 88172645463325252ull;
    for (size_t i = 0; i < big.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&big[i], &state, 8);
    }
    const std::string container = compose("big.kvc", {{work("movie.mp4"), big}});
    const kvtest::FatStick stick(work("stick.img"), stickFolder_, 96);
    ASSERT_EQ(stick.error(), "");
    RunResult killed;
    std::thread extraction([&] { killed = run({"-E", "-i", container, "-o", stickFolder_}); });
    // Killed once some of the attachment is written, under whatever name.
    bool writing = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!writing && std::chrono::steady_clock::now() < until) {
        std::vector<std::string> names;
        rt::listFolder(stickFolder_, &names);
        for (const std::string& name : names)
            writing = writing || (name.find("movie") != std::string::npos &&
                                  rt::fileSize(stickFolder_ + "/" + name) > 0);
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_t client = 0;
    for (const kvtest::ProcessEntry& p : kvtest::runningProcesses())
        if (p.parent == ::getpid() && rt::baseNameOf(p.program) == "kessvo_client") client = p.pid;
    if (writing && client > 0) ::kill(client, SIGKILL);
    extraction.join();
    ASSERT_TRUE(writing) << "the run was never seen writing";
    ASSERT_EQ(killed.status, -1) << "the run ended before it was killed: " << killed.errors;
    std::vector<std::string> left;
    rt::listFolder(stickFolder_, &left);
    std::vector<std::string> attachmentNames;
    for (const std::string& name : left)
        if (name.find("movie") != std::string::npos) attachmentNames.push_back(name);
    ASSERT_EQ(attachmentNames.size(), 1u);
    EXPECT_EQ(attachmentNames[0].rfind(".movie.mp4" + std::string(rt::kTempMarker), 0), 0u)
        << attachmentNames[0];

    const RunResult next = run({"-E", "-i", container, "-o", stickFolder_});
    EXPECT_EQ(next.status, 0) << next.errors;
    left.clear();
    rt::listFolder(stickFolder_, &left);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string& n) { return n.find("movie") != n.npos; }),
              1)
        << ::testing::PrintToString(left);
    EXPECT_TRUE(readFile(stickFolder_ + "/movie.mp4") == big);
}

// An attachment larger than the room a FAT stick has left (fusefat over an image file of 8 MiB):
// -E tells the stick as full (88) at once, from the library's own refusal, and leaves nothing of
// its own there; the message's own files, which fit, arrive. The same for the file-size limit on
// the exFAT-like stick, where the write itself fails: the file that took part of the attachment
// goes before its name, so the file system never hides it under a name of its own.
TEST_F(ExtractOntoFat, AFullStickIsToldAsFullAndKeepsNothingOfTheAttachment) {
    std::string big(size_t{12} << 20, '\0');
    uint64_t state = 2463534242ull;
    for (size_t i = 0; i + 8 <= big.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&big[i], &state, 8);
    }
    const std::string container = compose("big.kvc", {{work("film.mp4"), big}});
    const std::vector<std::string> theMessagesOwn = {
        "README",        "_r_Body.asc",    "_r_CreationDate.asc", "_r_Recipient.asc",
        "_r_Sender.asc", "_r_Subject.asc", "_r_Type.asc"};
    const auto leftIn = [](const std::string& folder) {
        std::vector<std::string> names;
        rt::listFolder(folder, &names);
        std::sort(names.begin(), names.end());
        return names;
    };
    {
        const kvtest::FatStick fat(work("stick.img"), stickFolder_, 8);
        ASSERT_EQ(fat.error(), "");
        writeFile(stickFolder_ + "/README", "the user's");
        const RunResult r = run({"-E", "-i", container, "-o", stickFolder_});
        EXPECT_EQ(r.status, 88) << r.errors;
        EXPECT_NE(r.errors.find("\"" + stickFolder_ +
                                "/film.mp4\" could not be written: there is not enough free space"),
                  std::string::npos)
            << r.errors;
        EXPECT_EQ(leftIn(stickFolder_), theMessagesOwn);
    }
    const kvtest::ExfatLikeStick exfat(work("backing"), work("exfat"));
    ASSERT_EQ(exfat.error(), "");
    const std::string& exfatFolder = exfat.path();
    writeFile(exfatFolder + "/README", "the user's");
    RunResult r;
    {
        const kvtest::FileSizeLimit limit(size_t{2} << 20);
        r = run({"-E", "-i", container, "-o", exfatFolder});
    }
    EXPECT_EQ(r.status, 88) << r.errors;
    EXPECT_EQ(leftIn(exfatFolder), theMessagesOwn);
    EXPECT_EQ(readFile(exfat.logPath()).find("hidden: "), std::string::npos)
        << readFile(exfat.logPath());
}

// Two -E at once into one folder of a stick whose file system has no way to refuse replacing
// (the exFAT-like one): both succeed, and every attachment of both messages arrives whole, the
// second of each name numbered, round after round. (Their bodies and headers have fixed names,
// which each extraction replaces.)
TEST_F(ExtractOntoFat, TwoExtractionsAtOnceKeepEveryAttachmentOfBoth) {
    const std::vector<std::string> names = {"README", "Счёт €.pdf", "a:b.txt", "報告書.txt"};
    std::vector<std::pair<std::string, std::string>> first, second;
    ASSERT_EQ(rt::createFolder(work("later"), 0700), 0);
    std::multiset<std::string> sent;
    for (const std::string& name : names) {
        first.push_back({work(name), "first message's " + name});
        second.push_back({work("later/" + name), "second message's " + name});
        sent.insert("first message's " + name);
        sent.insert("second message's " + name);
    }
    const std::string one = compose("one.kvc", first);
    const std::string two = compose("two.kvc", second);
    const kvtest::ExfatLikeStick stick(work("backing"), stickFolder_);
    ASSERT_EQ(stick.error(), "");
    ASSERT_EQ(rt::createFolder(work("runs one"), 0700), 0);
    ASSERT_EQ(rt::createFolder(work("runs two"), 0700), 0);
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string into = stickFolder_ + "/round " + std::to_string(round);
        ASSERT_EQ(rt::createFolder(into, 0700), 0);
        RunResult a, b;
        std::thread other([&] {
            b = kvtest::runClient({"-E", "-i", two, "-o", into}, work("runs two"));
        });
        a = kvtest::runClient({"-E", "-i", one, "-o", into}, work("runs one"));
        other.join();
        EXPECT_EQ(a.status, 0) << a.errors;
        EXPECT_EQ(b.status, 0) << b.errors;
        std::multiset<std::string> arrived;
        for (const auto& [name, content] : attachmentsIn(into)) arrived.insert(content);
        EXPECT_EQ(arrived, sent);
        for (const std::string& name : kvtest::treeOf(into))
            EXPECT_EQ(name.find(rt::kTempMarker), std::string::npos) << name;
        if (HasFailure()) break;
    }
}

// The kill at every step of the naming: what the killed process leaves, and the next -E.

// Where the stick is for the killed naming's process, and what it writes there.
constexpr const char* kKilledFolderVariable = "KV_KILLED_NAMING_FOLDER";
const std::string kKilledBody = "<html><body>the body a killed run wrote whole</body></html>";

// The killed naming's process: names a hidden file of the writers' shape "_r_Body.html" in the
// folder, as the writer names a file at a new name and -E an attachment, between two markers that
// strace sees.
void nameBodyBetweenMarkers(const std::string& folder) {
    std::string hidden;
    rt::UniqueFd fd = rt::openHiddenFile(folder + "/_r_Body.html", &hidden);
    ASSERT_TRUE(fd.valid()) << std::strerror(errno);
    ASSERT_TRUE(rt::writeAll(fd.get(), kKilledBody.data(), kKilledBody.size()));
    ::access((folder + "/.naming-begins").c_str(), F_OK);
    const bool named = rt::nameWithoutReplacing({-1, hidden}, folder + "/_r_Body.html");
    ::access((folder + "/.naming-ends").c_str(), F_OK);
    EXPECT_TRUE(named) << std::strerror(errno);
}

// What a process killed while it named leaves in `folder` besides `kept` (file name -> content):
// no folder, nothing under a name but the whole file; only hidden files of the writers' shape. ""
// when so, else what is wrong.
std::string killedLeftWrongly(const std::string& folder,
                              const std::map<std::string, std::string>& kept) {
    std::vector<std::string> names;
    rt::listFolder(folder, &names);
    std::string wrong;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (rt::entryKind(path, false) != rt::EntryKind::File)
            wrong += "not a file: " + name + "\n";
        else if (name == "_r_Body.html" && readFile(path) != kKilledBody)
            wrong += "a part under the name: " + name + "\n";
        else if (name != "_r_Body.html" && !rt::isWriterFileName(name) &&
                 (!kept.count(name) || readFile(path) != kept.at(name)))
            wrong += "not expected: " + name + "\n";
    }
    return wrong;
}

// Names _r_Body.html on the stick at `stick` in a process of its own under strace, killed at each
// system call of the naming in turn; after each, what it left is checked and an -E of `container`
// into the stick must succeed and sweep what is left. The user's README stays as it was.
void killAtEveryStepOfTheNaming(const std::string& testName, const std::string& stick,
                                const std::string& container, const std::string& work) {
    const std::string filter = "ExtractOntoStickKilled." + testName;
    const std::map<std::string, std::string> kept = {{"README", "the user's own README"}};
    const auto reset = [&] {
        std::vector<std::string> names;
        rt::listFolder(stick, &names);
        for (const std::string& name : names)
            ASSERT_EQ(rt::deleteTree(stick + "/" + name), 0) << name;
        for (const auto& [name, content] : kept) kvtest::writeFile(stick + "/" + name, content);
    };
    reset();
    const std::vector<std::string> environment = {std::string(kKilledFolderVariable) + "=" + stick};
    const std::vector<std::string> traced = {"-s", "4096", "-e", "signal=none"};
    const kvtest::TracedRun whole =
        kvtest::traceTestRun(filter, environment, work + "/whole.trace", traced);
    if (!whole.skipped.empty()) GTEST_SKIP() << whole.skipped;
    ASSERT_EQ(whole.status, 0) << whole.trace;
    EXPECT_EQ(readFile(stick + "/_r_Body.html"), kKilledBody);
    const std::vector<kvtest::TracedCall> steps =
        kvtest::callsBetween(whole.trace, "/.naming-begins", "/.naming-ends");
    ASSERT_GE(steps.size(), 3u) << whole.trace;
    int killedAfterNaming = 0;
    for (const kvtest::TracedCall& step : steps) {
        SCOPED_TRACE("killed at " + step.line);
        reset();
        std::vector<std::string> options = traced;
        options.insert(
            options.end(),
            {"-e", "inject=" + step.name + ":signal=SIGKILL:when=" + std::to_string(step.ordinal)});
        const kvtest::TracedRun killed =
            kvtest::traceTestRun(filter, environment, work + "/killed.trace", options);
        // The kill came at the very call: the last one strace saw.
        const std::vector<kvtest::TracedCall> made =
            kvtest::callsBetween(killed.trace, "/.naming-begins", "/.naming-ends");
        ASSERT_FALSE(made.empty()) << killed.trace;
        ASSERT_EQ(made.back().name + "#" + std::to_string(made.back().ordinal),
                  step.name + "#" + std::to_string(step.ordinal))
            << made.back().line;
        ASSERT_NE(killed.status, 0) << made.back().line;
        EXPECT_EQ(killedLeftWrongly(stick, kept), "");
        if (rt::fileSize(stick + "/_r_Body.html") >= 0) ++killedAfterNaming;

        const RunResult next = kvtest::runClient({"-E", "-i", container, "-o", stick}, work);
        EXPECT_EQ(next.status, 0) << next.errors;
        std::vector<std::string> names;
        rt::listFolder(stick, &names);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
                  (std::vector<std::string>{"README", "README_1", "_r_Body.html",
                                            "_r_CreationDate.asc", "_r_Recipient.asc",
                                            "_r_Sender.asc", "_r_Subject.asc", "_r_Type.asc"}));
        EXPECT_EQ(readFile(stick + "/README"), kept.at("README"));
        EXPECT_EQ(readFile(stick + "/README_1"), "the README sent");
        EXPECT_NE(readFile(stick + "/_r_Body.html").find("sent body"), std::string::npos);
    }
    // The last calls came after the file had its name.
    EXPECT_LE(killedAfterNaming, 2);
}

// A container from alice to bob with an HTML body and an attachment README, made in `work`.
std::string bodyAndReadme(const kvtest::StandinProvider& standin, const std::string& work) {
    kvtest::configureStandinAccount(standin, "alice");
    kvtest::writeFile(work + "/body.html", "<html><body>sent body</body></html>");
    kvtest::writeFile(work + "/README", "the README sent");
    const RunResult r =
        kvtest::runClient({"-M", "-o", work + "/sent.kvc", "-i", work + "/body.html", "-s",
                           "killed", "-r", "bob@example.com", "-d", "2", work + "/README"},
                          work);
    EXPECT_EQ(r.status, 0) << r.errors;
    kvtest::configureStandinAccount(standin, "bob");
    return work + "/sent.kvc";
}

// The kill test of `testName` (the process it runs again under strace is that test) on the stick
// `Stick` mounted at "stick" of a temporary folder by `mount` (the folder, the mount point).
template <class Stick>
void killAtEveryStepOn(const std::string& testName,
                       const std::function<std::unique_ptr<Stick>(const kvtest::TempDir&,
                                                                  const std::string&)>& mount) {
    kvtest::StandinClientEnvironment setting;
    ASSERT_EQ(setting.start(), "");
    const std::string work = setting.dir.file("work");
    const std::string container = bodyAndReadme(setting.standin, work);
    const std::string stick = setting.dir.file("stick");
    ASSERT_EQ(rt::createFolder(stick, 0700), 0);
    const std::unique_ptr<Stick> mounted = mount(setting.dir, stick);
    ASSERT_EQ(mounted->error(), "");
    killAtEveryStepOfTheNaming(testName, stick, container, work);
}

TEST(ExtractOntoStickKilled, FatStick) {
    if (const char* folder = std::getenv(kKilledFolderVariable))
        return nameBodyBetweenMarkers(folder);
    if (::geteuid() != 0) GTEST_SKIP() << "mounting over FUSE needs root here";
    killAtEveryStepOn<kvtest::FatStick>(
        "FatStick", [](const kvtest::TempDir& dir, const std::string& stick) {
            return std::make_unique<kvtest::FatStick>(dir.file("stick.img"), stick, 32);
        });
}

TEST(ExtractOntoStickKilled, ExfatLikeStick) {
    if (const char* folder = std::getenv(kKilledFolderVariable))
        return nameBodyBetweenMarkers(folder);
    if (::geteuid() != 0) GTEST_SKIP() << "mounting over FUSE needs root here";
    killAtEveryStepOn<kvtest::ExfatLikeStick>(
        "ExfatLikeStick", [](const kvtest::TempDir& dir, const std::string& stick) {
            return std::make_unique<kvtest::ExfatLikeStick>(dir.file("backing"), stick);
        });
}

}  // namespace
}  // namespace kv::client
