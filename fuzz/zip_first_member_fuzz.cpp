// The one-pass reader of a zip archive's first member (container/zip_first_member.h), fed the
// archive in pieces of varying size into an output that lends room of varying size, against the
// whole-archive road (unzipFirstMember, which reads the archive by its directory) as reference.
//
// What must hold: the two roads give one answer. When the one-pass reader accepts the archive,
// the directory road reads the same member from the same bytes, of the same size; when it
// refuses the archive, the directory road, held to the same bound, refuses it too; otherwise it
// declines (NotInOrder, and the caller takes the other road) or reports the output's failure.
// Every step but Going says why. It never hands out more than its bound nor more than the output
// took; once a step is not Going, every later feed and the finish repeat it. (A deflate stream
// that a laxer inflater than zlib takes, such as ISA-L's, is refused by both: the seeds
// inflater-differs-*.)
//
// Input: one byte of shape (bits 0-2: the size of the pieces fed, 7 for sizes that change from
// piece to piece; bits 3-5: the room the output lends; bit 6: a bound of 1000 bytes instead of
// 1 MiB; bit 7: the output fails once it holds 100 bytes), then the archive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/part_extraction.h"
#include "container/zip_first_member.h"
#include "fuzz_input.h"
#include "platform/file.h"
#include "platform/unique_fd.h"

using kvfuzz::check;
using Step = kv::ZipFirstMember::Step;

namespace {

constexpr size_t kPieces[] = {1, 2, 7, 30, 511, 4096, 65536};
constexpr size_t kRooms[] = {1, 3, 16, 100, 4096, 32768, 65536, 1 << 20};
constexpr size_t kFailingOutputAt = 100;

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = kvfuzz::runFolder("zip-first-member");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (size_t{1} << 20)) return 0;
    const uint8_t shape = data[0];
    const std::string archive(reinterpret_cast<const char*>(data + 1), size - 1);
    const int64_t bound = (shape & 0x40) ? 1000 : int64_t{1} << 20;
    const bool outputFails = (shape & 0x80) != 0;
    Collected output(kRooms[(shape >> 3) & 7],
                     outputFails ? kFailingOutputAt : archive.size() * 2000 + 1);
    kv::ZipFirstMember member(bound, output);

    const auto* bytes = reinterpret_cast<const unsigned char*>(archive.data());
    Step step = Step::Going;
    size_t piece = 0;
    for (size_t at = 0; at < archive.size() && step == Step::Going; ++piece) {
        const size_t wanted = (shape & 7) == 7 ? kPieces[(piece * 5 + at) % 7] : kPieces[shape & 7];
        const size_t take = std::min(wanted, archive.size() - at);
        step = member.feed(bytes + at, take);
        at += take;
    }
    if (step == Step::Going) step = member.finish();
    check(member.produced() == static_cast<int64_t>(output.bytes.size()));
    check(member.produced() <= bound);
    if (step == Step::OutputFailed) check(outputFails);
    const std::string zip = folder + "archive.zip";
    const std::string target = folder + "member";
    if (step != Step::Going) {
        check(!member.why().empty());
        check(member.feed(bytes, archive.size()) == step);
        check(member.finish() == step);
        if (step != Step::Refused) return 0;
        // Refused: so is it by the directory's road, within the same bound.
        check(rt::saveFileAtomic(zip, archive, 0600) == 0);
        const rt::UniqueFd in = rt::openForReading(zip);
        check(in.valid());
        check(kv::unzipFirstMemberFrom(in.get(), zip, target, 0, bound) != 0);
        check(rt::fileSize(target) == -1);
        return 0;
    }
    check(member.why().empty());

    // Accepted: the directory's road reads the same member.
    check(rt::saveFileAtomic(zip, archive, 0600) == 0);
    check(kv::unzipFirstMember(zip, target, member.produced()) == 0);
    std::string reference;
    check(rt::readWholeFile(target, &reference) == 0);
    check(reference == output.bytes);
    rt::removeFile(target);
    return 0;
}
