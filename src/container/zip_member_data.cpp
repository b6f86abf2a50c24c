/*
 * Unpacks one zip member piece by piece and checks it against the sizes and CRC-32 its directory
 * states. The constructor picks a decoder by method, feed() passes each compressed piece to the
 * copy, inflate or bunzip loop, and those loops write straight into room lent by the output.
 * Whatever they write goes through take(), which keeps the running size and CRC. Failures go
 * through stop(), whose result later calls repeat. The caller feeds the pieces in order and then
 * calls finish(): until that returns Going, the bytes in the output are unproven.
 */
#include "container/zip_member_data.h"

#include <bzlib.h>
#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "foundation/secret_text.h"

namespace kv {
namespace {

// zlib and libbzip2 count in 32 bits.
constexpr size_t kMaxStep = size_t{1} << 30;

// Blocks for the decoders, each starting with its size so that it is wiped when given back: they
// hold the last plain text (zlib's window, bzip2's block).
constexpr size_t kPrefix = alignof(std::max_align_t);

// The size kept in front leaves the prefix out, and the prefix is one full alignment unit, so the
// address handed on is aligned as operator new's own. Memory running out gives null, which the C
// libraries report as their memory error; an exception must not pass through them.
void* takeBlock(size_t bytes) {
    auto* block = static_cast<unsigned char*>(::operator new(bytes + kPrefix, std::nothrow));
    if (!block) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    return block + kPrefix;
}

// Takes only addresses from takeBlock, since it steps back kPrefix bytes to find the size. The
// wipe must come before the delete, while the block is still owned.
void giveBlock(void* address) {
    if (!address) return;
    unsigned char* block = static_cast<unsigned char*>(address) - kPrefix;
    size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    wipeMemory(address, bytes);
    ::operator delete(block);
}

}  // namespace

// The limit for deflate is size / 1032 rounded up, compared with the compressed size; multiplying
// the compressed size instead could overflow. For 1 compressed byte, a size of 1032 gives 1 + 0
// and passes, while 1033 gives 1 + 1 = 2 and is refused. A bzip2 member gets "" whatever its
// sizes.
std::string statedSizeFault(const ZipMember& member) {
    if (member.method == ZipMember::kDeflated &&
        member.size / kMaxDeflateRatio + (member.size % kMaxDeflateRatio != 0) >
            member.compressedSize)
        return "its directory states " + std::to_string(member.size) +
               " bytes, more than deflate gives for " + std::to_string(member.compressedSize);
    if (member.method == ZipMember::kStored && member.size != member.compressedSize)
        return "it is stored, but states another size than its data's";
    return "";
}

// Owns zlib's state for one member. It cannot be copied because that state points back to its
// z_stream. `started` tells whether inflateInit2 succeeded, so that the destructor ends only a
// stream that was set up.
struct MemberData::Inflater {
    z_stream stream{};
    bool started = false;
    Inflater() {
        stream.zalloc = [](voidpf, uInt items, uInt size) -> voidpf {
            return takeBlock(static_cast<size_t>(items) * size);
        };
        stream.zfree = [](voidpf, voidpf address) { giveBlock(address); };
        // Negative window bits select raw deflate, without zlib's header and Adler-32 trailer,
        // which is how zip holds it. zlib therefore checks no sum here; take() and finish() do
        // that with the CRC-32.
        started = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
    }
    ~Inflater() {
        if (started) inflateEnd(&stream);
        // Wiped only after inflateEnd, which still needs the state pointer and zfree in it.
        wipeMemory(&stream, sizeof stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

// The same ownership for libbzip2, whose state also points back to its bz_stream. Both structs use
// the wiping allocator, so ending the stream wipes the decoder's blocks too.
struct MemberData::Bunzipper {
    bz_stream stream{};
    bool started = false;
    Bunzipper() {
        stream.bzalloc = [](void*, int items, int size) -> void* {
            return takeBlock(static_cast<size_t>(items) * static_cast<size_t>(size));
        };
        stream.bzfree = [](void*, void* address) { giveBlock(address); };
        started = BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK;
    }
    ~Bunzipper() {
        if (started) BZ2_bzDecompressEnd(&stream);
        wipeMemory(&stream, sizeof stream);
    }
    Bunzipper(const Bunzipper&) = delete;
    Bunzipper& operator=(const Bunzipper&) = delete;
};

// A constructor returns no status, so a decoder that cannot start or an unknown method is kept in
// stopped_, and the first feed() or finish() returns it. The member is copied but the output is
// only referenced, so the output must outlive this object.
MemberData::MemberData(const ZipMember& member, MemberOutput& output)
    : member_(member), output_(output) {
    if (member_.method == ZipMember::kDeflated) {
        inflater_ = std::make_unique<Inflater>();
        if (!inflater_->started) stop(Step::OutputFailed, "the inflater cannot start");
    } else if (member_.method == ZipMember::kBzip2) {
        bunzipper_ = std::make_unique<Bunzipper>();
        if (!bunzipper_->started) stop(Step::OutputFailed, "the bzip2 decoder cannot start");
    } else if (member_.method != ZipMember::kStored) {
        stop(Step::Refused, "its method " + std::to_string(member_.method) + " is not read here");
    }
}

// Defined here, where Inflater and Bunzipper are complete types, as unique_ptr needs in order to
// delete them.
MemberData::~MemberData() = default;

// Frees and wipes the decoders at once, so a reference to their stream is dangling after this
// call: the loops below return straight away without touching it.
MemberData::Step MemberData::stop(Step step, std::string why) {
    stopped_ = step;
    why_ = std::move(why);
    inflater_.reset();
    bunzipper_.reset();
    return step;
}

// Counts `made` bytes the decoder put at `out` into the member: false (stopped) when they take it
// past its stated size or the output fails. Bytes refused are wiped where the decoder put them:
// the output never counted them, so it would not wipe them.
bool MemberData::take(unsigned char* out, size_t made) {
    if (made == 0) return true;
    // Compared with what is left, so nothing is added that could overflow. With a stated size of
    // 10 and 8 produced, 3 more bytes exceed the 2 left, and none of the 3 is counted.
    if (static_cast<int64_t>(made) > member_.size - produced_) {
        wipeMemory(out, made);
        stop(Step::Refused, "it unpacks to more than the " + std::to_string(member_.size) +
                                " bytes its directory states");
        return false;
    }
    // Summed before filled(), while the bytes still lie in the lent room; afterwards they are the
    // output's to use.
    crc_ = crc32_gzip_refl(crc_, out, made);
    produced_ += static_cast<int64_t>(made);
    if (!output_.filled(made)) {
        stop(Step::OutputFailed, "the output failed");
        return false;
    }
    return true;
}

// An empty piece is accepted even after the stream's end. The check of ended_ also guards the
// decoders: they are freed at the stream's end, so a later piece must not reach inflate() or
// bunzip().
MemberData::Step MemberData::feed(const unsigned char* data, size_t size) {
    if (stopped_ != Step::Going) return stopped_;
    if (static_cast<int64_t>(size) > member_.compressedSize - fed_)
        return stop(Step::Refused, "it was given more than its compressed size");
    fed_ += static_cast<int64_t>(size);
    if (size == 0) return Step::Going;
    if (ended_)
        return stop(Step::Refused, "its compressed data end before their stated compressed size");
    switch (member_.method) {
        case ZipMember::kDeflated:
            return inflate(data, size);
        case ZipMember::kBzip2:
            return bunzip(data, size);
        // Only stored members get here, as the constructor stopped on other methods.
        default:
            return copyStored(data, size);
    }
}

// Copies as much as each lent room holds: 100 bytes into rooms of 64 go as 64, then 36.
MemberData::Step MemberData::copyStored(const unsigned char* data, size_t size) {
    while (size > 0) {
        size_t room = 0;
        unsigned char* out = output_.room(&room);
        if (!out || room == 0) return stop(Step::OutputFailed, "the output failed");
        const size_t n = std::min(room, size);
        std::memcpy(out, data, n);
        if (!take(out, n)) return stopped_;
        data += n;
        size -= n;
    }
    return Step::Going;
}

// The outer loop cuts the input into steps zlib can count; the inner one calls zlib until a step
// is used up and its output drained.
MemberData::Step MemberData::inflate(const unsigned char* data, size_t size) {
    z_stream& z = inflater_->stream;
    while (size > 0) {
        const size_t step = std::min(size, kMaxStep);
        z.next_in = const_cast<unsigned char*>(data);
        z.avail_in = static_cast<uInt>(step);
        // Runs again when the room was filled exactly, even with no input left, since zlib may
        // still hold output. If it holds none, that extra call makes nothing, leaves room over and
        // ends the loop.
        do {
            size_t room = 0;
            unsigned char* out = output_.room(&room);
            if (!out || room == 0) return stop(Step::OutputFailed, "the output failed");
            z.next_out = out;
            z.avail_out = static_cast<uInt>(std::min(room, kMaxStep));
            const uInt roomGiven = z.avail_out;
            const uInt inBefore = z.avail_in;
            const int rc = ::inflate(&z, Z_NO_FLUSH);
            const size_t made = roomGiven - z.avail_out;
            // Comes before the result code is looked at, so bytes made ahead of an error are
            // counted or wiped as well. On false, `z` is already freed.
            if (!take(out, made)) return stopped_;
            if (rc == Z_STREAM_END) {
                ended_ = true;
                // Leftovers may lie in this step (avail_in) or in steps not yet begun (size >
                // step). Those of a later piece are caught by feed().
                if (z.avail_in > 0 || size > step)
                    return stop(Step::Refused,
                                "its deflate data end before their stated compressed size");
                inflater_.reset();
                return Step::Going;
            }
            // zlib allocates its window during inflate, so memory can run out here. That says
            // nothing about the data, hence OutputFailed and not Refused.
            if (rc == Z_MEM_ERROR)
                return stop(Step::OutputFailed, "the inflater ran out of memory");
            // Z_BUF_ERROR: nothing could be done with this input and room, as when the input ran
            // out; anything else is damage.
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return stop(Step::Refused, std::string("its deflate data are damaged (") +
                                               (z.msg ? z.msg : "inflate " + std::to_string(rc)) +
                                               ")");
            // Input and room were both there, yet neither was used: the same call would repeat
            // forever.
            if (made == 0 && inBefore > 0 && z.avail_in == inBefore && z.avail_out > 0)
                return stop(Step::Refused, "its deflate data do not progress");
        } while (z.avail_in > 0 || z.avail_out == 0);
        data += step;
        size -= step;
    }
    return Step::Going;
}

// The same two loops as inflate(). libbzip2 answers BZ_OK when the input runs out, so any other
// code left at the check below is damage. A second bzip2 stream after the first counts as leftover
// data and is refused.
MemberData::Step MemberData::bunzip(const unsigned char* data, size_t size) {
    bz_stream& z = bunzipper_->stream;
    while (size > 0) {
        const size_t step = std::min(size, kMaxStep);
        z.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(data));
        z.avail_in = static_cast<unsigned>(step);
        do {
            size_t room = 0;
            unsigned char* out = output_.room(&room);
            if (!out || room == 0) return stop(Step::OutputFailed, "the output failed");
            z.next_out = reinterpret_cast<char*>(out);
            z.avail_out = static_cast<unsigned>(std::min(room, kMaxStep));
            const unsigned roomGiven = z.avail_out;
            const unsigned inBefore = z.avail_in;
            const int rc = BZ2_bzDecompress(&z);
            const size_t made = roomGiven - z.avail_out;
            if (!take(out, made)) return stopped_;
            if (rc == BZ_STREAM_END) {
                ended_ = true;
                if (z.avail_in > 0 || size > step)
                    return stop(Step::Refused,
                                "its bzip2 data end before their stated compressed size");
                bunzipper_.reset();
                return Step::Going;
            }
            if (rc == BZ_MEM_ERROR)
                return stop(Step::OutputFailed, "the bzip2 decoder ran out of memory");
            if (rc != BZ_OK)
                return stop(Step::Refused,
                            "its bzip2 data are damaged (" + std::to_string(rc) + ")");
            if (made == 0 && inBefore > 0 && z.avail_in == inBefore && z.avail_out > 0)
                return stop(Step::Refused, "its bzip2 data do not progress");
        } while (z.avail_in > 0 || z.avail_out == 0);
        data += step;
        size -= step;
    }
    return Step::Going;
}

// To be called only after the last piece: called early, it stops the member for good. A deflated
// or bzip2 member of compressed size 0 is refused through ended_, as even empty content needs an
// end mark; an empty stored one passes with size 0 and CRC 0.
MemberData::Step MemberData::finish() {
    if (stopped_ != Step::Going) return stopped_;
    if (fed_ != member_.compressedSize)
        return stop(Step::Refused, "its data end before their stated compressed size");
    if (member_.method != ZipMember::kStored && !ended_)
        return stop(Step::Refused, "its compressed data end early");
    if (produced_ != member_.size || crc_ != member_.crc)
        return stop(Step::Refused, "its first member's CRC-32 or size is not its directory's");
    return Step::Going;
}

}  // namespace kv
