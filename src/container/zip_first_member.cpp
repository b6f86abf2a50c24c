#include "container/zip_first_member.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "container/zip_records.h"
#include "foundation/secret_text.h"

namespace kv {
namespace {

using namespace zip;

// Extra-field blocks: Zip64 sizes, Info-ZIP's extended timestamp, Unix ids (two forms) and old
// Unix times, NTFS times, the Java archive marker.
constexpr uint16_t kTimestampExtra = 0x5455;
constexpr uint16_t kUnixIdsExtra = 0x7875;
constexpr uint16_t kUnixOwnerExtra = 0x7855;
constexpr uint16_t kOldUnixExtra = 0x5855;
constexpr uint16_t kNtfsExtra = 0x000A;
constexpr uint16_t kJarExtra = 0xCAFE;
// Hosts whose "made by" external attributes carry a Unix mode in their upper half.
constexpr unsigned kUnixHost = 3;
constexpr unsigned kMacHost = 19;
constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kModeType = 0170000;
constexpr uint32_t kModeRegular = 0100000;
// While the member's data pass, the bytes kept from their end: what the inflater may have read
// past the end of its stream, where a directory may start right after the data.
constexpr size_t kDataOverlap = 4096;
// zlib counts in 32 bits.
constexpr size_t kMaxInflateStep = size_t{1} << 30;

// Extra-field blocks as the profile's writers make them: whole blocks, one Zip64 block at most,
// and no kind but these, each of the length its writers give it (`central`: in a directory
// entry, where Info-ZIP shortens some). The Zip64 block is returned in `*block` (null without
// one) and `*size`. Any other block (a Unicode path, which the reader by directory would take for
// the name, an "xl" field that changes the file's type, alignment padding) or length: false.
bool extraFits(const unsigned char* extra, size_t length, bool central, const unsigned char** block,
               size_t* size) {
    *block = nullptr;
    *size = 0;
    size_t at = 0;
    while (at + 4 <= length) {
        const uint16_t id = le16(extra + at);
        const size_t n = le16(extra + at + 2);
        const unsigned char* b = extra + at + 4;
        if (at + 4 + n > length) return false;
        bool fits = false;
        switch (id) {
            case kZip64Extra:
                fits = *block == nullptr;
                *block = b;
                *size = n;
                break;
            case kTimestampExtra: {
                const unsigned flags = n > 0 ? b[0] : 0x80;
                const size_t times = static_cast<size_t>(__builtin_popcount(flags & 7));
                fits = (flags & ~7u) == 0 &&
                       (n == 1 + 4 * times || (central && (flags & 1) && n == 5));
                break;
            }
            case kUnixIdsExtra: {
                const auto idSize = [](unsigned s) { return s == 1 || s == 2 || s == 4 || s == 8; };
                fits = n == 0 || (n >= 3 && b[0] == 1 && idSize(b[1]) && 3u + b[1] <= n &&
                                  idSize(b[2 + b[1]]) && n == 3u + b[1] + b[2 + b[1]]);
                break;
            }
            case kUnixOwnerExtra:
                fits = n == 0 || n == 4;
                break;
            case kOldUnixExtra:
                fits = n == 8 || n == 12;
                break;
            case kNtfsExtra:
                fits = n == 32 && le16(b + 4) == 1 && le16(b + 6) == 24;
                break;
            case kJarExtra:
                fits = n == 0;
                break;
            default:
                break;
        }
        if (!fits) return false;
        at += 4 + n;
    }
    return at == length;
}

// The 64-bit values of the fields whose 32-bit value is unset, in the order given, from a Zip64
// block of exactly as many values (or, in a local header, `localBoth`: of both sizes whatever
// is unset, as some writers make it). False when the block does not fit.
bool readZip64(const unsigned char* block, size_t size, bool localBoth,
               std::initializer_list<uint64_t*> fields) {
    size_t taken = 0;
    for (uint64_t* field : fields) {
        if (*field != kUnset32) continue;
        if (!block || taken + 8 > size) return false;
        *field = le64(block + taken);
        taken += 8;
    }
    return block == nullptr ? taken == 0 : taken == size || (localBoth && size == 16);
}

bool fitsSigned(uint64_t value) {
    return value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

}  // namespace

// zlib's raw inflate, the one the reader by directory (libarchive) runs: a stream it refuses is
// refused here too. Other inflaters (ISA-L among them) take some damaged streams that zlib
// refuses, such as code sets that are incomplete or distances before the stream's start, and
// would deliver a member that the other road refuses. Its window holds the last 32 KiB of plain
// text, so every block zlib takes is wiped when it is given back.
struct ZipFirstMember::Inflater {
    z_stream stream{};
    bool started = false;
    Inflater() {
        stream.zalloc = &Inflater::take;
        stream.zfree = &Inflater::give;
        started = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
    }
    ~Inflater() {
        if (started) inflateEnd(&stream);
        wipeMemory(&stream, sizeof stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

  private:
    // Each block starts with its size, for the wipe.
    static constexpr size_t kPrefix = alignof(std::max_align_t);
    static voidpf take(voidpf, uInt items, uInt size) {
        const size_t bytes = static_cast<size_t>(items) * size;
        auto* block = static_cast<unsigned char*>(::operator new(bytes + kPrefix, std::nothrow));
        if (!block) return Z_NULL;
        std::memcpy(block, &bytes, sizeof bytes);
        return block + kPrefix;
    }
    static void give(voidpf, voidpf address) {
        if (!address) return;
        unsigned char* block = static_cast<unsigned char*>(address) - kPrefix;
        size_t bytes = 0;
        std::memcpy(&bytes, block, sizeof bytes);
        wipeMemory(address, bytes);
        ::operator delete(block);
    }
};

ZipFirstMember::ZipFirstMember(int64_t maxBytes, MemberOutput& output)
    : maxBytes_(maxBytes), output_(output) {}

ZipFirstMember::~ZipFirstMember() {
    wipeMemory(tail_.data(), tail_.size());
    wipeMemory(header_.data(), header_.size());
    wipeMemory(descriptor_, sizeof descriptor_);
    wipeText(localName_);
}

ZipFirstMember::Step ZipFirstMember::stop(Step step, std::string why) {
    stopped_ = step;
    why_ = std::move(why);
    return step;
}

// The member's data cannot be delivered; whether the archive is refused for it waits for its
// directory. Only a member that the directory names first is the one the reader by directory
// would read (and refuse alike): damage in bytes that the directory places elsewhere is for that
// reader to judge. The output takes nothing more.
ZipFirstMember::Step ZipFirstMember::damaged(std::string why) {
    damage_ = std::move(why);
    phase_ = Phase::Skip;
    inflater_.reset();
    return Step::Going;
}

ZipFirstMember::Step ZipFirstMember::feed(const unsigned char* data, size_t size) {
    if (stopped_ != Step::Going) return stopped_;
    const unsigned char* const start = data;
    const size_t whole = size;
    Step step = Step::Going;
    if (phase_ == Phase::Header) step = takeHeader(data, size);
    if (step == Step::Going && phase_ == Phase::Data) step = takeData(data, size);
    if (step != Step::Going) return step;
    if (phase_ == Phase::Tail && (flags_ & kDescriptor)) keepDescriptor(start, whole);
    fed_ += static_cast<int64_t>(whole);
    keepTail(start, whole);
    return Step::Going;
}

ZipFirstMember::Step ZipFirstMember::takeHeader(const unsigned char*& data, size_t& size) {
    // The fixed part first, then as much as its name and extra field need.
    while (size > 0) {
        const bool fixedRead = header_.size() >= kLocalFixed;
        const size_t wanted = fixedRead ? kLocalFixed + le16(header_.data() + 26) +
                                              static_cast<size_t>(le16(header_.data() + 28))
                                        : kLocalFixed;
        const size_t take = std::min(size, wanted - header_.size());
        header_.insert(header_.end(), data, data + take);
        data += take;
        size -= take;
        if (header_.size() >= 4 && le32(header_.data()) != kLocalSignature)
            return stop(Step::NotInOrder, "it does not start with a member's local header");
        if (header_.size() >= kLocalFixed &&
            header_.size() == kLocalFixed + le16(header_.data() + 26) +
                                  static_cast<size_t>(le16(header_.data() + 28)))
            return startMember();
    }
    return Step::Going;
}

ZipFirstMember::Step ZipFirstMember::startMember() {
    const unsigned char* h = header_.data();
    flags_ = le16(h + 6);
    method_ = le16(h + 8);
    localCrc_ = le32(h + 14);
    uint64_t stored = le32(h + 18);
    uint64_t size = le32(h + 22);
    const size_t nameLength = le16(h + 26);
    const unsigned char* zip64 = nullptr;
    size_t zip64Size = 0;
    if (!extraFits(h + kLocalFixed + nameLength, le16(h + 28), false, &zip64, &zip64Size))
        return stop(Step::NotInOrder, "its first member's extra field is not of the profile");
    localZip64_ = zip64 != nullptr;
    dataAt_ = static_cast<int64_t>(header_.size());
    if (!readZip64(zip64, zip64Size, true, {&size, &stored}))
        return stop(Step::NotInOrder, "its first member's Zip64 sizes are not of the profile");
    localName_.assign(reinterpret_cast<const char*>(h + kLocalFixed), nameLength);
    header_.clear();
    header_.shrink_to_fit();
    if (!fitsSigned(stored) || !fitsSigned(size))
        return damaged("its first member's sizes are out of range");
    localStored_ = static_cast<int64_t>(stored);
    localSize_ = static_cast<int64_t>(size);
    if (flags_ & kEncrypted) return stop(Step::NotInOrder, "its first member is encrypted");
    // The member's own size, where the local header states it (always without a data descriptor;
    // with one, where it is not left 0), bounds it exactly: a byte beyond it is refused at once.
    // A size the output cannot take, or one its compressed data cannot give, is refused before
    // a byte is written; where the directory states otherwise, the reader by directory decides.
    const bool sizeStated = !(flags_ & kDescriptor) || localSize_ != 0;
    const bool storedStated = !(flags_ & kDescriptor) || localStored_ != 0;
    limit_ = sizeStated ? std::min(maxBytes_, localSize_) : maxBytes_;
    if (method_ == kDeflated) {
        inflater_ = std::make_unique<Inflater>();
        if (!inflater_->started) return stop(Step::OutputFailed, "the inflater cannot start");
    } else if (method_ == kStored) {
        if (flags_ & kDescriptor)
            return stop(Step::NotInOrder, "its stored first member's size follows its data");
        storedLeft_ = localStored_;
        consumed_ = localStored_;
    } else {
        return stop(Step::NotInOrder, "its first member's method is " + std::to_string(method_));
    }
    if (method_ == kDeflated && sizeStated && storedStated &&
        localStored_ < localSize_ / kMaxDeflateRatio + (localSize_ % kMaxDeflateRatio != 0))
        return damaged("its local header states " + std::to_string(localSize_) +
                       " bytes, more than deflate gives for " + std::to_string(localStored_));
    if (sizeStated && localSize_ > maxBytes_)
        return damaged("it unpacks to " + std::to_string(localSize_) +
                       " bytes, more than the target's file system can take (" +
                       std::to_string(maxBytes_) + ")");
    phase_ = Phase::Data;
    if (method_ == kStored && storedLeft_ == 0) phase_ = Phase::Tail;
    return Step::Going;
}

ZipFirstMember::Step ZipFirstMember::takeData(const unsigned char*& data, size_t& size) {
    return method_ == kDeflated ? inflate(data, size) : copyStored(data, size);
}

ZipFirstMember::Step ZipFirstMember::inflate(const unsigned char*& data, size_t& size) {
    z_stream& z = inflater_->stream;
    while (size > 0 && phase_ == Phase::Data) {
        const size_t step = std::min(size, kMaxInflateStep);
        z.next_in = const_cast<unsigned char*>(data);
        z.avail_in = static_cast<uInt>(step);
        inflateIn_ += static_cast<int64_t>(step);
        do {
            size_t room = 0;
            unsigned char* out = output_.room(&room);
            if (!out || room == 0) return stop(Step::OutputFailed, "the output failed");
            z.next_out = out;
            z.avail_out = static_cast<uInt>(std::min(room, kMaxInflateStep));
            const uInt roomGiven = z.avail_out;
            const uInt inBefore = z.avail_in;
            const int rc = ::inflate(&z, Z_NO_FLUSH);
            const size_t made = roomGiven - z.avail_out;
            if (made > 0) {
                if (produced_ + static_cast<int64_t>(made) > limit_) return overLimit();
                crc_ = crc32_gzip_refl(crc_, out, made);
                produced_ += static_cast<int64_t>(made);
                if (!output_.filled(made)) return stop(Step::OutputFailed, "the output failed");
            }
            if (rc == Z_STREAM_END) {
                // zlib stops at the stream's last byte: what it left follows the deflate data.
                consumed_ = inflateIn_ - z.avail_in;
                phase_ = Phase::Tail;
                inflater_.reset();
                break;
            }
            if (rc == Z_MEM_ERROR)
                return stop(Step::OutputFailed, "the inflater ran out of memory");
            // Z_BUF_ERROR: nothing could be done with this input and room, as when the input
            // ran out; anything else is damage.
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                const std::string what = z.msg ? z.msg : "inflate " + std::to_string(rc);
                return damaged("its deflate data are damaged (" + what + ")");
            }
            // Nothing in, nothing out, with input and room to spare: it would never end.
            if (made == 0 && inBefore > 0 && z.avail_in == inBefore && z.avail_out > 0)
                return damaged("its deflate data do not progress");
        } while (z.avail_in > 0 || z.avail_out == 0);
        data += step;
        size -= step;
    }
    return Step::Going;
}

ZipFirstMember::Step ZipFirstMember::overLimit() {
    if (limit_ < maxBytes_)
        return damaged("it unpacks to more than the " + std::to_string(limit_) +
                       " bytes its local header states");
    return damaged("it unpacks to more than the target's file system can take (" +
                   std::to_string(maxBytes_) + " bytes)");
}

ZipFirstMember::Step ZipFirstMember::copyStored(const unsigned char*& data, size_t& size) {
    while (size > 0 && storedLeft_ > 0) {
        size_t room = 0;
        unsigned char* out = output_.room(&room);
        if (!out || room == 0) return stop(Step::OutputFailed, "the output failed");
        const size_t take = static_cast<size_t>(
            std::min<int64_t>(storedLeft_, static_cast<int64_t>(std::min(room, size))));
        if (produced_ + static_cast<int64_t>(take) > limit_) return overLimit();
        std::memcpy(out, data, take);
        crc_ = crc32_gzip_refl(crc_, out, take);
        produced_ += static_cast<int64_t>(take);
        storedLeft_ -= static_cast<int64_t>(take);
        data += take;
        size -= take;
        if (!output_.filled(take)) return stop(Step::OutputFailed, "the output failed");
    }
    if (storedLeft_ == 0) phase_ = Phase::Tail;
    return Step::Going;
}

// The data descriptor's bytes come right after the member's data, within this piece or later
// ones (the directory's tail may no longer hold them when other members follow).
void ZipFirstMember::keepDescriptor(const unsigned char* data, size_t size) {
    const int64_t next = dataAt_ + consumed_ + static_cast<int64_t>(descriptorKept_);
    const int64_t end = fed_ + static_cast<int64_t>(size);
    if (descriptorKept_ == kMaxDescriptor || next < fed_ || next >= end) return;
    const size_t take = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(kMaxDescriptor - descriptorKept_), end - next));
    std::memcpy(descriptor_ + descriptorKept_, data + (next - fed_), take);
    descriptorKept_ += take;
}

// The directory lies after the member's data: while they pass only their last bytes are kept,
// afterwards the archive's last kCentralTail bytes (in a buffer up to twice that, trimmed).
void ZipFirstMember::keepTail(const unsigned char* data, size_t size) {
    const size_t keep = phase_ == Phase::Data ? kDataOverlap : kCentralTail;
    if (size >= keep) {
        tail_.assign(data + size - keep, data + size);
        return;
    }
    tail_.insert(tail_.end(), data, data + size);
    if (tail_.size() > 2 * keep) tail_.erase(tail_.begin(), tail_.end() - static_cast<long>(keep));
}

ZipFirstMember::Step ZipFirstMember::finish() {
    if (stopped_ != Step::Going) return stopped_;
    if (phase_ == Phase::Header) return stop(Step::NotInOrder, "it is shorter than a member");
    if (phase_ == Phase::Data) damaged("it ends inside its first member");
    return checkDirectory();
}

// The kept bytes at archive offset `at`, when all `length` of them are kept.
const unsigned char* ZipFirstMember::kept(uint64_t at, size_t length) const {
    const int64_t tailStart = fed_ - static_cast<int64_t>(tail_.size());
    if (at > static_cast<uint64_t>(fed_) || static_cast<int64_t>(at) < tailStart ||
        length > static_cast<uint64_t>(fed_) - at)
        return nullptr;
    return tail_.data() + (static_cast<int64_t>(at) - tailStart);
}

// The end records, one after the other up to the archive's end: the Zip64 end record (of its
// fixed size) and its locator when the bytes before the end record are a locator, then the end
// record, whose comment runs to the archive's end and holds no record's signature, so that a
// reader searching from the end finds this record and no other. Every value the end record
// states is the Zip64 record's, when there is one, or unset in favour of it; the archive lies on
// one disk. Anything else is left to the reader by directory, which may read it otherwise.
ZipFirstMember::Step ZipFirstMember::findDirectory(Directory* d) {
    const char* const other = "its end records are not of the profile";
    uint64_t at = 0;
    bool found = false;
    for (size_t back = 4; back <= kEndFixed + kMaxComment && !found; ++back) {
        if (static_cast<int64_t>(back) > fed_) break;
        const unsigned char* p = kept(static_cast<uint64_t>(fed_) - back, 4);
        if (!p) break;
        for (const uint32_t signature : {kEndSignature, kZip64EndSignature, kZip64LocatorSignature})
            if (le32(p) == signature) {
                at = static_cast<uint64_t>(fed_) - back;
                found = true;
            }
    }
    const unsigned char* end = found ? kept(at, kEndFixed) : nullptr;
    if (!end || le32(end) != kEndSignature || at + kEndFixed + le16(end + 20) != uint64_t(fed_))
        return stop(Step::NotInOrder, "its end record is not the last within its last bytes");
    const uint64_t disk = le16(end + 4);
    const uint64_t directoryDisk = le16(end + 6);
    const uint64_t entriesHere = le16(end + 8);
    d->entries = le16(end + 10);
    d->size = le32(end + 12);
    d->at = le32(end + 16);
    d->end = at;
    const unsigned char* locator =
        at >= kZip64LocatorSize ? kept(at - kZip64LocatorSize, kZip64LocatorSize) : nullptr;
    if (!locator || le32(locator) != kZip64LocatorSignature) {
        if (disk != 0 || directoryDisk != 0 || entriesHere != d->entries ||
            d->entries == kUnset16 || d->size == kUnset32 || d->at == kUnset32)
            return stop(Step::NotInOrder, other);
        return Step::Going;
    }
    const uint64_t recordAt = at - kZip64LocatorSize - kZip64EndFixed;
    const unsigned char* record =
        at >= kZip64LocatorSize + kZip64EndFixed ? kept(recordAt, kZip64EndFixed) : nullptr;
    if (!record || le32(record) != kZip64EndSignature || le64(record + 4) != kZip64EndFixed - 12 ||
        le32(locator + 4) != 0 || le64(locator + 8) != recordAt || le32(locator + 16) != 1 ||
        le32(record + 16) != 0 || le32(record + 20) != 0 || le64(record + 24) != le64(record + 32))
        return stop(Step::NotInOrder, other);
    const auto agrees = [](uint64_t stated, uint64_t unset, uint64_t value) {
        return stated == unset || stated == value;
    };
    const uint64_t entries = le64(record + 32);
    if (!agrees(disk, kUnset16, 0) || !agrees(directoryDisk, kUnset16, 0) ||
        !agrees(entriesHere, kUnset16, entries) || !agrees(d->entries, kUnset16, entries) ||
        !agrees(d->size, kUnset32, le64(record + 40)) ||
        !agrees(d->at, kUnset32, le64(record + 48)))
        return stop(Step::NotInOrder, other);
    d->entries = entries;
    d->size = le64(record + 40);
    d->at = le64(record + 48);
    d->end = recordAt;
    return Step::Going;
}

ZipFirstMember::Step ZipFirstMember::checkDirectory() {
    Directory d;
    if (const Step step = findDirectory(&d); step != Step::Going) return step;
    // The directory lies where the end records say, and ends where they begin.
    if (d.at > d.end || d.end - d.at != d.size || d.entries == 0)
        return stop(Step::NotInOrder, "its end record misstates its directory's place");
    // Every entry of the directory of the profile, one after the other up to its end: the reader
    // by directory reads them all, and decides about an entry it reads otherwise. The first is
    // the member read here; every other member starts after it.
    // (Where the damaged data end is not known: after their start.)
    const int64_t memberEnd =
        !damage_.empty()
            ? dataAt_
            : dataAt_ + consumed_ +
                  static_cast<int64_t>((flags_ & kDescriptor) ? descriptorLength() : 0);
    // The member's bytes that reach into the directory are the reader by directory's to refuse.
    if (memberEnd > static_cast<int64_t>(d.at))
        return stop(Step::NotInOrder, "its first member's bytes run into its directory");
    const unsigned char* c = nullptr;
    uint64_t size = 0;
    uint64_t stored = 0;
    uint64_t at = d.at;
    for (uint64_t i = 0; i < d.entries; ++i) {
        const unsigned char* entry = kept(at, kCentralFixed);
        const size_t nameLength = entry ? le16(entry + 28) : 0;
        const size_t extraLength = entry ? le16(entry + 30) : 0;
        const size_t length =
            kCentralFixed + nameLength + extraLength + (entry ? le16(entry + 32) : 0);
        entry = entry ? kept(at, length) : nullptr;
        const unsigned char* zip64 = nullptr;
        size_t zip64Size = 0;
        if (!entry || at + length > d.end || le32(entry) != kCentralSignature ||
            le16(entry + 34) != 0 ||
            !extraFits(entry + kCentralFixed + nameLength, extraLength, true, &zip64, &zip64Size))
            return stop(Step::NotInOrder,
                        "its directory is not within its last bytes, or not "
                        "of the profile");
        uint64_t entrySize = le32(entry + 24);
        uint64_t entryStored = le32(entry + 20);
        uint64_t offset = le32(entry + 42);
        if (!readZip64(zip64, zip64Size, false, {&entrySize, &entryStored, &offset}))
            return stop(Step::NotInOrder, "its directory's Zip64 values are not of the profile");
        if (i == 0) {
            c = entry;
            size = entrySize;
            stored = entryStored;
            if (offset != 0)
                return stop(Step::NotInOrder, "its directory starts with another member");
        } else if (offset < static_cast<uint64_t>(memberEnd) || offset >= d.at) {
            return stop(Step::NotInOrder, "its directory places a member within the first");
        }
        at += length;
    }
    if (at != d.end) return stop(Step::NotInOrder, "its directory ends before its end records");
    const size_t nameLength = le16(c + 28);
    if (le16(c + 10) != method_ || le16(c + 8) != flags_)
        return stop(Step::NotInOrder, "its directory states another method or flags");
    const unsigned host = le16(c + 4) >> 8;
    const uint32_t attributes = le32(c + 38);
    const uint32_t type = (attributes >> 16) & kModeType;
    const bool unixMode = host == kUnixHost || host == kMacHost;
    const std::string_view name(reinterpret_cast<const char*>(c + kCentralFixed), nameLength);
    if (name != localName_)
        return stop(Step::NotInOrder, "its local header names another member than its directory");
    // Whatever its name (a backslash in it too), a member of the profile is a file by its name
    // and its attributes alike. Attributes of any other kind (a folder's, a link's, a FIFO's as
    // Info-ZIP records a member it read from a pipe, a folder bit from a host whose attributes
    // the reader by directory does not read) leave the decision to the reader by directory,
    // which refuses what it reads as other than a file and delivers what it reads as one.
    const bool folderName = !name.empty() && name.back() == '/';
    if (folderName || (unixMode && type != 0 && type != kModeRegular) ||
        (!unixMode && (attributes & kDosFolder)))
        return stop(Step::NotInOrder, "its first member's name or attributes are not a file's");
    // Where the local header and the directory disagree, the reader by directory decides which
    // to go by: a local header without data descriptor states all three values (some writers
    // leave them 0 there), one with a descriptor may leave each unset (0).
    const uint32_t crc = le32(c + 16);
    const bool localStates = !(flags_ & kDescriptor);
    const auto disagrees = [&](uint64_t local, uint64_t directory) {
        return (localStates || local != 0) && local != directory;
    };
    if (disagrees(localCrc_, crc) || disagrees(static_cast<uint64_t>(localSize_), size) ||
        disagrees(static_cast<uint64_t>(localStored_), stored))
        return stop(Step::NotInOrder, "its local header disagrees with its directory");
    if (!damage_.empty()) return stop(Step::Refused, damage_);
    if (crc != crc_ || size != static_cast<uint64_t>(produced_))
        return stop(Step::Refused, "its first member's CRC-32 or size is not its directory's");
    // A compressed size other than the data's: the reader by directory reads as many bytes as
    // the directory states.
    if (stored != static_cast<uint64_t>(consumed_))
        return stop(Step::NotInOrder, "its headers state a compressed size other than its data's");
    if (flags_ & kDescriptor) return checkDescriptor();
    return Step::Going;
}

// A data descriptor: its signature (optional), the CRC-32, then the compressed size and the size,
// of 8 bytes each when the local header has a Zip64 field, else of 4. One that disagrees with the
// data (and so with the directory, which agreed) is left to the reader by directory, which goes by
// the directory in one archive and by the descriptor in another; so is one without signature whose
// CRC-32 is the signature's value.
size_t ZipFirstMember::descriptorLength() const {
    const size_t signature =
        descriptorKept_ >= 4 && le32(descriptor_) == kDescriptorSignature ? 4 : 0;
    return signature + 4 + 2 * (localZip64_ ? 8 : 4);
}

ZipFirstMember::Step ZipFirstMember::checkDescriptor() {
    const size_t sizeBytes = localZip64_ ? 8 : 4;
    const size_t at = descriptorKept_ >= 4 && le32(descriptor_) == kDescriptorSignature ? 4 : 0;
    const unsigned char* p = descriptor_ + at;
    const auto sizeAt = [&](size_t from) { return localZip64_ ? le64(p + from) : le32(p + from); };
    if (descriptorKept_ < at + 4 + 2 * sizeBytes || le32(p) != crc_ ||
        sizeAt(4) != static_cast<uint64_t>(consumed_) ||
        sizeAt(4 + sizeBytes) != static_cast<uint64_t>(produced_))
        return stop(Step::NotInOrder, "its data descriptor disagrees with its data");
    return Step::Going;
}

}  // namespace kv
