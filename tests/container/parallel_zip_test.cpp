// The archive of a zipped part, made in chunks on several cores, the fast chunks ending on a sync
// flush and the thorough ones joined by a walk through their blocks: our reader, python's
// zipfile and Info-ZIP's unzip take it whole, whatever its size against the chunk, however its
// chunks went (fast, thorough, stored) and wherever the last one ends.
#include "container/parallel_zip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/emitted_archive.h"
#include "container/open_fixture.h"
#include "container/part_extraction.h"
#include "container/program_output.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

constexpr size_t kChunk = ParallelZip::kChunk;

// Log lines whose fields a fixed pseudo-random sequence picks, with names in several scripts and
// a byte that is no UTF-8: libdeflate's level 5 makes less of them than zlib's level 6, which
// leaves room for fast chunks.
std::string logText(size_t size) {
    static const char* names[] = {"Zoë",   "Дмитрий", "张伟",          "שרה",
                                  "Émile", "😀 bot",   "caf\xE9 crème", "€uro"};
    uint64_t x = 0x9E3779B97F4A7C15ull;
    std::string text;
    for (uint64_t line = 0; text.size() < size; ++line) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        text += "2024-03-0" + std::to_string(1 + line / 86400 % 9) + " " +
                std::to_string(line / 3600 % 24) + ":" + std::to_string(line / 60 % 60) +
                " INFO request id=" + std::to_string(line) + " user=" + names[x % 8] +
                " path=/api/items/" + std::to_string(x >> 16 & 0xFFFF) +
                " status=" + ((x >> 40) % 10 ? "200" : "404") + "\n";
    }
    text.resize(size);
    return text;
}

TEST(ParallelZip, ArchivesOfEveryShapeReadWholeByEveryReader) {
    struct Case {
        const char* what;
        std::string name;
        std::string bytes;
        size_t fast;  // chunks that must have gone fast: all (kAll), at least one (kSome), none
    };
    constexpr size_t kNone = 0, kSome = 1, kAll = 2;
    const std::vector<Case> cases = {
        {"one byte", "€.txt", "x", kNone},
        {"exactly one chunk", "Привет мир.log", logText(kChunk), kNone},
        {"a chunk and a byte", "שלום עולם.json", logText(kChunk + 1), kNone},
        // The first 17 chunks go thorough (a chunk's way rests on chunks done well before it);
        // here the one after them is the last, a byte alone, and goes fast: a whole stream of
        // its own after the joined ones.
        {"the one chosen chunk is the last, of one byte", "日本語 résumé.log",
         logText(17 * kChunk + 1), kAll},
        {"fast and thorough chunks up to a chunk's end", "😀 emoji.log", logText(24 * kChunk),
         kSome},
        {"fast chunks beside stored ones, ending stored", "mixed €.dat",
         logText(18 * kChunk) + kvtest::randomBytes(kChunk) + logText(4 * kChunk) +
             kvtest::randomBytes(kChunk / 2),
         kSome},
    };
    kvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = dir.file("source");
        kvtest::writeFile(source, c.bytes);
        const rt::UniqueFd in = rt::openForReading(source);
        ASSERT_TRUE(in.valid());
        ParallelZip zip;
        ASSERT_EQ(zip.measure(in.get(), static_cast<int64_t>(c.bytes.size()), c.name, 1700000000,
                              dir.path(), nullptr),
                  0);
        const ParallelZip::ChunkCounts counts = zip.chunkCounts();
        if (c.fast == kNone) EXPECT_EQ(counts.fast, 0u);
        if (c.fast == kSome) {
            EXPECT_GT(counts.fast, 0u);
            EXPECT_GT(counts.full, 0u);
        }
        if (c.fast == kAll) EXPECT_EQ(counts.fast, 1u);
        std::string archive;
        ASSERT_EQ(kvtest::emitInto(zip, in.get(), &archive), 0);
        EXPECT_EQ(static_cast<int64_t>(archive.size()), zip.archiveSize());
        const std::string path = dir.file("archive.zip");
        kvtest::writeFile(path, archive);
        const std::string ours = dir.file("ours.bin");
        ASSERT_EQ(unzipFirstMember(path, ours, static_cast<int64_t>(c.bytes.size())), 0);
        EXPECT_TRUE(kvtest::readFile(ours) == c.bytes);
        EXPECT_EQ(kvtest::programOutput({"/usr/bin/unzip", "-tq", path}).substr(0, 9), "No errors");
        EXPECT_TRUE(kvtest::zipfileMember(path, c.name) == c.bytes);
    }
    // Nothing to compress is refused: such a file is stored, never zipped.
    const rt::UniqueFd empty = rt::openForReading(dir.file("archive.zip"));
    ParallelZip zip;
    EXPECT_NE(zip.measure(empty.get(), 0, "empty.txt", 0, dir.path(), nullptr), 0);
}

}  // namespace
}  // namespace kv
