// Writing a container from prepared parts: every part decrypts (and unzips) to its source, the
// captions to the file names, the hash covers the file; failures leave no partial output and
// never touch an earlier file at the target path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "container/container_format.h"
#include "container/container_output.h"
#include "container/part_preparer.h"
#include "container/stored_part.h"
#include "crypto/cryptoc_loader.h"
#include "crypto/hashes.h"
#include "crypto/symmetric_ciphers.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

const PartKeys kKeys{
    "cbc-aes-256", std::string("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"),
    "0F0E0D0C0B0A09080706050403020100"};

std::string textOfSize(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) text += "row " + std::to_string(i) + ";";
    text.resize(size);
    return text;
}

// The one member of a zip archive, read by python3's zipfile.
std::string unzipOnly(const std::string& archive, const std::string& member) {
    std::string out;
    int status = -1;
    rt::runProcessCapture({"/usr/bin/python3", "-c",
                           "import sys,zipfile\n"
                           "z=zipfile.ZipFile(sys.argv[1])\n"
                           "assert z.namelist()==[sys.argv[2]], z.namelist()\n"
                           "sys.stdout.buffer.write(z.read(sys.argv[2]))",
                           archive, member},
                          "", &out, &status);
    return status == 0 ? out : "<unzip failed>";
}

std::vector<std::string> folderNames(const std::string& path) {
    std::vector<std::string> names;
    rt::listFolder(path, &names);
    return names;
}

struct Source {
    std::string name;
    std::string bytes;
    bool enforced;
    const char* flags;
};

class ContainerWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        work_ = dir_.path() + "/work/";
        ASSERT_EQ(rt::createFolder(dir_.path() + "/work", 0700), 0);
    }

    std::vector<PreparedPart> prepare(const std::vector<Source>& sources) {
        std::vector<PreparedPart> parts;
        int64_t offset = 0;
        for (const Source& s : sources) {
            const std::string path = dir_.file(s.name);
            kvtest::writeFile(path, s.bytes);
            PreparedPart part;
            EXPECT_EQ(preparePart(path, s.name, s.enforced, parts.size() + 1, work_, kKeys, &part),
                      0)
                << s.name;
            part.entry.offset = offset;
            offset += part.entry.length;
            parts.push_back(part);
        }
        return parts;
    }

    std::string headerFor(const std::vector<PreparedPart>& parts) {
        ContainerHeader h;
        h.type = "velmo";
        h.cipher = kKeys.cipher + "|" + kKeys.iv;
        h.bodyFormat = "ASCII";
        h.bodyFilename = "body.asc";
        for (const PreparedPart& p : parts) h.entries.push_back(p.entry);
        std::string text;
        EXPECT_EQ(buildHeaderText(h, &text), 0);
        return text;
    }

    kvtest::TempDir dir_;
    std::string work_;
};

TEST_F(ContainerWriterTest, PartsDecryptToTheirSources) {
    const std::vector<Source> sources = {
        {"body.asc", "\xEF\xBB\xBFHello", false, "A"},
        {"report.TXT", textOfSize(1000), false, "ZA"},
        {"photo.JPG", textOfSize(1000), false, "A"},
        {"small.txt", textOfSize(249), false, "A"},
        {"edge.txt", textOfSize(250), false, "ZA"},
        {"empty.txt", "", false, "A"},
        {"Résumé 日本.pdf", textOfSize(5000), false, "ZA"},
        {"README", textOfSize(400), false, "ZA"},
        {"terms.pdf", textOfSize(3000), true, "EZA"},
    };
    const std::vector<PreparedPart> parts = prepare(sources);
    ASSERT_EQ(parts.size(), sources.size());
    const std::string target = dir_.file("out.kvc");
    ContainerOutput output;
    std::string hash;
    ASSERT_EQ(output.write(target, headerFor(parts), parts, &hash), 0);
    ASSERT_EQ(output.commit(), 0);
    ContainerHeader layout;
    int64_t dataOffset = 0;
    const std::string file = kvtest::readWritten(target, hash, &layout, &dataOffset);
    ASSERT_EQ(layout.entries.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        const ContainerFileEntry& e = layout.entries[i];
        SCOPED_TRACE(sources[i].name);
        kvtest::expectEntry(e, sources[i].name, sources[i].bytes, sources[i].flags, kKeys);
        EXPECT_EQ(e.storedName, storedPartName(i, fileExtension(sources[i].name)));
        const std::string plain =
            kvtest::decryptPart(kvtest::storedPart(file, dataOffset, e), kKeys, dir_.file(""));
        ASSERT_NE(plain, "");
        const std::string bytes = e.flags.find('Z') != std::string::npos
                                      ? unzipOnly(plain, sources[i].name)
                                      : kvtest::readFile(plain);
        EXPECT_EQ(bytes, sources[i].bytes);
    }
    // Zips are gone once encrypted; only the encrypted parts stay for the writer.
    for (const std::string& name : folderNames(work_))
        EXPECT_NE(name.find(".enc"), std::string::npos) << name;
}

TEST_F(ContainerWriterTest, MissingSourceFailsWithTheCryptoCode) {
    PreparedPart part;
    const int rc = preparePart(dir_.file("gone.txt"), "gone.txt", false, 2, work_, kKeys, &part);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(folderNames(work_).empty());
    EXPECT_NE(preparePart(dir_.path(), "folder", false, 2, work_, kKeys, &part), 0);
    EXPECT_TRUE(folderNames(work_).empty());
}

TEST_F(ContainerWriterTest, FailuresLeaveNoPartialFileAndKeepTheEarlierOne) {
    std::vector<PreparedPart> parts =
        prepare({{"a.txt", textOfSize(4000), false, "ZA"}, {"b.bin", textOfSize(100), false, "A"}});
    const std::string header = headerFor(parts);
    const std::string target = dir_.file("out.kvc");
    kvtest::writeFile(target, "earlier container");
    ::chmod(target.c_str(), 0640);
    std::string hash;

    // A part that no longer holds its recorded length is a read-back failure.
    kvtest::writeFile(parts[1].encryptedPath, "short");
    {
        ContainerOutput output;
        EXPECT_EQ(output.write(target, header, parts, &hash), 69);
        EXPECT_FALSE(output.written());
    }
    // So is a part that is gone.
    rt::removeFile(parts[1].encryptedPath);
    {
        ContainerOutput output;
        EXPECT_EQ(output.write(target, header, parts, &hash), 69);
    }
    // A written but never committed file disappears with its writer.
    parts.pop_back();
    {
        ContainerOutput output;
        ASSERT_EQ(output.write(target, headerFor(parts), parts, &hash), 0);
        EXPECT_TRUE(output.written());
    }
    EXPECT_EQ(kvtest::readFile(target), "earlier container");
    const std::vector<std::string> left = folderNames(dir_.path());
    for (const std::string& name : left) EXPECT_EQ(name.find(".kvtmp"), std::string::npos) << name;

    // Committed, the new file takes the earlier file's mode.
    ContainerOutput output;
    ASSERT_EQ(output.write(target, headerFor(parts), parts, &hash), 0);
    ASSERT_EQ(output.commit(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(kvtest::readFile(target), "earlier container");

    ContainerOutput nowhere;
    EXPECT_EQ(nowhere.write(dir_.file("no/folder/out.kvc"), header, parts, &hash), 70);
    // A folder at the target is refused before a byte is written.
    ContainerOutput folderTarget;
    EXPECT_EQ(folderTarget.write(dir_.path() + "/work", headerFor(parts), parts, &hash), 70);
    EXPECT_FALSE(folderTarget.written());
    EXPECT_TRUE(rt::isFolder(dir_.path() + "/work"));
}

// A container must be read back to be registered: a FIFO (directly or through a link) or a
// descriptor's name is refused before it is opened, so a reader waiting on the FIFO sees no writer
// come and go (no end of input, no hang-up) and reads nothing.
TEST_F(ContainerWriterTest, AStreamAtTheTargetIsRefusedBeforeItIsOpened) {
    std::vector<PreparedPart> parts = prepare({{"a.txt", textOfSize(4000), false, "ZA"}});
    const std::string fifo = dir_.file("Вывод € 输出.kvc");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), dir_.file("link.kvc").c_str()), 0);
    for (const std::string& target : {fifo, dir_.file("link.kvc"), std::string("/dev/fd/1")}) {
        SCOPED_TRACE(target);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        std::string hash;
        ContainerOutput output;
        EXPECT_EQ(output.write(target, headerFor(parts), parts, &hash), 70);
        pollfd seen{reader, POLLIN, 0};
        EXPECT_EQ(::poll(&seen, 1, 0), 0) << "a writer came and went: " << seen.revents;
        ::close(reader);
        EXPECT_EQ(kvtest::kindAt(fifo), 'p');
    }
}

TEST_F(ContainerWriterTest, CaptionAndHashFailuresFailTheStep) {
    // A caption that cannot be made (an empty name encrypts to nothing).
    const std::string path = dir_.file("a.txt");
    kvtest::writeFile(path, textOfSize(100));
    PreparedPart part;
    part.entry.caption = "untouched";
    EXPECT_NE(preparePart(path, "", false, 1, work_, kKeys, &part), 0);
    EXPECT_EQ(part.entry.caption, "untouched");

    // No crypto library for the hash: its code, and no file left behind.
    std::vector<PreparedPart> parts = prepare({{"b.txt", textOfSize(300), false, "ZA"}});
    const std::string target = dir_.file("out.kvc");
    kvtest::writeFile(target, "earlier");
    resetCryptoTableForTesting();
    setCryptoLibraryCandidatesForTesting({dir_.file("no-such-library.so")});
    std::string hash = "untouched";
    int rc = 0;
    {
        ContainerOutput output;
        rc = output.write(target, headerFor(parts), parts, &hash);
    }
    setCryptoLibraryCandidatesForTesting({});
    resetCryptoTableForTesting();
    EXPECT_EQ(rc, 75);
    EXPECT_EQ(kvtest::readFile(target), "earlier");
    for (const std::string& name : folderNames(dir_.path()))
        EXPECT_EQ(name.find(".kvtmp"), std::string::npos) << name;
}

}  // namespace
}  // namespace kv
