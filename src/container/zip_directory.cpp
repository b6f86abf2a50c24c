#include "container/zip_directory.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "container/zip_records.h"
#include "foundation/secret_text.h"

namespace kv {
namespace {

using namespace zip;

// The hosts whose "made by" external attributes say what a member is: a Unix host's carry a
// Unix mode in their upper half, an MS-DOS host's the folder bit. Other hosts' (NTFS, VFAT,
// macOS among them) are read by no common reader (libarchive, Python's zipfile): their members
// are files unless their names end in "/".
constexpr unsigned kDosHost = 0;
constexpr unsigned kUnixHost = 3;
constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kModeType = 0170000;
constexpr uint32_t kModeRegular = 0100000;
constexpr uint32_t kModeFifo = 0010000;  // Info-ZIP's mode of a member it read from a pipe
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// The archive's bytes read ahead in one window, so that a directory of many small entries takes a
// read per window, not per entry. The window may hold names and contents: wiped when it goes.
class Window {
  public:
    static constexpr size_t kSize = size_t{256} << 10;

    explicit Window(ZipBytes& bytes) : bytes_(bytes), buffer_(kSize) {}
    ~Window() { wipeMemory(buffer_.data(), buffer_.size()); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The `length` bytes at `at` (at most kSize), or null when the archive ends before them or
    // they cannot be read (`why` then says so).
    const unsigned char* at(int64_t at, size_t length, std::string* why) {
        if (at < 0 || length > kSize || at > bytes_.size() ||
            static_cast<int64_t>(length) > bytes_.size() - at) {
            *why = "it ends before its records do";
            return nullptr;
        }
        if (at < from_ || at + static_cast<int64_t>(length) > from_ + held_) {
            const auto take = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(kSize), bytes_.size() - at));
            held_ = 0;
            if (!bytes_.read(at, buffer_.data(), take, why)) return nullptr;
            from_ = at;
            held_ = static_cast<int64_t>(take);
        }
        return buffer_.data() + (at - from_);
    }

  private:
    ZipBytes& bytes_;
    std::vector<unsigned char> buffer_;
    int64_t from_ = 0;
    int64_t held_ = 0;
};

// The 64-bit values of the fields whose 32-bit value is unset, in the order given, from the extra
// field's Zip64 block. False when an extra block runs past the field or a value is missing.
bool readZip64(const unsigned char* extra, size_t length, std::initializer_list<uint64_t*> fields,
               bool* hasBlock = nullptr) {
    const unsigned char* block = nullptr;
    size_t blockSize = 0;
    size_t at = 0;
    while (at + 4 <= length) {
        const size_t n = le16(extra + at + 2);
        if (at + 4 + n > length) return false;
        if (le16(extra + at) == kZip64Extra && !block) {
            block = extra + at + 4;
            blockSize = n;
        }
        at += 4 + n;
    }
    if (hasBlock) *hasBlock = block != nullptr;
    size_t taken = 0;
    for (uint64_t* field : fields) {
        if (*field != kUnset32) continue;
        if (!block || taken + 8 > blockSize) return false;
        *field = le64(block + taken);
        taken += 8;
    }
    return true;
}

// Whether the extra field is whole blocks, none running past it.
bool extraWellFormed(const unsigned char* extra, size_t length) {
    size_t at = 0;
    while (at + 4 <= length) at += 4 + static_cast<size_t>(le16(extra + at + 2));
    return at == length || (at < length && length - at < 4);
}

bool fail(std::string* why, std::string text) {
    *why = std::move(text);
    return false;
}

// Where the directory lies in the archive, and how its offsets map to the archive's.
struct Directory {
    int64_t at = 0;        // its first entry
    int64_t end = 0;       // where the end records begin
    int64_t shift = 0;     // what is added to an offset the directory states
    uint64_t entries = 0;  // as the end records state it
};

// The end record, found as Python's zipfile finds it: the record that ends the archive with no
// comment; else the last signature within a comment's reach of the archive's end, whatever its
// comment's length says (a comment that runs past the archive is cut short, not a reason to take
// an earlier signature, which may lie in a member's data or in the comment), and none when that
// last signature leaves no room for its record.
bool findEndRecord(ZipBytes& bytes, int64_t* endAt, std::string* why) {
    const int64_t size = bytes.size();
    if (size < static_cast<int64_t>(kEndFixed))
        return fail(why, "it is shorter than an end record");
    const int64_t from = std::max<int64_t>(0, size - static_cast<int64_t>(kEndFixed + kMaxComment));
    const auto span = static_cast<size_t>(size - from);
    std::vector<unsigned char> tail(span);
    const bool read = bytes.read(from, tail.data(), span, why);
    *endAt = -1;
    if (read) {
        const unsigned char* last = tail.data() + span - kEndFixed;
        if (le32(last) == kEndSignature && le16(last + 20) == 0) {
            *endAt = size - static_cast<int64_t>(kEndFixed);
        } else {
            for (size_t at = span - 4 + 1; at-- > 0;)
                if (le32(tail.data() + at) == kEndSignature) {
                    *endAt = from + static_cast<int64_t>(at);
                    break;
                }
        }
    }
    wipeMemory(tail.data(), tail.size());  // a comment, names
    if (!read) return false;
    if (*endAt < 0) return fail(why, "it has no end record");
    if (*endAt > size - static_cast<int64_t>(kEndFixed))
        return fail(why, "its last end record signature is cut short");
    return true;
}

bool readDirectoryPlace(ZipBytes& bytes, Window& window, Directory* d, std::string* why) {
    int64_t endAt = 0;
    if (!findEndRecord(bytes, &endAt, why)) return false;
    const unsigned char* end = window.at(endAt, kEndFixed, why);
    if (!end) return false;
    uint64_t disk = le16(end + 4);
    uint64_t directoryDisk = le16(end + 6);
    uint64_t entriesHere = le16(end + 8);
    uint64_t entries = le16(end + 10);
    uint64_t size = le32(end + 12);
    uint64_t offset = le32(end + 16);
    int64_t directoryEnd = endAt;
    const unsigned char* locator =
        endAt >= static_cast<int64_t>(kZip64LocatorSize)
            ? window.at(endAt - static_cast<int64_t>(kZip64LocatorSize), kZip64LocatorSize, why)
            : nullptr;
    if (locator && le32(locator) == kZip64LocatorSignature) {
        if (le32(locator + 4) != 0 || le32(locator + 16) > 1)
            return fail(why, "it spans several disks");
        const uint64_t named = le64(locator + 8);  // read before the window moves
        const int64_t recordAt = endAt - static_cast<int64_t>(kZip64LocatorSize + kZip64EndFixed);
        const unsigned char* record =
            recordAt >= 0 ? window.at(recordAt, kZip64EndFixed, why) : nullptr;
        if (!record || le32(record) != kZip64EndSignature || le64(record + 4) < kZip64EndFixed - 12)
            return fail(why, "its Zip64 end record is not right before its locator");
        // Readers that follow the locator (Info-ZIP's unzip, libarchive) read the record it
        // names, Python's zipfile the one right before it: the two must be one. The locator
        // counts from the file's start, as those readers take it, whatever stands in front.
        if (named != static_cast<uint64_t>(recordAt))
            return fail(why, "its Zip64 locator names another end record than the one before it");
        disk = le32(record + 16);
        directoryDisk = le32(record + 20);
        entriesHere = le64(record + 24);
        entries = le64(record + 32);
        size = le64(record + 40);
        offset = le64(record + 48);
        directoryEnd = recordAt;
    }
    if (disk != 0 || directoryDisk != 0 || entriesHere != entries)
        return fail(why, "it spans several disks");
    if (entries == 0) return fail(why, "its directory lists no member");
    if (entries > kMaxZipEntries)
        return fail(why,
                    "its directory lists more than " + std::to_string(kMaxZipEntries) + " members");
    if (size > static_cast<uint64_t>(directoryEnd) ||
        offset > static_cast<uint64_t>(directoryEnd) - size)
        return fail(why, "its end record misstates its directory's place");
    d->at = directoryEnd - static_cast<int64_t>(size);
    d->end = directoryEnd;
    d->shift = d->at - static_cast<int64_t>(offset);
    d->entries = entries;
    return true;
}

// An entry of the directory: its fixed part and where the next one starts.
struct Entry {
    const unsigned char* fixed = nullptr;
    int64_t at = 0;
    int64_t next = 0;
    size_t nameLength = 0;
    size_t extraLength = 0;
};

bool readEntry(Window& window, const Directory& d, int64_t at, Entry* e, std::string* why) {
    e->at = at;
    if (at + static_cast<int64_t>(kCentralFixed) > d.end)
        return fail(why, "its directory's entries run past it");
    e->fixed = window.at(at, kCentralFixed, why);
    if (!e->fixed) return false;
    if (le32(e->fixed) != kCentralSignature)
        return fail(why, "its directory holds something other than entries");
    e->nameLength = le16(e->fixed + 28);
    e->extraLength = le16(e->fixed + 30);
    e->next = at + static_cast<int64_t>(kCentralFixed + e->nameLength + e->extraLength +
                                        le16(e->fixed + 32));
    if (e->next > d.end) return fail(why, "its directory's entries run past it");
    return true;
}

// The file offset of a member whose directory states `offset`; -1 outside any file.
int64_t placed(const Directory& d, uint64_t offset) {
    if (offset > kMaxOffset - static_cast<uint64_t>(std::max<int64_t>(d.shift, 0))) return -1;
    const int64_t at = static_cast<int64_t>(offset) + d.shift;
    return at < 0 ? -1 : at;
}

// What the directory states of its first entry.
struct Listed {
    uint16_t flags = 0, method = 0;
    uint32_t crc = 0;
    uint64_t stored = 0, size = 0;
    int64_t headerAt = 0;
    std::string name;
    ~Listed() { wipeText(name); }
};

bool readListed(Window& window, const Directory& d, const Entry& e, Listed* l, std::string* why) {
    const unsigned char* c = e.fixed;
    l->flags = le16(c + 8);
    l->method = le16(c + 10);
    l->crc = le32(c + 16);
    l->stored = le32(c + 20);
    l->size = le32(c + 24);
    uint64_t offset = le32(c + 42);
    const unsigned host = le16(c + 4) >> 8;
    const uint32_t attributes = le32(c + 38);
    const unsigned char* variable =
        window.at(e.at + static_cast<int64_t>(kCentralFixed), e.nameLength + e.extraLength, why);
    if (!variable) return false;
    l->name.assign(reinterpret_cast<const char*>(variable), e.nameLength);
    if (!readZip64(variable + e.nameLength, e.extraLength, {&l->size, &l->stored, &offset}))
        return fail(why,
                    "its directory's first entry lacks its Zip64 values or has a damaged "
                    "extra field");
    if (l->size > kMaxOffset || l->stored > kMaxOffset)
        return fail(why, "its directory states sizes beyond any file");
    l->headerAt = placed(d, offset);
    if (l->headerAt < 0 || l->headerAt >= d.at)
        return fail(why, "its directory places its first member outside the archive");
    // A member is a file whatever its name holds (a backslash, dots, any bytes), unless the name
    // ends in "/" or its attributes make it a folder, a link or a device. Info-ZIP records a
    // member it read from a pipe with a FIFO's mode: its bytes are a file's all the same.
    const bool unixMode = host == kUnixHost;
    const uint32_t type = (attributes >> 16) & kModeType;
    const bool dosAttributes = host == kDosHost || (unixMode && type == 0);
    const bool folder =
        (!l->name.empty() && l->name.back() == '/') || (dosAttributes && (attributes & kDosFolder));
    if (folder) return fail(why, "its first member is a folder");
    if (unixMode && type != 0 && type != kModeRegular && type != kModeFifo)
        return fail(why,
                    "its first member is not a file (mode " + std::to_string(type >> 12) + ")");
    if (l->flags & kEncrypted) return fail(why, "its first member is encrypted");
    if (l->method != ZipMember::kStored && l->method != ZipMember::kDeflated &&
        l->method != ZipMember::kBzip2)
        return fail(why, "its first member's compression (method " + std::to_string(l->method) +
                             ") is not one this program reads");
    if (l->method == ZipMember::kStored && l->stored != l->size)
        return fail(why,
                    "its first member is stored, but its directory states another "
                    "compressed size than its size");
    return true;
}

// The local header of the first member against its directory entry; sets where its data start.
bool checkLocalHeader(Window& window, const Listed& l, int64_t* dataAt, bool* localZip64,
                      std::string* why) {
    const unsigned char* h = window.at(l.headerAt, kLocalFixed, why);
    if (!h) return false;
    if (le32(h) != kLocalSignature) return fail(why, "its first member has no local header");
    const uint16_t flags = le16(h + 6);
    const uint16_t method = le16(h + 8);
    const uint32_t crc = le32(h + 14);
    uint64_t stored = le32(h + 18);
    uint64_t size = le32(h + 22);
    const size_t nameLength = le16(h + 26);
    const size_t extraLength = le16(h + 28);
    const unsigned char* variable =
        window.at(l.headerAt + static_cast<int64_t>(kLocalFixed), nameLength + extraLength, why);
    if (!variable) return false;
    const bool sameName =
        nameLength == l.name.size() && std::memcmp(variable, l.name.data(), nameLength) == 0;
    if (!sameName || flags != l.flags || method != l.method)
        return fail(why,
                    "its local header states another name, method or flags than its "
                    "directory");
    // Sizes left unset with a Zip64 block to hold them: both, in a local header; a header that
    // leaves them unset without them states none (libarchive refuses it too).
    const unsigned char* extra = variable + nameLength;
    if (!extraWellFormed(extra, extraLength))
        return fail(why, "its local header's extra field is damaged");
    const bool unsetSizes = size == kUnset32 || stored == kUnset32;
    if (unsetSizes) size = stored = kUnset32;
    if (!readZip64(extra, extraLength, {&size, &stored}, localZip64))
        return fail(why,
                    "its local header leaves its sizes to a Zip64 block that does not hold them");
    // A CRC-32 has no escape value: 0xFFFFFFFF is a CRC-32 like any other.
    const auto disagrees = [](uint64_t local, uint64_t directory) {
        return local != 0 && local != directory;
    };
    if (disagrees(crc, l.crc) || disagrees(size, l.size) || disagrees(stored, l.stored))
        return fail(why, "its local header states another CRC-32 or size than its directory");
    *dataAt = l.headerAt + static_cast<int64_t>(kLocalFixed + nameLength + extraLength);
    return true;
}

// The data descriptor after the data at `at`: it must state the directory's values, with or
// without its signature, in 4- or 8-byte sizes (writers choose the width in more ways than one).
// Its length (of the first form that agrees: with signature before without, 4-byte sizes before
// 8), or 0 when none does.
size_t descriptorLength(ZipBytes& bytes, const Listed& l, int64_t at, int64_t directoryAt) {
    unsigned char d[kMaxDescriptor] = {};
    const auto got = static_cast<size_t>(
        std::clamp<int64_t>(directoryAt - at, 0, static_cast<int64_t>(kMaxDescriptor)));
    std::string ignored;
    if (got > 0 && !bytes.read(at, d, got, &ignored)) return 0;
    for (const size_t signature : {size_t{4}, size_t{0}}) {
        if (signature > 0 && (got < 4 || le32(d) != kDescriptorSignature)) continue;
        const unsigned char* p = d + signature;
        for (const size_t width : {size_t{4}, size_t{8}}) {
            const auto sizeAt = [&](size_t from) {
                return width == 8 ? le64(p + from) : uint64_t{le32(p + from)};
            };
            if (got >= signature + 4 + 2 * width && le32(p) == l.crc && sizeAt(4) == l.stored &&
                sizeAt(4 + width) == l.size)
                return signature + 4 + 2 * width;
        }
    }
    return 0;
}

// Every entry after the first, up to the directory's end: each member must be stored after the
// first one's bytes [from, to) end. Every writer stores its members in the order it lists them,
// each once; a member stored before the first listed one is read otherwise by a reader that goes
// by the local headers in their order, and one stored within the first member's bytes shares them
// (an archive that unpacks several members from the same bytes, or lists one twice). Each entry
// is read and dropped; only its count is kept.
bool checkOthers(Window& window, const Directory& d, int64_t firstNext, int64_t from, int64_t to,
                 std::string* why) {
    uint64_t count = 1;
    for (int64_t at = firstNext; at < d.end;) {
        if (++count > kMaxZipEntries)
            return fail(why, "its directory lists more than " + std::to_string(kMaxZipEntries) +
                                 " members");
        Entry e;
        if (!readEntry(window, d, at, &e, why)) return false;
        uint64_t size = le32(e.fixed + 24), stored = le32(e.fixed + 20),
                 offset = le32(e.fixed + 42);
        // Every entry's extra field is read as the first one's: a block running past it damages
        // the directory (Python's zipfile and libarchive refuse such an archive whichever entry
        // holds it).
        const unsigned char* extra = window.at(
            e.at + static_cast<int64_t>(kCentralFixed + e.nameLength), e.extraLength, why);
        if (!extra) return false;
        if (!readZip64(extra, e.extraLength, {&size, &stored, &offset}))
            return fail(why, "its directory's entry " + std::to_string(count) +
                                 " lacks its Zip64 values or has a damaged extra field");
        const int64_t headerAt = placed(d, offset);
        if (headerAt >= 0 && headerAt < from)
            return fail(why, "its directory lists first a member stored after its member " +
                                 std::to_string(count));
        if (headerAt >= from && headerAt < to)
            return fail(why, "its first member's bytes hold the local header of its member " +
                                 std::to_string(count));
        at = e.next;
    }
    return true;
}

}  // namespace

bool findFirstMember(ZipBytes& bytes, ZipMember* member, std::string* why) {
    Window window(bytes);
    Directory d;
    if (!readDirectoryPlace(bytes, window, &d, why)) return false;
    Entry first;
    if (!readEntry(window, d, d.at, &first, why)) return false;
    Listed listed;
    if (!readListed(window, d, first, &listed, why)) return false;
    int64_t dataAt = 0;
    bool localZip64 = false;
    if (!checkLocalHeader(window, listed, &dataAt, &localZip64, why)) return false;
    if (dataAt > d.at || listed.stored > static_cast<uint64_t>(d.at - dataAt))
        return fail(why, "its first member's data run into its directory");
    const int64_t dataEnd = dataAt + static_cast<int64_t>(listed.stored);
    int64_t end = dataEnd;
    if (listed.flags & kDescriptor) {
        const size_t descriptor = descriptorLength(bytes, listed, dataEnd, d.at);
        if (descriptor == 0)
            return fail(why, "its data descriptor states other values than its directory");
        end += static_cast<int64_t>(descriptor);
    }
    if (!checkOthers(window, d, first.next, listed.headerAt, end, why)) return false;
    member->headerAt = listed.headerAt;
    member->dataAt = dataAt;
    member->compressedSize = static_cast<int64_t>(listed.stored);
    member->size = static_cast<int64_t>(listed.size);
    member->end = end;
    member->crc = listed.crc;
    member->method = listed.method;
    return true;
}

}  // namespace kv
