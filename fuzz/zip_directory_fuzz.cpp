// The reader of a zip archive's first member: its directory read first (container/zip_directory.h)
// from the archive's bytes in memory, then the member's data unpacked (container/zip_member_data.h)
// from pieces of varying size into an output that lends room of varying size; against the file
// road of an extraction (unzipFirstMember, which reads the saved archive with the same two).
//
// What must hold: the member found lies within the archive, its data before its end; the data
// never give more than the stated size, nor, deflated, more than kMaxDeflateRatio bytes per
// compressed byte (a stated size beyond that is refused before a byte); a member that comes out
// whole is exactly its stated size, and unzipFirstMember on the same bytes saved to a file gives
// the same bytes; whatever is refused (by the directory, by its stated size, by its data) is
// refused by unzipFirstMember too and leaves no file; the output fails only where it was made to;
// every step but Going says why, and once a step is not Going every later feed and the finish
// repeat it. (A deflate stream that a laxer inflater than zlib takes, such as ISA-L's, is refused:
// the seeds inflater-differs-*.)
//
// Input: one byte of shape (bits 0-2: the size of the pieces fed, 7 for sizes that change from
// piece to piece; bits 3-5: the room the output lends; bit 6: the file road held to 1000 bytes;
// bit 7: the output fails once it holds 100 bytes), then the archive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/part_extraction.h"
#include "container/zip_directory.h"
#include "container/zip_in_memory.h"
#include "container/zip_member_data.h"
#include "fuzz_input.h"
#include "platform/file.h"
#include "platform/unique_fd.h"

using kvfuzz::check;
using Step = kv::MemberData::Step;

namespace {

constexpr size_t kPieces[] = {1, 2, 7, 30, 511, 4096, 65536};
constexpr size_t kRooms[] = {1, 3, 16, 100, 4096, 32768, 65536, 1 << 20};
constexpr size_t kFailingOutputAt = 100;
constexpr int64_t kSmallBound = 1000;
// Members stated larger are only checked to be refused by a file road held to this bound: the
// output here keeps what it is given.
constexpr int64_t kMostKept = int64_t{64} << 20;

std::string folder;

// Takes the member, lending the same room each time; fails once it holds `failAt` bytes.
class Collected final : public kv::MemberOutput {
  public:
    Collected(size_t room, size_t failAt) : buffer_(room), failAt_(failAt) {}
    unsigned char* room(size_t* size) override {
        *size = buffer_.size();
        return buffer_.data();
    }
    bool filled(size_t size) override {
        check(size >= 1 && size <= buffer_.size());
        bytes.append(reinterpret_cast<const char*>(buffer_.data()), size);
        return bytes.size() < failAt_;
    }

    std::string bytes;

  private:
    std::vector<unsigned char> buffer_;
    size_t failAt_;
};

// The file road's answer for `archive`, within `bound`: 0 with the member in `*member`, or not.
int fileRoad(const std::string& archive, int64_t bound, std::string* member) {
    const std::string zip = folder + "archive.zip";
    const std::string target = folder + "member";
    check(rt::saveFileAtomic(zip, archive, 0600) == 0);
    const rt::UniqueFd in = rt::openForReading(zip);
    check(in.valid());
    const int rc = kv::unzipFirstMemberFrom(in.get(), zip, target, 0, bound);
    if (rc != 0) {
        check(rt::fileSize(target) == -1);
        return rc;
    }
    check(rt::readWholeFile(target, member) == 0);
    rt::removeFile(target);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = kvfuzz::runFolder("zip-directory");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (size_t{1} << 20)) return 0;
    const uint8_t shape = data[0];
    const std::string archive(reinterpret_cast<const char*>(data + 1), size - 1);
    const int64_t bound = (shape & 0x40) ? kSmallBound : kv::kNoUnpackBound;
    const bool outputFails = (shape & 0x80) != 0;
    std::string delivered;

    kvtest::ZipInMemory bytes(archive);
    kv::ZipMember member;
    std::string why;
    const bool found = kv::findFirstMember(bytes, &member, &why);
    check(bytes.outside() == 0);
    if (!found) {
        check(!why.empty());
        check(fileRoad(archive, bound, &delivered) != 0);
        return 0;
    }
    const auto archiveSize = static_cast<int64_t>(archive.size());
    check(member.headerAt >= 0 && member.dataAt >= member.headerAt + 30);
    check(member.compressedSize >= 0 && member.size >= 0);
    check(member.dataAt + member.compressedSize <= member.end && member.end <= archiveSize);
    check(member.method == kv::ZipMember::kStored || member.method == kv::ZipMember::kDeflated ||
          member.method == kv::ZipMember::kBzip2);
    if (!kv::statedSizeFault(member).empty() || member.size > kMostKept) {
        check(fileRoad(archive, std::min(bound, kMostKept), &delivered) != 0);
        return 0;
    }

    Collected output(kRooms[(shape >> 3) & 7],
                     outputFails ? kFailingOutputAt : static_cast<size_t>(member.size) + 1);
    kv::MemberData unpacked(member, output);
    const auto* compressed = reinterpret_cast<const unsigned char*>(archive.data()) + member.dataAt;
    const auto length = static_cast<size_t>(member.compressedSize);
    Step step = Step::Going;
    size_t piece = 0;
    for (size_t at = 0; at < length && step == Step::Going; ++piece) {
        const size_t wanted = (shape & 7) == 7 ? kPieces[(piece * 5 + at) % 7] : kPieces[shape & 7];
        const size_t take = std::min(wanted, length - at);
        step = unpacked.feed(compressed + at, take);
        at += take;
        check(unpacked.produced() <= member.size);
        if (member.method == kv::ZipMember::kDeflated)
            check(unpacked.produced() <= kv::kMaxDeflateRatio * static_cast<int64_t>(at));
    }
    if (step == Step::Going) step = unpacked.finish();
    check(unpacked.produced() == static_cast<int64_t>(output.bytes.size()));
    check(unpacked.produced() <= member.size);
    if (step == Step::OutputFailed) check(outputFails);
    if (step != Step::Going) {
        check(!unpacked.why().empty());
        check(unpacked.feed(compressed, std::min<size_t>(length, 1)) == step);
        check(unpacked.finish() == step);
        if (step == Step::Refused) check(fileRoad(archive, bound, &delivered) != 0);
        return 0;
    }
    check(unpacked.why().empty());
    check(unpacked.produced() == member.size);

    // Accepted: the file road delivers the same bytes, or refuses a member beyond its bound.
    const int rc = fileRoad(archive, bound, &delivered);
    if (member.size > bound) {
        check(rc != 0);
        return 0;
    }
    check(rc == 0);
    check(delivered == output.bytes);
    return 0;
}
