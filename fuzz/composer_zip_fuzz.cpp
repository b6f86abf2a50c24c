// The composer's own zip writers (container/parallel_zip.h, the composer's road; the zip packer,
// the older one) against the reader of an extraction: every archive they make, whatever the
// member's name and content, is read back by its directory (unzipFirstMember), giving back
// exactly the bytes written. The parallel writer's archive, encrypted, lies within the bounds by
// which the composer judges the header's room before it zips (minStoredLength, maxStoredLength).
//
// Input: one byte of shape (bit 0: the zip packer instead of the parallel writer; bits 1-3: the
// size's neighbourhood, see kAround, the two largest only with an offset of 0 or more; bits 4-7:
// which 1 MiB chunks are noise, which deflate does not shrink and the parallel writer stores, and
// which text), two bytes of offset from that size, one byte of name length (0 reads as 1), then the
// name's bytes ("/" and NUL, which no file name holds, read as other bytes), then the seed of the
// content.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "container/container_format.h"
#include "container/parallel_zip.h"
#include "container/part_extraction.h"
#include "container/part_preparer.h"
#include "container/segment_reader.h"
#include "container/zip_packer.h"
#include "crypto/cbc_stream.h"
#include "fuzz_input.h"
#include "platform/file.h"
#include "platform/unique_fd.h"

using kvfuzz::check;

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
// Sizes the writers and readers treat apart: below the composer's least zipped size, the
// parallel writer's sample of a chunk, a stored deflate block, one chunk, the chunks kept in
// memory (past them the writer spills to a scratch file), and past the size from which an
// extraction writes behind on a thread of its own.
constexpr int64_t kAround[] = {
    0,
    kv::kMinCompressSize,
    4096,
    65535,
    kMiB,
    3 * kMiB,
    static_cast<int64_t>(kv::ParallelZip::kKeptChunks) * kMiB,
    kv::SegmentReader::kThreadsFrom,
};

std::string folder;

// Content of `size` bytes: per 1 MiB chunk, noise or text, from a small generator seeded by the
// input; text repeats a block of words made for it (a copy costs less than a word at a time, and
// the large sizes must not make the runs few).
std::string contentOf(int64_t size, unsigned noiseChunks, uint64_t seed) {
    std::string out(static_cast<size_t>(size), '\0');
    static const char kWords[][12] = {"Счёт ", "€ 12,50 ", "请款 ", "שלום ", "😀 ", "line\n"};
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::string words;
    while (words.size() < 8192) words += kWords[next() % 6];
    for (size_t at = 0; at < out.size();) {
        const size_t chunkEnd = std::min(out.size(), (at / kMiB + 1) * kMiB);
        const bool noise = (noiseChunks >> ((at / kMiB) % 4)) & 1;
        while (at < chunkEnd) {
            if (noise) {
                const uint64_t value = next();
                const size_t take = std::min(sizeof value, chunkEnd - at);
                std::memcpy(&out[at], &value, take);
                at += take;
                continue;
            }
            const size_t from = next() % 64;
            const size_t take = std::min(words.size() - from, chunkEnd - at);
            std::memcpy(&out[at], words.data() + from, take);
            at += take;
        }
    }
    return out;
}

// The archive's size.
int64_t zipWithParallelWriter(const std::string& source, int64_t size, const std::string& name,
                              const std::string& zip) {
    const rt::UniqueFd in = rt::openForReading(source);
    kv::ParallelZip writer;
    check(writer.measure(in.get(), size, name, 1765000000, folder, nullptr) == 0);
    rt::UniqueFd out(::open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    check(out.valid());
    int64_t written = 0;
    const auto sink = [&](const unsigned char* data, size_t length) {
        written += static_cast<int64_t>(length);
        return rt::writeAll(out.get(), data, length);
    };
    check(writer.emit(in.get(), sink, nullptr) == 0);
    check(written == writer.archiveSize());
    return written;
}

void zipWithPacker(const std::string& source, const std::string& name, const std::string& zip) {
    rt::removeFile(zip);
    kv::ZipPacker packer;
    check(packer.create(zip) == 0);
    check(packer.addFile(source, name) == 0);
    check(packer.close() == 0);
}

void checkReadsBack(const std::string& zip, const std::string& content) {
    const std::string target = folder + "member";
    check(kv::unzipFirstMember(zip, target, static_cast<int64_t>(content.size())) == 0);
    std::string back;
    check(rt::readWholeFile(target, &back) == 0);
    check(back == content);
    rt::removeFile(target);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = kvfuzz::runFolder("composer-zip");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t shape = data[0];
    const bool packer = shape & 1;
    // The two largest neighbourhoods take seconds a run: only with the offset's upper half, so
    // that they stay one run in 16 or fewer.
    size_t around = (shape >> 1) & 7;
    if (around >= 6 && !(data[2] & 0x80)) around = 0;
    const int64_t offset = static_cast<int64_t>(data[1] | (data[2] << 8)) - 32768;
    // Within 32 KiB either side of the neighbourhood, and never below nothing.
    const int64_t length = std::max<int64_t>(0, kAround[around] + offset);
    const size_t nameLength = std::max<size_t>(1, data[3]);
    std::string name(reinterpret_cast<const char*>(data + 4), std::min(nameLength, size - 4));
    for (char& c : name)
        if (c == '/' || c == '\0') c = static_cast<char>(c ^ 0xA5);
    if (name.empty()) name = "\xff";
    uint64_t seed = 0;
    for (size_t i = 4 + name.size(); i < size; ++i) seed = seed * 131 + data[i];
    const std::string content = contentOf(length, shape >> 4, seed);

    const std::string source = folder + "source";
    check(rt::saveFileAtomic(source, content, 0600) == 0);
    const std::string zip = folder + "archive.zip";
    // The parallel writer makes no archive of nothing (the composer stores small files as
    // they are); the packer does.
    if (packer || length == 0) {
        zipWithPacker(source, name, zip);
    } else {
        const int64_t stored =
            kv::CbcEncryptStream::cipherSize(zipWithParallelWriter(source, length, name, zip));
        if (!kv::storedUncompressed(kv::fileExtension(name), length))
            check(kv::minStoredLength(length, name) <= stored &&
                  stored <= kv::maxStoredLength(length, name));
    }
    checkReadsBack(zip, content);
    rt::removeFile(zip);
    return 0;
}
