// A corpus of hostile containers (written by make_hostile_corpus.py, not by the library): each
// one gets a clear code, parts are never read beyond the file's data, nothing is written outside
// the target folder, and failures leave no plain text behind. Containers that pass the local
// checks are registered by a malicious sender so that the clearing service releases their key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "container/body_and_files.h"
#include "container/container_opener.h"
#include "container/header_queries.h"
#include "container/opened_container.h"
#include "container/part_extraction.h"
#include "container/transaction.h"
#include "crypto/hashes.h"
#include "foundation/json_access.h"
#include "open_fixture.h"
#include "platform/process.h"
#include "support/fat_stick.h"
#include "support/fifo_reader.h"
#include "support/forked_child.h"

namespace kv {
namespace {

class OpenHostileCorpusTest : public kvtest::OpenFixture {
  protected:
    void SetUp() override {
        OpenFixture::SetUp();
        corpus_ = dir_.file("corpus");
        std::string out;
        int status = -1;
        ASSERT_EQ(
            rt::runProcessCapture(
                {"/usr/bin/python3", "-B",
                 std::string(KV_SOURCE_DIR) + "/tests/container/make_hostile_corpus.py", corpus_},
                "", &out, &status),
            0);
        ASSERT_EQ(status, 0) << out;
        manifest_ = rt::jsonParse(kvtest::readFile(corpus_ + "/manifest.json"));
        ASSERT_TRUE(manifest_);
    }

    std::string manifestText(const char* key) { return jsonGetString(&manifest_->root(), key, ""); }

    // Registers the container as a transaction of `sender` with the corpus's message key.
    bool registerAs(SdkSession* sender, const std::string& path) {
        OpObj* op = newOpObj(sender);
        if (!op) return false;
        int64_t error = 0;
        op->messageKey = manifestText("messageKey");
        op->containerHash = HashOfFile(path, "sha-256", &error, kFormatHex);
        op->containerPath = path;
        op->recipients = manifestText("recipient");
        op->subject = "hostile";
        const bool registered = !kvInitTransaction(op, "", 0, "", -1, "").empty();
        kessvoCleanup(op);
        return registered;
    }

    void checkExtraction(OpObj* op, const std::string& name, const rt::JsonValue& expected) {
        const int64_t index = jsonGetInteger(&expected, "index", 0);
        const int64_t code = jsonGetInteger(&expected, "code", -1);
        SCOPED_TRACE("entry " + std::to_string(index));
        const std::string folder = dir_.file("out/" + name + "-" + std::to_string(index));
        ASSERT_EQ(rt::createFolder(folder, 0700), 0);
        const std::string target = folder + "/target";
        setLastError(0);
        EXPECT_EQ(kessvoParseExtractFile(op, index, target), code == 0 ? 1 : 0);
        EXPECT_EQ(lastError(), code);
        if (code != 0) {
            EXPECT_EQ(kvtest::treeOf(folder), std::vector<std::string>{});
            return;
        }
        EXPECT_EQ(kvtest::treeOf(folder), std::vector<std::string>{"target"});
        int64_t error = 0;
        EXPECT_EQ(rt::fileSize(target), jsonGetInteger(&expected, "size", -1));
        EXPECT_EQ(HashOfFile(target, "sha-256", &error, kFormatHex),
                  jsonGetString(&expected, "sha256", ""));
    }

    void checkOpened(OpObj* op, const std::string& name, const rt::JsonValue& c) {
        if (const rt::JsonValue* header = jsonGetMember(&c, "header", rt::kJsonObject)) {
            for (const rt::JsonMember* m : header->members())
                EXPECT_EQ(kessvoParseHeader(op, m->key), m->value->stringValue()) << m->key;
        }
        const rt::JsonValue* body = jsonGetMember(&c, "body", rt::kJsonObject);
        ASSERT_NE(body, nullptr);
        setLastError(4711);
        const std::string text = kessvoParseBody(op);
        const int64_t bodyCode = jsonGetInteger(body, "code", -1);
        EXPECT_EQ(lastError(), bodyCode == 0 ? (text.empty() ? 0 : 4711) : bodyCode);
        EXPECT_EQ(text, jsonGetString(body, "text", ""));
        setLastError(4711);
        EXPECT_EQ(kessvoParseFileList(op), jsonGetString(&c, "list", "?"));
        EXPECT_EQ(lastError(), 0);
        const rt::JsonValue* extract = jsonGetMember(&c, "extract", rt::kJsonArray);
        ASSERT_NE(extract, nullptr);
        for (size_t k = 0; k < extract->size(); ++k)
            checkExtraction(op, name, *extract->element(k));
    }

    // The case of the corpus named `name`.
    const rt::JsonValue* corpusCase(const std::string& name) {
        const rt::JsonValue* cases = jsonGetMember(&manifest_->root(), "cases", rt::kJsonArray);
        for (size_t i = 0; cases && i < cases->size(); ++i)
            if (jsonGetString(cases->element(i), "file", "") == name) return cases->element(i);
        return nullptr;
    }

    std::string corpus_;
    rt::JsonDocumentPtr manifest_;
};

TEST_F(OpenHostileCorpusTest, EveryContainerGetsAClearCodeAndNothingEscapes) {
    SdkSession* mallory = reader("carol");  // the built-in identity, as the corpus's certificate
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(mallory && bob);
    const rt::JsonValue* cases = jsonGetMember(&manifest_->root(), "cases", rt::kJsonArray);
    ASSERT_NE(cases, nullptr);
    ASSERT_GE(cases->size(), 40u);
    size_t refusedCount = 0;
    for (size_t i = 0; i < cases->size(); ++i) {
        const rt::JsonValue& c = *cases->element(i);
        const std::string name = jsonGetString(&c, "file", "");
        const std::string path = corpus_ + "/" + name;
        SCOPED_TRACE(name + ": " + jsonGetString(&c, "why", ""));
        const int64_t openCode = jsonGetInteger(&c, "open", -1);
        if (openCode != 0) {
            const int before = standin().requestCount("requestKey");
            setLastError(0);
            EXPECT_EQ(kessvoDecryptContainer(bob, path), nullptr);
            EXPECT_EQ(lastError(), openCode);
            EXPECT_EQ(standin().requestCount("requestKey"), before);
            ++refusedCount;
            continue;
        }
        ASSERT_TRUE(registerAs(mallory, path)) << lastError();
        setLastError(4711);
        OpObj* op = kessvoDecryptContainer(bob, path);
        ASSERT_NE(op, nullptr) << lastError();
        EXPECT_EQ(lastError(), 0);
        checkOpened(op, name, c);
        kessvoCleanup(op);
        EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});
    }
    EXPECT_GE(refusedCount, 20u);

    // No name from a container reached the file system, and no work folder is left.
    const rt::JsonValue* forbidden = jsonGetMember(&manifest_->root(), "forbidden", rt::kJsonArray);
    ASSERT_NE(forbidden, nullptr);
    for (const std::string& entry : kvtest::treeOf(dir_.path())) {
        const std::string base = entry.substr(entry.rfind('/') + 1);
        for (size_t k = 0; k < forbidden->size(); ++k)
            EXPECT_NE(base, forbidden->element(k)->stringValue()) << entry;
        EXPECT_EQ(base.find(".kvtmp-"), std::string::npos) << entry;
        EXPECT_EQ(base.find(".cryptoc-"), std::string::npos) << entry;
    }
    EXPECT_EQ(kvtest::treeOf(privateTemp()), std::vector<std::string>{});
    EXPECT_EQ(rt::entryKind("/tmp/body-absolute.asc"), rt::EntryKind::None);
    EXPECT_EQ(rt::entryKind("/tmp/zip-absolute.txt"), rt::EntryKind::None);
}

// A stream gets each part once, as it is read and unpacked, and nothing of it is stored
// anywhere on the way: with the temporary folder missing (TMPDIR names no folder) every part
// reaches a FIFO's reader whole, and a FIFO on a tmpfs of 1 MiB takes parts larger than that (as
// root, in a mount namespace of a child's own). A member that is refused before its first byte
// (it states more than it holds, or more than deflate gives) reaches the stream not at all.
TEST_F(OpenHostileCorpusTest, AStreamGetsEachPartOnce) {
    SdkSession* mallory = reader("carol");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(mallory && bob);
    struct Row {
        const char* container;
        bool onSmallFileSystem;
    };
    const Row rows[] = {
        {"zip-program-stdin-large.kvc", false},  // a FIFO's mode, Info-ZIP from its input
        {"other-zip-descriptor.kvc", false},     // sizes in a data descriptor
        {"zip-comment-longest.kvc", false},
        {"zip-bzip2.kvc", false},
        {"zip-bomb.kvc", false},  // refused: nothing reaches the stream
        {"zip-bomb-descriptor.kvc", false},
        {"zip-stated-beyond-deflate.kvc", false},
        {"zip-program-stdin-large.kvc", true},
        {"part-large.kvc", true},  // stored, 3 MiB
    };
    const bool root = ::geteuid() == 0;
    std::set<std::string> registered;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.container) + (row.onSmallFileSystem ? " on 1 MiB" : ""));
        if (row.onSmallFileSystem && !root) {
            std::cout << "skipped without root: a FIFO on a small tmpfs\n";
            continue;
        }
        const rt::JsonValue* c = corpusCase(row.container);
        ASSERT_NE(c, nullptr);
        const rt::JsonValue* expected = jsonGetMember(c, "extract", rt::kJsonArray)->element(0);
        const bool delivered = jsonGetInteger(expected, "code", -1) == 0;
        const std::string path = corpus_ + "/" + row.container;
        if (registered.insert(path).second) ASSERT_TRUE(registerAs(mallory, path)) << lastError();
        OpObj* op = kessvoDecryptContainer(bob, path);
        ASSERT_NE(op, nullptr) << lastError();
        const std::string folder = dir_.file(std::string("stream-") + row.container +
                                             (row.onSmallFileSystem ? "-small" : ""));
        ASSERT_EQ(rt::createFolder(folder, 0700), 0);
        const std::string got = folder + "/got";
        const int status = kvtest::statusOfChild([&] {
            if (row.onSmallFileSystem &&
                (::unshare(CLONE_NEWNS) != 0 ||
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0))
                ::_exit(3);
            // No temporary folder to put anything into.
            if (::setenv("TMPDIR", (folder + "/no such folder").c_str(), 1) != 0) ::_exit(7);
            const std::string fifo = folder + "/fifo";
            if (::mkfifo(fifo.c_str(), 0600) != 0) ::_exit(4);
            kvtest::FifoReader reader(fifo);
            setLastError(0);
            const bool extracted =
                kessvoParseExtractFile(op, jsonGetInteger(expected, "index", 0), fifo) == 1;
            const std::string bytes = reader.take();
            // What came out, for the parent: outside the small file system.
            if (row.onSmallFileSystem && ::umount2(folder.c_str(), MNT_DETACH) != 0) ::_exit(5);
            kvtest::writeFile(got, bytes);
            ::_exit(extracted ? 0 : lastError() == 70 ? 70 : 6);
        });
        kessvoCleanup(op);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), delivered ? 0 : 70);
        int64_t error = 0;
        EXPECT_EQ(rt::fileSize(got), delivered ? jsonGetInteger(expected, "size", -1) : 0);
        if (delivered)
            EXPECT_EQ(HashOfFile(got, "sha-256", &error, kFormatHex),
                      jsonGetString(expected, "sha256", ""));
    }
}

// What a part's target can take is decided before its first byte, by what its file system states
// (on a tmpfs of the size given, as root in a mount namespace of a child's own), and the bytes that
// reach a write are counted: a member or part that does not fit gets none; one that fits exactly
// is delivered (a member of 4 MiB into 4 MiB, a part of 4 MiB, counted by its plain size, not by
// the 4 MiB and 16 bytes stored with its padding); a file system that states no size (size=0: no
// limit) bounds nothing, and there a member that states more than deflate gives gets no byte
// either; a member whose data give more than its directory and data descriptor state gets no byte
// past that size; and a write that no longer fits because another writer took the room meanwhile is
// not made. Each refusal for room is told as the file system's (ENOSPC, lastWriteRefusal); an
// archive at fault is not.
TEST_F(OpenHostileCorpusTest, WhatDoesNotFitItsFileSystemGetsNoByte) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small tmpfs in a mount namespace needs root";
    SdkSession* mallory = reader("carol");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(mallory && bob);
    struct Row {
        const char* container;
        const char* size;  // the tmpfs's size= option
        bool delivered;
        int64_t mostWritten;  // bytes that may reach writes
        bool takeRoom;        // another writer fills the file system after the first write
        int refusal;          // lastWriteRefusal() when it is not delivered
    };
    constexpr int64_t kAll = INT64_MAX;
    const Row rows[] = {
        {"zip-large.kvc", "1m", false, 0, false, ENOSPC},  // 2.2 MB
        {"other-zip-descriptor.kvc", "128k", false, 0, false, ENOSPC},
        {"part-large.kvc", "1m", false, 0, false, ENOSPC},  // 3 MiB stored
        {"zip-four-mib.kvc", "4m", true, kAll, false, 0},
        {"part-four-mib.kvc", "4m", true, kAll, false, 0},
        {"part-large.kvc", "0", true, kAll, false, 0},
        {"zip-large.kvc", "0", true, kAll, false, 0},
        {"zip-stated-beyond-deflate-large.kvc", "0", false, 0, false, 0},
        {"zip-bomb-descriptor.kvc", "64m", false, 1000, false, 0},
        {"zip-four-mib.kvc", "8m", false, 1 << 20, true, ENOSPC},
    };
    std::set<std::string> registered;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.container) + " on size=" + row.size);
        const std::string path = corpus_ + "/" + row.container;
        if (registered.insert(path).second) ASSERT_TRUE(registerAs(mallory, path)) << lastError();
        OpObj* op = kessvoDecryptContainer(bob, path);
        ASSERT_NE(op, nullptr) << lastError();
        const rt::JsonValue* expected =
            jsonGetMember(corpusCase(row.container), "extract", rt::kJsonArray)->element(0);
        const std::string folder =
            dir_.file(std::string("small-") + row.size + "-" + row.container);
        ASSERT_EQ(rt::createFolder(folder, 0700), 0);
        const std::string result = folder + ".written";
        const int status = kvtest::statusOfChild([&] {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                        (std::string("size=") + row.size).c_str()) != 0)
                ::_exit(3);
            int64_t written = 0;
            const std::string filler = folder + "/another writer's file";
            setPartWriteHook([&](int64_t before, size_t size) {
                written = std::max(written, before + static_cast<int64_t>(size));
                // While the first write is made, another writer takes all but 512 KiB of the
                // room that is left after it.
                if (row.takeRoom && before == 0) {
                    struct statvfs space {};
                    if (::statvfs(folder.c_str(), &space) != 0) ::_exit(8);
                    const int64_t take = static_cast<int64_t>(space.f_bavail * space.f_frsize) -
                                         static_cast<int64_t>(size) - (512 << 10);
                    kvtest::writeFile(filler, std::string(static_cast<size_t>(take), 'f'));
                }
            });
            setLastError(0);
            const bool extracted = kessvoParseExtractFile(op, jsonGetInteger(expected, "index", 0),
                                                          folder + "/target") == 1;
            setPartWriteHook({});
            kvtest::writeFile(result, std::to_string(written));
            if (extracted != row.delivered || (!extracted && lastError() != 70)) ::_exit(4);
            if (!extracted && lastWriteRefusal() != row.refusal) ::_exit(7);
            // Nothing left of a refused part, and what was delivered is whole.
            if (row.takeRoom) rt::removeFile(filler);
            const std::vector<std::string> left = kvtest::treeOf(folder);
            if (left !=
                (row.delivered ? std::vector<std::string>{"target"} : std::vector<std::string>{}))
                ::_exit(5);
            int64_t error = 0;
            if (row.delivered && HashOfFile(folder + "/target", "sha-256", &error, kFormatHex) !=
                                     jsonGetString(expected, "sha256", ""))
                ::_exit(6);
            ::_exit(0);
        });
        kessvoCleanup(op);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const int64_t written = std::stoll(kvtest::readFile(result));
        if (row.mostWritten != kAll) {
            EXPECT_LE(written, row.mostWritten);
        }
        if (row.takeRoom) {
            EXPECT_GT(written, 0);
        }
    }
}

// A FAT stick (fusefat over an image file) that another writer fills in the moment before a write
// of the part: fusefat answers the write that finds no room with EPERM, and the refusal is told
// as the room's all the same (the room read at that moment is smaller than the write); nothing of
// the part stays on the stick.
TEST_F(OpenHostileCorpusTest, AWriteAFatStickRefusesForWantOfRoomIsToldAsNoRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting over FUSE needs root here";
    SdkSession* mallory = reader("carol");
    SdkSession* bob = reader("bob");
    ASSERT_TRUE(mallory && bob);
    const std::string path = corpus_ + "/part-large.kvc";
    ASSERT_TRUE(registerAs(mallory, path)) << lastError();
    OpObj* op = kessvoDecryptContainer(bob, path);
    ASSERT_NE(op, nullptr) << lastError();
    const rt::JsonValue* expected =
        jsonGetMember(corpusCase("part-large.kvc"), "extract", rt::kJsonArray)->element(0);
    const std::string stick = dir_.file("stick");
    ASSERT_EQ(rt::createFolder(stick, 0700), 0);
    {
        const kvtest::FatStick fat(dir_.file("stick.img"), stick, 8);
        ASSERT_EQ(fat.error(), "");
        const std::string filler = stick + "/FILLER.BIN";
        bool filled = false;
        setPartWriteHook([&](int64_t before, size_t) {
            if (before != 0) return;
            // Every byte the stick has left, in steps, until it takes no more.
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const std::string step(64 << 10, 'f');
            while (fd >= 0 && ::write(fd, step.data(), step.size()) > 0) {
            }
            filled = fd >= 0 && ::close(fd) == 0;
        });
        EXPECT_EQ(kessvoParseExtractFile(op, jsonGetInteger(expected, "index", 0), stick + "/part"),
                  0);
        setPartWriteHook({});
        EXPECT_TRUE(filled);
        EXPECT_EQ(lastError(), 70);
        EXPECT_EQ(lastWriteRefusal(), ENOSPC) << std::strerror(lastWriteRefusal());
        EXPECT_EQ(kvtest::treeOf(stick), std::vector<std::string>{"FILLER.BIN"});
    }
    kessvoCleanup(op);
}

}  // namespace
}  // namespace kv
