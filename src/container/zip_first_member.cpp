#include "container/zip_first_member.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "foundation/secret_text.h"

namespace kv {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr size_t kLocalFixed = 30;
constexpr size_t kCentralFixed = 46;
constexpr size_t kEndFixed = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndFixed = 56;
constexpr size_t kMaxComment = 65535;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint32_t kUnset32 = 0xFFFFFFFF;
constexpr uint16_t kUnset16 = 0xFFFF;
// General-purpose flag bits: encrypted (traditional or strong), sizes in a data descriptor.
constexpr uint16_t kEncrypted = 0x0001 | 0x0040;
constexpr uint16_t kDescriptor = 0x0008;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// Hosts whose "made by" external attributes carry a Unix mode in their upper half.
constexpr unsigned kUnixHost = 3;
constexpr unsigned kMacHost = 19;
constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kModeType = 0170000;
constexpr uint32_t kModeRegular = 0100000;
// While the member's data pass, the bytes kept from their end: what the inflater may have read
// past the end of its stream, where a directory may start right after the data.
constexpr size_t kDataOverlap = 4096;
// isal_inflate counts in 32 bits.
constexpr size_t kMaxInflateStep = size_t{1} << 30;

uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// The Zip64 block of a header's extra field: `*block` its data (null when there is none) and
// `*size` their length. False when the extra field is not a row of whole blocks (the reader by
// directory refuses such a field).
bool findZip64(const unsigned char* extra, size_t length, const unsigned char** block,
               size_t* size) {
    *block = nullptr;
    size_t at = 0;
    while (at + 4 <= length) {
        const uint16_t id = le16(extra + at);
        const size_t blockSize = le16(extra + at + 2);
        if (at + 4 + blockSize > length) return false;
        if (id == kZip64Extra && !*block) {
            *block = extra + at + 4;
            *size = blockSize;
        }
        at += 4 + blockSize;
    }
    return at == length;
}

// The Zip64 extra field of a header: the 64-bit values of the fields whose 32-bit value is
// unset, in the order given. False when a value is missing or the field is malformed.
bool readZip64(const unsigned char* extra, size_t length, std::initializer_list<uint64_t*> fields) {
    const unsigned char* block = nullptr;
    size_t size = 0;
    if (!findZip64(extra, length, &block, &size)) return false;
    size_t taken = 0;
    for (uint64_t* field : fields) {
        if (*field != kUnset32) continue;
        if (!block || taken + 8 > size) return false;
        *field = le64(block + taken);
        taken += 8;
    }
    return true;
}

bool fitsSigned(uint64_t value) {
    return value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

}  // namespace

// Its window holds the last 32 KiB of plain text.
struct ZipFirstMember::Inflater {
    inflate_state state{};
    Inflater() = default;
    ~Inflater() { wipeMemory(&state, sizeof state); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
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
    if (!findZip64(h + kLocalFixed + nameLength, le16(h + 28), &zip64, &zip64Size))
        return stop(Step::NotInOrder, "its first member's extra field is malformed");
    localZip64_ = zip64 != nullptr;
    dataAt_ = static_cast<int64_t>(header_.size());
    if ((stored == kUnset32 || size == kUnset32) &&
        !readZip64(h + kLocalFixed + nameLength, le16(h + 28), {&size, &stored}))
        return stop(Step::NotInOrder, "its first member's Zip64 sizes are missing");
    if (!fitsSigned(stored) || !fitsSigned(size))
        return stop(Step::Refused, "its first member's sizes are out of range");
    localStored_ = static_cast<int64_t>(stored);
    localSize_ = static_cast<int64_t>(size);
    localName_.assign(reinterpret_cast<const char*>(h + kLocalFixed), nameLength);
    header_.clear();
    header_.shrink_to_fit();
    if (flags_ & kEncrypted) return stop(Step::NotInOrder, "its first member is encrypted");
    if (method_ == kDeflated) {
        inflater_ = std::make_unique<Inflater>();
        isal_inflate_init(&inflater_->state);
        inflater_->state.crc_flag = ISAL_GZIP_NO_HDR;
    } else if (method_ == kStored) {
        if (flags_ & kDescriptor)
            return stop(Step::NotInOrder, "its stored first member's size follows its data");
        storedLeft_ = localStored_;
        consumed_ = localStored_;
    } else {
        return stop(Step::NotInOrder, "its first member's method is " + std::to_string(method_));
    }
    phase_ = Phase::Data;
    if (method_ == kStored && storedLeft_ == 0) phase_ = Phase::Tail;
    return Step::Going;
}

ZipFirstMember::Step ZipFirstMember::takeData(const unsigned char*& data, size_t& size) {
    return method_ == kDeflated ? inflate(data, size) : copyStored(data, size);
}

ZipFirstMember::Step ZipFirstMember::inflate(const unsigned char*& data, size_t& size) {
    inflate_state& st = inflater_->state;
    while (size > 0 && phase_ == Phase::Data) {
        const size_t step = std::min(size, kMaxInflateStep);
        st.next_in = const_cast<unsigned char*>(data);
        st.avail_in = static_cast<uint32_t>(step);
        inflateIn_ += static_cast<int64_t>(step);
        do {
            size_t room = 0;
            unsigned char* out = output_.room(&room);
            if (!out || room == 0) return stop(Step::OutputFailed, "the output failed");
            st.next_out = out;
            st.avail_out = static_cast<uint32_t>(std::min(room, kMaxInflateStep));
            const uint32_t inBefore = st.avail_in;
            const uint32_t roomGiven = st.avail_out;
            const int rc = isal_inflate(&st);
            const size_t made = roomGiven - st.avail_out;
            if (made > 0) {
                if (produced_ + static_cast<int64_t>(made) > maxBytes_)
                    return stop(Step::Refused, "it unpacks to more than the stated " +
                                                   std::to_string(maxBytes_) + " bytes");
                produced_ += static_cast<int64_t>(made);
                if (!output_.filled(made)) return stop(Step::OutputFailed, "the output failed");
            }
            if (rc < 0)
                return stop(Step::Refused,
                            "its deflate data are damaged (inflate " + std::to_string(rc) + ")");
            if (st.block_state == ISAL_BLOCK_FINISH) {
                crc_ = st.crc;
                // What the inflater took but did not use, in its input and its bit buffer,
                // follows the deflate data.
                consumed_ = inflateIn_ - st.avail_in - std::max(st.read_in_length, 0) / 8;
                phase_ = Phase::Tail;
                inflater_.reset();
                break;
            }
            // Nothing in, nothing out, with input and room to spare: it would never end.
            if (made == 0 && inBefore > 0 && st.avail_in == inBefore && st.avail_out > 0)
                return stop(Step::Refused, "its deflate data do not progress");
        } while (st.avail_in > 0 || st.avail_out == 0);
        data += step;
        size -= step;
    }
    return Step::Going;
}

ZipFirstMember::Step ZipFirstMember::copyStored(const unsigned char*& data, size_t& size) {
    while (size > 0 && storedLeft_ > 0) {
        size_t room = 0;
        unsigned char* out = output_.room(&room);
        if (!out || room == 0) return stop(Step::OutputFailed, "the output failed");
        const size_t take = static_cast<size_t>(
            std::min<int64_t>(storedLeft_, static_cast<int64_t>(std::min(room, size))));
        if (produced_ + static_cast<int64_t>(take) > maxBytes_)
            return stop(Step::Refused, "it unpacks to more than the stated " +
                                           std::to_string(maxBytes_) + " bytes");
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
    const size_t keep = phase_ == Phase::Tail ? kCentralTail : kDataOverlap;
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
    if (phase_ == Phase::Data) return stop(Step::Refused, "it ends inside its first member");
    return checkDirectory();
}

ZipFirstMember::Step ZipFirstMember::checkDirectory() {
    const int64_t tailStart = fed_ - static_cast<int64_t>(tail_.size());
    // The kept bytes at archive offset `at`, when all `length` of them are kept.
    const auto kept = [&](uint64_t at, size_t length) -> const unsigned char* {
        if (at > static_cast<uint64_t>(fed_) || static_cast<int64_t>(at) < tailStart ||
            length > static_cast<uint64_t>(fed_) - at)
            return nullptr;
        return tail_.data() + (static_cast<int64_t>(at) - tailStart);
    };
    const unsigned char* end = nullptr;
    for (size_t back = kEndFixed; back <= kEndFixed + kMaxComment; ++back) {
        if (static_cast<int64_t>(back) > fed_) break;
        const unsigned char* p = kept(static_cast<uint64_t>(fed_) - back, kEndFixed);
        if (!p) break;
        if (le32(p) == kEndSignature && kEndFixed + le16(p + 20) == back) {
            end = p;
            break;
        }
    }
    if (!end) return stop(Step::NotInOrder, "its end record is not within its last bytes");
    uint64_t disk = le16(end + 4);
    uint64_t directoryDisk = le16(end + 6);
    uint64_t entriesHere = le16(end + 8);
    uint64_t entries = le16(end + 10);
    uint64_t directory = le32(end + 16);
    uint64_t directorySize = le32(end + 12);
    // The directory ends where the end records begin.
    uint64_t directoryEnd = static_cast<uint64_t>(end - tail_.data() + tailStart);
    // An archive split over several disks, or one whose end record says so, is left to the
    // reader by directory: the directory read here would be only the last disk's part of it.
    const char* const split = "its end record names a disk other than the first";
    const bool zip64 = disk == kUnset16 || directoryDisk == kUnset16 || entriesHere == kUnset16 ||
                       entries == kUnset16 || directory == kUnset32 || directorySize == kUnset32;
    if ((disk != 0 && disk != kUnset16) || (directoryDisk != 0 && directoryDisk != kUnset16) ||
        (entriesHere != entries && entriesHere != kUnset16 && entries != kUnset16))
        return stop(Step::NotInOrder, split);
    if (zip64) {
        const uint64_t endAt = directoryEnd;
        const unsigned char* locator = endAt >= kZip64LocatorSize
                                           ? kept(endAt - kZip64LocatorSize, kZip64LocatorSize)
                                           : nullptr;
        const unsigned char* record = locator && le32(locator) == kZip64LocatorSignature
                                          ? kept(le64(locator + 8), kZip64EndFixed)
                                          : nullptr;
        if (!record || le32(record) != kZip64EndSignature)
            return stop(Step::NotInOrder, "its Zip64 end record is not within its last bytes");
        // The locator names the disk holding the Zip64 end record and the number of disks.
        if (le32(locator + 4) != 0 || le32(locator + 16) > 1 || le32(record + 16) != 0 ||
            le32(record + 20) != 0 || le64(record + 24) != le64(record + 32))
            return stop(Step::NotInOrder, split);
        entries = le64(record + 32);
        directorySize = le64(record + 40);
        directory = le64(record + 48);
        directoryEnd = le64(locator + 8);
    }
    // End records that misstate where the directory lies are left to the reader by directory.
    if (directory > directoryEnd || directoryEnd - directory != directorySize)
        return stop(Step::NotInOrder, "its end record misstates its directory's place");
    // Every entry of the directory well formed, one after the other up to its end: the reader by
    // directory reads them all and decides about a directory damaged further on.
    uint64_t at = directory;
    uint64_t walked = 0;
    for (; walked < entries && at < directoryEnd; ++walked) {
        const unsigned char* entry = kept(at, kCentralFixed);
        if (!entry || le32(entry) != kCentralSignature) break;
        at += kCentralFixed + le16(entry + 28) + le16(entry + 30) + le16(entry + 32);
    }
    if (entries == 0 || walked != entries || at != directoryEnd)
        return stop(Step::NotInOrder, "its directory is not within its last bytes, or damaged");
    const unsigned char* c = kept(directory, kCentralFixed);
    const size_t nameLength = le16(c + 28);
    const size_t extraLength = le16(c + 30);
    c = kept(directory, kCentralFixed + nameLength + extraLength);
    if (!c) return stop(Step::NotInOrder, "its directory is not within its last bytes");
    uint64_t size = le32(c + 24);
    uint64_t stored = le32(c + 20);
    uint64_t offset = le32(c + 42);
    if (!readZip64(c + kCentralFixed + nameLength, extraLength, {&size, &stored, &offset}))
        return stop(Step::NotInOrder,
                    "its directory's extra field is malformed or lacks Zip64 sizes");
    if (offset != 0 || le16(c + 10) != method_)
        return stop(Step::NotInOrder, "its directory starts with another member");
    const unsigned host = le16(c + 4) >> 8;
    const uint32_t attributes = le32(c + 38);
    const uint32_t type = (attributes >> 16) & kModeType;
    const bool unixMode = host == kUnixHost || host == kMacHost;
    // The reader by directory takes the local header's name, and a name ending in a backslash
    // for a folder's whatever the attributes say.
    const std::string_view name(reinterpret_cast<const char*>(c + kCentralFixed), nameLength);
    if (name != localName_)
        return stop(Step::NotInOrder, "its local header names another member than its directory");
    if (!name.empty() && name.back() == '\\')
        return stop(Step::NotInOrder, "its first member's name ends in a backslash");
    const bool folderName = !name.empty() && name.back() == '/';
    if (folderName || (unixMode && type != 0 && type != kModeRegular) ||
        (!unixMode && (attributes & kDosFolder)))
        return stop(Step::Refused, "its first member is not a file");
    if (le32(c + 16) != crc_ || size != static_cast<uint64_t>(produced_))
        return stop(Step::Refused, "its first member's CRC-32 or size is not its directory's");
    if (!(flags_ & kDescriptor) &&
        (localCrc_ != crc_ || (method_ == kDeflated && localSize_ != produced_)))
        return stop(Step::Refused, "its first member's CRC-32 or size is not its local header's");
    // Values a local header gives although its data descriptor carries them count as well: the
    // reader by directory takes them, and decides about an archive whose headers disagree. So
    // does a compressed size other than the data's: the reader by directory reads as many bytes
    // as the directory states.
    if ((localCrc_ != 0 && localCrc_ != crc_) || (localSize_ != 0 && localSize_ != produced_))
        return stop(Step::NotInOrder, "its local header disagrees with its directory");
    const bool localStatesStored = !(flags_ & kDescriptor) || localStored_ != 0;
    if (stored != static_cast<uint64_t>(consumed_) ||
        (localStatesStored && localStored_ != consumed_))
        return stop(Step::NotInOrder, "its headers state a compressed size other than its data's");
    if (flags_ & kDescriptor) return checkDescriptor();
    return Step::Going;
}

// A data descriptor: its signature (optional), the CRC-32, then the compressed size and the size,
// of 8 bytes each when the local header has a Zip64 field, else of 4. One that disagrees with the
// data (and so with the directory, which agreed) is left to the reader by directory, which goes by
// the directory in one archive and by the descriptor in another; so is one without signature whose
// CRC-32 is the signature's value.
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
