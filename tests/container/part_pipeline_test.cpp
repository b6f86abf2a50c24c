// Parts encrypted straight into the container: every part decrypts (and unzips, by our reader,
// python's zipfile and Info-ZIP's unzip) to its source, a stored part is byte for byte what the
// crypto library makes of it, and the pipeline's failures (a source that shrinks, or changes
// where it is read again, a full disk, a sink that refuses, a cancel) stop every stage and leave
// no partial container.
#include "container/part_pipeline.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "container/container_format.h"
#include "container/container_output.h"
#include "container/open_fixture.h"
#include "container/opened_container.h"
#include "container/parallel_zip.h"
#include "container/part_extraction.h"
#include "container/part_preparer.h"
#include "container/program_output.h"
#include "container/segment_reader.h"
#include "container/stored_part.h"
#include "crypto/cbc_stream.h"
#include "crypto/hashes.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "support/file_size_limit.h"
#include "support/refused_threads.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using kvtest::randomBytes;

const PartKeys kKeys{
    "cbc-aes-256", std::string("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"),
    "0F0E0D0C0B0A09080706050403020100"};

constexpr size_t kMiB = size_t{1} << 20;

std::string textOfSize(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the log;\n";
    text.resize(size);
    return text;
}

std::vector<std::string> folderNames(const std::string& path) {
    std::vector<std::string> names;
    rt::listFolder(path, &names);
    return names;
}

struct Source {
    std::string name;
    std::string bytes;
    const char* flags;
};

class PartPipelineTest : public ::testing::Test {
  protected:
    std::vector<PlannedPart> plan(const std::vector<Source>& sources) {
        std::vector<PlannedPart> parts;
        int64_t offset = 0;
        for (const Source& s : sources) {
            const std::string path = dir_.file("src-" + std::to_string(parts.size()));
            kvtest::writeFile(path, s.bytes);
            PlannedPart part;
            EXPECT_EQ(planPart(SourceFile{path, {}}, s.name, false, parts.size() + 1, kKeys,
                               dir_.path(), nullptr, &part),
                      0);
            part.entry.offset = offset;
            offset += part.entry.length;
            parts.push_back(std::move(part));
        }
        return parts;
    }

    std::string headerFor(const std::vector<PlannedPart>& parts) {
        ContainerHeader h;
        h.type = "velmo";
        h.cipher = "cbc-aes-256|" + kKeys.iv;
        for (const PlannedPart& p : parts) h.entries.push_back(p.entry);
        std::string text;
        EXPECT_EQ(buildHeaderText(h, &text), 0);
        return text;
    }

    // Runs the parts through the pipeline into memory with the given sinks' extra behaviour.
    int runInto(const std::vector<PlannedPart>& parts, std::string* bytes,
                const std::function<int(size_t call)>& onWrite,
                const std::atomic<bool>* cancel = nullptr) {
        size_t calls = 0;
        PipelineSinks sinks;
        sinks.hash = [](const unsigned char*, size_t) { return 0; };
        sinks.write = [&](const unsigned char* data, size_t size) {
            if (const int rc = onWrite(calls++)) return rc;
            bytes->append(reinterpret_cast<const char*>(data), size);
            return 0;
        };
        return encryptPartsInto(parts, kKeys, sinks, cancel);
    }

    kvtest::TempDir dir_;
};

TEST_F(PartPipelineTest, PartsDecryptToTheirSourcesForEveryReader) {
    const std::vector<Source> sources = {
        {"body.asc", "\xEF\xBB\xBFHello", "A"},
        {"empty.txt", "", "A"},
        {"edge.txt", textOfSize(250), "ZA"},
        {"Résumé 日本.pdf", textOfSize(5000), "ZA"},
        // More chunks than the first pass keeps in memory: the rest waits in a scratch file.
        {"server.log", textOfSize(ParallelZip::kKeptChunks * ParallelZip::kChunk + 3 * kMiB + 77),
         "ZA"},
        {"noise.bin", randomBytes(2 * kMiB + 3), "ZA"},
        // Chunks that deflate cannot shrink go as stored blocks between deflated ones, past the
        // chunks the first pass keeps; the stream ends in a stored block.
        {"mixed.dat",
         randomBytes((ParallelZip::kKeptChunks + 1) * kMiB + 11) + textOfSize(2 * kMiB) +
             randomBytes(kMiB + 9),
         "ZA"},
        // Evenly spread bytes that repeat within deflate's window are still deflated.
        {"repeats.dat",
         [] {
             const std::string block = randomBytes(8 * 1024);
             std::string bytes;
             while (bytes.size() < 3 * kMiB) bytes += block;
             return bytes;
         }(),
         "ZA"},
        {"clip.mp4", randomBytes(2 * kMiB + 5), "A"},
        {"whole.jpg", randomBytes(kMiB), "A"},  // ends exactly on a buffer: a piece of padding
    };
    const std::vector<PlannedPart> parts = plan(sources);
    ASSERT_EQ(parts.size(), sources.size());
    // The compressed output waits in scratch files without a name: none shows in the folder.
    for (const std::string& name : folderNames(dir_.path()))
        EXPECT_EQ(name.rfind("src-", 0), 0u) << name;
    const std::string target = dir_.file("out.kvc");
    std::string hash;
    {
        ContainerOutput output;
        ASSERT_EQ(output.writeParts(target, headerFor(parts), parts, kKeys, nullptr, &hash), 0);
        ASSERT_EQ(output.commit(), 0);
    }
    ContainerHeader layout;
    int64_t dataOffset = 0;
    const std::string file = kvtest::readWritten(target, hash, &layout, &dataOffset);
    ASSERT_EQ(layout.entries.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        const ContainerFileEntry& e = layout.entries[i];
        SCOPED_TRACE(sources[i].name);
        kvtest::expectEntry(e, sources[i].name, sources[i].bytes, sources[i].flags, kKeys);
        const std::string stored = kvtest::storedPart(file, dataOffset, e);
        const std::string plain = kvtest::decryptPart(stored, kKeys, dir_.file(""));
        ASSERT_NE(plain, "");
        if (e.flags.find('Z') == std::string::npos) {
            // Byte for byte what the crypto library makes of the file.
            const std::string alone = dir_.file("alone.bin");
            int64_t error = 0;
            EncryptFile(kKeys.cipher, parts[i].source.path, kKeys.messageKey, alone, &error,
                        kKeys.iv);
            ASSERT_EQ(error, 0);
            EXPECT_TRUE(kvtest::readFile(alone) == stored);
            EXPECT_TRUE(kvtest::readFile(plain) == sources[i].bytes);
            continue;
        }
        if (sources[i].name == "repeats.dat") EXPECT_LT(e.length, e.sourceSize / 10);
        if (sources[i].name == "mixed.dat") EXPECT_LT(e.length, e.sourceSize);
        const std::string ours = dir_.file("ours.bin");
        ASSERT_EQ(unzipFirstMember(plain, ours, e.sourceSize), 0);
        EXPECT_TRUE(kvtest::readFile(ours) == sources[i].bytes);
        EXPECT_TRUE(kvtest::programOutput({"/usr/bin/unzip", "-p", plain}) == sources[i].bytes);
        EXPECT_EQ(kvtest::programOutput({"/usr/bin/unzip", "-tq", plain}).substr(0, 9),
                  "No errors");
        EXPECT_TRUE(kvtest::zipfileMember(plain, sources[i].name,
                                          "assert i.compress_type==zipfile.ZIP_DEFLATED\n"
                                          "assert (i.external_attr>>16)==0o100644\n") ==
                    sources[i].bytes);
    }
    rt::removeFile(target);
}

TEST_F(PartPipelineTest, StreamCipherInPiecesIsTheCryptoLibrarysCipher) {
    for (const size_t size :
         {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4096 + 3}}) {
        SCOPED_TRACE(size);
        const std::string bytes = randomBytes(size);
        std::vector<unsigned char> buffer(bytes.begin(), bytes.end());
        buffer.resize(size + CbcEncryptStream::kBlock);
        CbcEncryptStream cbc;
        ASSERT_EQ(cbc.begin(kKeys.cipher, kKeys.messageKey, kKeys.iv), 0);
        const size_t head = size / 32 * 16;  // two pieces: whole blocks, then the rest
        ASSERT_EQ(cbc.updateInPlace(buffer.data(), head), 0);
        size_t written = 0;
        ASSERT_EQ(cbc.finishInPlace(buffer.data() + head, size - head, &written), 0);
        EXPECT_EQ(static_cast<int64_t>(head + written), CbcEncryptStream::cipherSize(size));
        int64_t error = 0;
        const std::string expected =
            EncryptBytes(kKeys.cipher, bytes, kKeys.messageKey, &error, kKeys.iv);
        std::string hex;
        for (size_t i = 0; i < head + written; ++i) {
            static const char kDigits[] = "0123456789ABCDEF";
            hex += kDigits[buffer[i] >> 4];
            hex += kDigits[buffer[i] & 15];
        }
        EXPECT_EQ(hex, expected);
    }
    CbcEncryptStream other;
    EXPECT_EQ(other.begin("ecb-aes-256", kKeys.messageKey, kKeys.iv), 80);
    EXPECT_EQ(other.begin(kKeys.cipher, "00", kKeys.iv), 77);
    EXPECT_EQ(other.begin(kKeys.cipher, kKeys.messageKey, std::string(32, 'X')), 77);
}

TEST_F(PartPipelineTest, SourcesThatChangeAfterPlanningFailOrAreWrittenAsPlanned) {
    struct Case {
        const char* what;
        Source source;
        bool truncate;      // else the last bytes change at the same size
        bool whileWriting;  // else between planning and writing
        int code;
    };
    // More than the buffers in flight, so that the cut comes before the reading ends.
    const size_t stored = (kPipelineBuffers + 4) * kPipelineBuffer;
    const size_t zipped = (ParallelZip::kKeptChunks + 4) * ParallelZip::kChunk;
    const std::vector<Case> cases = {
        {"a stored part shrinks while read", {"clip.mp4", randomBytes(stored), ""}, true, true, 69},
        {"a zipped part shrinks", {"server.log", textOfSize(zipped), ""}, true, false, 69},
        // Its chunks that deflate cannot shrink are read again while written.
        {"a stored chunk of a zipped part changes",
         {"mixed.log", textOfSize(zipped) + randomBytes(2 * kMiB), ""},
         false,
         false,
         69},
        // Deflated chunks are compressed once, when planned: the container holds the file as
        // it was then, whole and consistent.
        {"a deflated chunk of a zipped part changes",
         {"server.log", textOfSize(zipped), ""},
         false,
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<PlannedPart> parts =
            plan({{"first.jpg", randomBytes(1000), ""}, c.source});
        const std::string path = parts[1].source.path;
        const auto change = [&] {
            if (c.truncate) {
                EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(2 * kMiB)), 0);
            } else {
                std::string changed = c.source.bytes;
                for (size_t i = changed.size() - 100; i < changed.size(); ++i) changed[i] = '#';
                kvtest::writeFile(path, changed);
            }
        };
        if (!c.whileWriting) change();
        std::string bytes;
        const int rc = runInto(parts, &bytes, [&](size_t call) {
            if (call == 0 && c.whileWriting) change();
            return 0;
        });
        EXPECT_EQ(rc, c.code);
        const size_t whole = static_cast<size_t>(parts[0].entry.length + parts[1].entry.length);
        if (c.code != 0) {
            EXPECT_LT(bytes.size(), whole);
            continue;
        }
        ASSERT_EQ(bytes.size(), whole);
        const std::string plain = kvtest::decryptPart(
            bytes.substr(static_cast<size_t>(parts[0].entry.length)), kKeys, dir_.file(""));
        const std::string ours = dir_.file("ours.bin");
        ASSERT_EQ(unzipFirstMember(plain, ours, parts[1].entry.sourceSize), 0);
        EXPECT_TRUE(kvtest::readFile(ours) == c.source.bytes);
    }
}

TEST_F(PartPipelineTest, RefusedWritesAndCancelsStopEveryStage) {
    const std::vector<PlannedPart> parts =
        plan({{"a.mp4", randomBytes(6 * kMiB), ""}, {"b.log", textOfSize(3 * kMiB), ""}});
    std::string bytes;
    // The write sink refuses its third piece: its code, and nothing after it is written.
    EXPECT_EQ(runInto(parts, &bytes, [](size_t call) { return call == 2 ? 70 : 0; }), 70);
    EXPECT_EQ(bytes.size(), 2 * kPipelineBuffer);

    // A cancel while the pieces flow.
    std::atomic<bool> cancel{false};
    bytes.clear();
    EXPECT_EQ(runInto(
                  parts, &bytes,
                  [&](size_t call) {
                      if (call == 1) cancel = true;
                      return 0;
                  },
                  &cancel),
              98);
    EXPECT_EQ(bytes.size(), 2 * kPipelineBuffer);

    // Through the container writer: no temporary file stays, an earlier container is kept.
    const std::string target = dir_.file("out.kvc");
    kvtest::writeFile(target, "earlier");
    std::string hash;
    {
        ContainerOutput output;
        EXPECT_EQ(output.writeParts(target, headerFor(parts), parts, kKeys, &cancel, &hash), 98);
        EXPECT_FALSE(output.written());
    }
    {
        // A full disk: the file may not grow beyond 1 MiB.
        kvtest::FileSizeLimit limit(kMiB);
        ContainerOutput output;
        EXPECT_EQ(output.writeParts(target, headerFor(parts), parts, kKeys, nullptr, &hash), 70);
    }
    EXPECT_EQ(kvtest::readFile(target), "earlier");
    for (const std::string& name : folderNames(dir_.path()))
        EXPECT_EQ(name.find(".kvtmp"), std::string::npos) << name;
}

// A thread the system refuses, at any point of composing or opening, gives 68 or a complete
// result, and never ends the process (a joinable thread left behind would).
TEST_F(PartPipelineTest, ThreadsTheSystemRefusesGiveAStatus) {
    const std::vector<Source> sources = {
        {"server.log", textOfSize((ParallelZip::kKeptChunks + 3) * ParallelZip::kChunk), "ZA"},
        {"a.bin", randomBytes(3 * kMiB), "A"}};
    const std::vector<PlannedPart> parts = plan(sources);
    std::string reference;
    ASSERT_EQ(runInto(parts, &reference, [](size_t) { return 0; }), 0);

    // Measuring works on the caller's thread when no helper starts.
    {
        kvtest::RefusedThreads refused(0);
        PlannedPart again;
        EXPECT_EQ(planPart(SourceFile{dir_.file("src-0"), {}}, "server.log", false, 1, kKeys,
                           dir_.path(), nullptr, &again),
                  0);
        EXPECT_EQ(again.entry.length, parts[0].entry.length);
    }

    // The pipeline's three stages, then the compressing workers: every count of threads the
    // system allows.
    int failedRuns = 0;
    for (int allowed = 0; allowed <= 3 + int(ParallelZip::kMaxThreads); ++allowed) {
        SCOPED_TRACE(allowed);
        std::string bytes;
        int rc = 0;
        {
            kvtest::RefusedThreads refused(allowed);
            rc = runInto(parts, &bytes, [](size_t) { return 0; });
            if (refused.refused() == 0) EXPECT_EQ(rc, 0);
        }
        if (rc == 68) {
            ++failedRuns;
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_TRUE(bytes == reference);
    }
    EXPECT_GE(failedRuns, 3);  // none of the three stages can be done without

    // Opening: the read-ahead and the writes behind.
    const std::string target = dir_.file("out.kvc");
    std::string hash;
    {
        ContainerOutput output;
        ASSERT_EQ(output.writeParts(target, headerFor(parts), parts, kKeys, nullptr, &hash), 0);
        ASSERT_EQ(output.commit(), 0);
    }
    // A container below the size where threads pay is read on the caller's thread alone (the
    // refusals of a threaded reading are the segment reader's tests).
    const bool threaded = rt::fileSize(target) >= SegmentReader::kThreadsFrom;
    for (int allowed = 0; allowed <= 2; ++allowed) {
        SCOPED_TRACE(allowed);
        LoadedContainer loaded;
        int rc = 0;
        {
            kvtest::RefusedThreads refused(allowed);
            rc = loadContainerFile(target, &loaded);
            if (!threaded) EXPECT_EQ(refused.refused(), 0);
        }
        EXPECT_EQ(rc, allowed < 2 && threaded ? 68 : 0);
        if (rc == 0) EXPECT_EQ(lowerAscii(loaded.containerHash), lowerAscii(hash));
    }
}

// Raw deflate of `text` by zlib at level 6, the size a zipped part is held to.
size_t zlibLevelSixSize(const std::string& text) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const size_t size = out.size() - z.avail_out;
    deflateEnd(&z);
    return rc == Z_STREAM_END ? size : 0;
}

// Text of `kind` that varies as real text does: log lines and JSON records whose fields a fixed
// pseudo-random sequence picks, with names in several scripts and a byte that is no UTF-8; prose
// from the licences Debian ships with every system, a line in other scripts after each.
std::string variedText(const std::string& kind, size_t size) {
    static const char* names[] = {"Zoë",   "Дмитрий", "张伟",          "שרה",
                                  "Émile", "😀 bot",   "caf\xE9 crème", "€uro"};
    uint64_t x = 0x9E3779B97F4A7C15ull;
    std::vector<std::string> licences;
    if (kind == "prose") {
        rt::listFolder("/usr/share/common-licenses", &licences);
        std::sort(licences.begin(), licences.end());
    }
    std::string text;
    for (uint64_t line = 0; text.size() < size; ++line) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const std::string name = names[x % 8];
        if (kind == "log") {
            text += "2024-03-0" + std::to_string(1 + line / 86400 % 9) + " " +
                    std::to_string(line / 3600 % 24) + ":" + std::to_string(line / 60 % 60) +
                    " INFO request id=" + std::to_string(line) + " user=" + name +
                    " path=/api/items/" + std::to_string(x >> 16 & 0xFFFF) +
                    " status=" + ((x >> 40) % 10 ? "200" : "404") + "\n";
        } else if (kind == "json") {
            text += "{\"id\": " + std::to_string(line) + ", \"name\": \"" + name + " " +
                    std::to_string(x >> 8 & 1023) +
                    "\", \"active\": " + ((x >> 20) & 1 ? "true" : "false") + ", \"zip\": \"" +
                    std::to_string(x >> 24 & 0xFFFFF) + "\"},\n";
        } else {
            if (licences.empty()) return "";
            text +=
                kvtest::readFile("/usr/share/common-licenses/" + licences[line % licences.size()]);
            text += name + " — Привет мир, 你好世界, שלום עולם\n";
        }
    }
    text.resize(size);
    return text;
}

TEST_F(PartPipelineTest, ZippedTextIsWithinFivePerCentOfZlibLevelSix) {
    for (const std::string kind : {"log", "json", "prose"}) {
        SCOPED_TRACE(kind);
        // Enough chunks that most go after the first sample, where the level is chosen.
        const std::string text = variedText(kind, 24 * kMiB + 4321);
        ASSERT_EQ(text.size(), 24 * kMiB + 4321);
        const size_t reference = zlibLevelSixSize(text);
        ASSERT_GT(reference, 0u);
        const std::vector<PlannedPart> parts = plan({{kind + ".txt", text, "ZA"}});
        ASSERT_EQ(parts.size(), 1u);
        ASSERT_TRUE(parts[0].zip);
        // The archive adds its headers (under 200 bytes for one member) to the deflate data.
        EXPECT_LE(static_cast<double>(parts[0].zip->archiveSize() - 200),
                  1.05 * static_cast<double>(reference));
    }
}

TEST_F(PartPipelineTest, PlanningRefusesWhatCannotBeRead) {
    PlannedPart part;
    EXPECT_EQ(planPart(SourceFile{dir_.file("gone.txt"), {}}, "gone.txt", false, 2, kKeys,
                       dir_.path(), nullptr, &part),
              69);
    EXPECT_EQ(planPart(SourceFile{dir_.path(), {}}, "folder", false, 2, kKeys, dir_.path(), nullptr,
                       &part),
              69);
    const std::string path = dir_.file("a.txt");
    kvtest::writeFile(path, textOfSize(3 * kMiB));
    std::atomic<bool> cancel{true};
    EXPECT_EQ(planPart(SourceFile{path, {}}, "a.txt", false, 2, kKeys, dir_.path(), &cancel, &part),
              98);
    // An empty name has no caption.
    EXPECT_NE(planPart(SourceFile{path, {}}, "", false, 2, kKeys, dir_.path(), nullptr, &part), 0);
}

}  // namespace
}  // namespace kv
