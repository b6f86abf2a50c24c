#include "container/zip_by_directory.h"

#include <archive.h>
#include <archive_entry.h>
#include <isa-l/crc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "container/zip_records.h"
#include "foundation/secret_text.h"
#include "platform/file.h"

namespace kv {
namespace {

using namespace zip;

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

bool readAt(int fd, unsigned char* into, size_t size, int64_t at) {
    return at >= 0 && rt::readFullAt(fd, into, size, at) == size;
}

// The end record as Python's zipfile finds it: the archive's last 22 bytes when they are one
// without comment, else the last signature within the comment's reach. -1 without one.
int64_t findEndRecord(int fd, int64_t fileSize) {
    if (fileSize < static_cast<int64_t>(kEndFixed)) return -1;
    unsigned char last[kEndFixed];
    const int64_t lastAt = fileSize - static_cast<int64_t>(kEndFixed);
    if (readAt(fd, last, sizeof last, lastAt) && le32(last) == kEndSignature &&
        le16(last + 20) == 0)
        return lastAt;
    const int64_t from = std::max<int64_t>(0, lastAt - static_cast<int64_t>(kMaxComment));
    std::vector<unsigned char> tail(static_cast<size_t>(fileSize - from));
    int64_t found = -1;
    if (readAt(fd, tail.data(), tail.size(), from))
        for (size_t at = tail.size() - kEndFixed + 1; at-- > 0 && found < 0;)
            if (le32(tail.data() + at) == kEndSignature) found = from + static_cast<int64_t>(at);
    wipeMemory(tail.data(), tail.size());  // a comment, names
    return found;
}

}  // namespace

// What the directory states of the member it lists first, where every reader of the directory
// (Python's zipfile, Info-ZIP's unzip, libarchive) finds it: the directory ends where the end
// records begin, and a member's offset counts from where the directory then starts less the
// offset the end record states for it (0 unless the archive follows other bytes).
struct ZipByDirectory::ListedFirst {
    int64_t localAt = 0;  // its local header in the file
    // The directory in the file: where it starts and ends, how many entries it lists, and what
    // the file's offsets are to the offsets the entries state.
    int64_t directoryAt = 0, directoryEnd = 0, shift = 0;
    uint64_t entries = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t stored = 0;  // compressed size
    uint64_t size = 0;
    std::string name;

    // "" or why the directory cannot be read so.
    std::string read(int fd, int64_t fileSize) {
        const int64_t endAt = findEndRecord(fd, fileSize);
        unsigned char end[kEndFixed];
        if (endAt < 0 || !readAt(fd, end, sizeof end, endAt)) return "it has no end record";
        uint64_t entries = le16(end + 10);
        uint64_t directorySize = le32(end + 12);
        uint64_t directoryAt = le32(end + 16);
        int64_t directoryEnd = endAt;
        unsigned char locator[kZip64LocatorSize];
        if (readAt(fd, locator, sizeof locator, endAt - static_cast<int64_t>(kZip64LocatorSize)) &&
            le32(locator) == kZip64LocatorSignature) {
            // The Zip64 end record right before its locator, where the locator says it is.
            const int64_t recordAt =
                endAt - static_cast<int64_t>(kZip64LocatorSize + kZip64EndFixed);
            unsigned char record[kZip64EndFixed];
            if (!readAt(fd, record, sizeof record, recordAt) ||
                le32(record) != kZip64EndSignature ||
                le64(locator + 8) != static_cast<uint64_t>(recordAt))
                return "its Zip64 end record is not where its locator says";
            entries = le64(record + 32);
            directorySize = le64(record + 40);
            directoryAt = le64(record + 48);
            directoryEnd = recordAt;
        }
        if (entries == 0) return "its directory lists no member";
        if (directorySize > static_cast<uint64_t>(directoryEnd) ||
            directoryAt > static_cast<uint64_t>(directoryEnd) - directorySize)
            return "its end record misstates its directory's place";
        const int64_t start = directoryEnd - static_cast<int64_t>(directorySize);
        shift = start - static_cast<int64_t>(directoryAt);
        this->directoryAt = start;
        this->directoryEnd = directoryEnd;
        this->entries = entries;
        unsigned char c[kCentralFixed];
        if (!readAt(fd, c, sizeof c, start) || le32(c) != kCentralSignature)
            return "its directory is not where its end record says";
        flags = le16(c + 8);
        method = le16(c + 10);
        crc = le32(c + 16);
        stored = le32(c + 20);
        size = le32(c + 24);
        uint64_t offset = le32(c + 42);
        const size_t nameLength = le16(c + 28);
        const size_t extraLength = le16(c + 30);
        std::vector<unsigned char> variable(nameLength + extraLength);
        if (start + static_cast<int64_t>(kCentralFixed + variable.size()) > directoryEnd ||
            !readAt(fd, variable.data(), variable.size(),
                    start + static_cast<int64_t>(kCentralFixed)))
            return "its directory's first entry runs past the directory";
        name.assign(reinterpret_cast<const char*>(variable.data()), nameLength);
        const bool zip64 =
            readZip64(variable.data() + nameLength, extraLength, {&size, &stored, &offset});
        wipeMemory(variable.data(), variable.size());
        if (!zip64) return "its directory's first entry lacks its Zip64 values";
        if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - shift))
            return "its directory places its first member outside the archive";
        localAt = static_cast<int64_t>(offset) + shift;
        return "";
    }

    // "" when the first member's bytes, from its local header to the end of its data descriptor
    // (`memberEnd`), hold neither the directory nor another entry's local header; else why. Every
    // genuine writer stores its members one after the other, each once; members that share
    // bytes, or data that reach into the directory, are an archive made to deceive (one that
    // unpacks each member from the same few bytes, or a member that its directory lists twice).
    std::string overlapping(int fd, int64_t memberEnd) const {
        if (memberEnd > directoryAt) return "its first member's bytes run into its directory";
        if (entries > kMaxCheckedEntries)
            return "its directory lists more than " + std::to_string(kMaxCheckedEntries) +
                   " members";
        int64_t at = directoryAt;
        for (uint64_t i = 0; i < entries; ++i) {
            unsigned char c[kCentralFixed];
            if (at + static_cast<int64_t>(kCentralFixed) > directoryEnd ||
                !readAt(fd, c, sizeof c, at) || le32(c) != kCentralSignature)
                return "its directory's entries run past it";
            const size_t nameLength = le16(c + 28);
            const size_t extraLength = le16(c + 30);
            const int64_t next =
                at + static_cast<int64_t>(kCentralFixed + nameLength + extraLength + le16(c + 32));
            if (next > directoryEnd) return "its directory's entries run past it";
            uint64_t size = le32(c + 24), stored = le32(c + 20), offset = le32(c + 42);
            if (offset == kUnset32) {
                std::vector<unsigned char> extra(extraLength);
                if (!readAt(fd, extra.data(), extra.size(),
                            at + static_cast<int64_t>(kCentralFixed + nameLength)) ||
                    !readZip64(extra.data(), extra.size(), {&size, &stored, &offset}))
                    return "its directory's entry " + std::to_string(i + 1) +
                           " lacks its Zip64 values";
            }
            at = next;
            if (i == 0) continue;  // the member itself
            if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - shift))
                continue;  // outside the file: not within the member
            const int64_t headerAt = static_cast<int64_t>(offset) + shift;
            if (headerAt >= memberEnd) continue;
            // A header before the member's reaches into it when its name and extra field do.
            int64_t headerEnd = headerAt + static_cast<int64_t>(kLocalFixed);
            unsigned char local[kLocalFixed];
            if (headerAt < localAt && readAt(fd, local, sizeof local, headerAt) &&
                le32(local) == kLocalSignature)
                headerEnd += le16(local + 26) + le16(local + 28);
            if (headerEnd > localAt)
                return "its first member's bytes hold the local header of its member " +
                       std::to_string(i + 1);
        }
        return "";
    }

  private:
    // The most directory entries looked at for members that share bytes with the first: more
    // than any archive of parts holds (the composer writes one member), as many as a directory
    // without Zip64 records can list and more; libarchive keeps every entry it reads in memory.
    static constexpr uint64_t kMaxCheckedEntries = uint64_t{1} << 20;

    // The 64-bit values of the fields whose 32-bit value is unset, in the order given, from the
    // extra field's Zip64 block. False when one is missing.
    static bool readZip64(const unsigned char* extra, size_t length,
                          std::initializer_list<uint64_t*> fields) {
        const unsigned char* block = nullptr;
        size_t blockSize = 0;
        for (size_t at = 0; at + 4 <= length && !block; at += 4 + le16(extra + at + 2)) {
            if (le16(extra + at) == kZip64Extra) {
                block = extra + at + 4;
                blockSize = std::min<size_t>(le16(extra + at + 2), length - at - 4);
            }
        }
        size_t taken = 0;
        for (uint64_t* field : fields) {
            if (*field != kUnset32) continue;
            if (!block || taken + 8 > blockSize) return false;
            *field = le64(block + taken);
            taken += 8;
        }
        return true;
    }
};

// The archive file as libarchive reads it, by position through a buffer of its own, with a local
// header read otherwise once readAsMadeOnUnix() or readWithPlainName() said so.
class ZipByDirectory::Source {
  public:
    Source(int fd, int64_t size) : fd_(fd), size_(size), buffer_(kSourceBuffer) {}
    // The buffer held plain text.
    ~Source() { wipeMemory(buffer_.data(), buffer_.size()); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Opens `reader` on the archive, from its start.
    int openIn(struct archive* reader) {
        position_ = 0;
        sought_ = 0;
        archive_read_set_read_callback(reader, &Source::read);
        archive_read_set_seek_callback(reader, &Source::seek);
        archive_read_set_skip_callback(reader, &Source::skip);
        archive_read_set_callback_data(reader, this);
        return archive_read_open1(reader);
    }

    // Where libarchive last sought to: after it read an entry's headers, by its directory, where
    // the entry's local header is (archive_read_header_position() says 0 for every first entry).
    int64_t lastSought() const { return sought_; }

    // When the local header at `at` says its member was made on MS-DOS and its name ends in a
    // backslash: true, and from now on the header reads as made on Unix.
    bool readAsMadeOnUnix(int64_t at) {
        unsigned char fixed[kLocalFixed];
        if (!readAt(fd_, fixed, sizeof fixed, at) || std::memcmp(fixed, "PK\3\4", 4) != 0 ||
            fixed[kHostByte] != 0)
            return false;
        const size_t nameLength = fixed[26] | (static_cast<size_t>(fixed[27]) << 8);
        unsigned char last = 0;
        if (nameLength == 0 ||
            !readAt(fd_, &last, 1, at + static_cast<int64_t>(kLocalFixed + nameLength - 1)) ||
            last != '\\')
            return false;
        patchAt_ = at + static_cast<int64_t>(kHostByte);
        return true;
    }

    // From now on the name in the local header at `at` reads as ASCII letters, its slashes and
    // backslashes where they were: what libarchive makes of a name (a folder's when it ends in a
    // slash, or in a backslash from MS-DOS) stays, and the name converts to every locale, so that
    // a header libarchive still warns about is one whose values disagree with its directory.
    // False when no local header is at `at`.
    bool readWithPlainName(int64_t at) {
        unsigned char fixed[kLocalFixed];
        if (!readAt(fd_, fixed, sizeof fixed, at) || std::memcmp(fixed, "PK\3\4", 4) != 0)
            return false;
        nameFrom_ = at + static_cast<int64_t>(kLocalFixed);
        nameTo_ = nameFrom_ + (fixed[26] | (int64_t{fixed[27]} << 8));
        return true;
    }

  private:
    static constexpr size_t kSourceBuffer = 64 << 10;
    // The upper byte of a local header's "version needed", which libarchive reads as the host.
    static constexpr size_t kHostByte = 5;
    static constexpr unsigned char kUnixHost = 3;

    // A read error ends the archive early, which libarchive reports as a truncated one.
    static la_ssize_t read(struct archive*, void* self, const void** data) {
        auto* s = static_cast<Source*>(self);
        const auto got = static_cast<int64_t>(
            rt::readFullAt(s->fd_, s->buffer_.data(), s->buffer_.size(), s->position_));
        if (s->patchAt_ >= s->position_ && s->patchAt_ < s->position_ + got)
            s->buffer_[static_cast<size_t>(s->patchAt_ - s->position_)] = kUnixHost;
        for (int64_t at = std::max(s->nameFrom_, s->position_);
             at < std::min(s->nameTo_, s->position_ + got); ++at) {
            unsigned char& c = s->buffer_[static_cast<size_t>(at - s->position_)];
            if (c != '/' && c != '\\') c = 'x';
        }
        s->position_ += got;
        *data = s->buffer_.data();
        return got;
    }
    static la_int64_t seek(struct archive*, void* self, la_int64_t offset, int whence) {
        auto* s = static_cast<Source*>(self);
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position_ : s->size_;
        if (offset < -base) return ARCHIVE_FATAL;
        s->position_ = base + offset;
        s->sought_ = s->position_;
        return s->position_;
    }
    static la_int64_t skip(struct archive*, void* self, la_int64_t request) {
        auto* s = static_cast<Source*>(self);
        const int64_t step =
            std::clamp<int64_t>(s->size_ - s->position_, 0, std::max<int64_t>(request, 0));
        s->position_ += step;
        return step;
    }

    int fd_;
    int64_t size_;
    int64_t position_ = 0;
    int64_t sought_ = 0;
    int64_t patchAt_ = -1;
    int64_t nameFrom_ = -1, nameTo_ = -1;
    std::vector<unsigned char> buffer_;
};

// The first member of an archive as libarchive reads it, by its directory only: an archive
// without one is refused, never read as a stream whose headers may state any size.
struct ZipByDirectory::FirstEntry {
    std::unique_ptr<struct archive, ArchiveFree> reader;
    struct archive_entry* entry = nullptr;

    // Opens the archive from `source` and reads the first member's headers; false when libarchive
    // cannot, or finds that the local header disagrees with the directory. libarchive warns about
    // both that and a name that does not convert to the locale, in words that are no interface:
    // after a warning the member's name is read as plain letters (readWithPlainName), and a
    // warning that stays is about the headers' values.
    bool open(Source& source) {
        int rc = openOnce(source);
        if (rc == ARCHIVE_WARN && entry && source.readWithPlainName(source.lastSought()))
            rc = openOnce(source);
        return rc == ARCHIVE_OK && entry;
    }
    std::string error() const {
        const char* text = reader ? archive_error_string(reader.get()) : nullptr;
        return text ? text : "libarchive cannot read it";
    }

  private:
    int openOnce(Source& source) {
        entry = nullptr;
        reader.reset(archive_read_new());
        if (!reader) return ARCHIVE_FATAL;
        archive_read_support_format_zip_seekable(reader.get());
        if (source.openIn(reader.get()) != ARCHIVE_OK) return ARCHIVE_FATAL;
        return archive_read_next_header(reader.get(), &entry);
    }
};

ZipByDirectory::ZipByDirectory(int fd) : fd_(fd) {}

ZipByDirectory::~ZipByDirectory() {
    if (listed_) wipeText(listed_->name);
}

bool ZipByDirectory::refuse(std::string why) {
    why_ = std::move(why);
    return false;
}

bool ZipByDirectory::open() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return refuse("it cannot be read");
    archiveSize_ = st.st_size;
    source_ = std::make_unique<Source>(fd_, st.st_size);
    first_ = std::make_unique<FirstEntry>();
    if (!first_->open(*source_)) return refuse(first_->error());
    // libarchive takes a name that ends in a backslash, from an archive made on MS-DOS (as the
    // local header's "version needed" reads), for a folder's; read as made on Unix, the member is
    // what its attributes say.
    if (archive_entry_filetype(first_->entry) == AE_IFDIR &&
        source_->readAsMadeOnUnix(source_->lastSought()) && !first_->open(*source_))
        return refuse(first_->error());
    // What libarchive reads as a file is delivered as one, whatever mode the archive records
    // (the written file never takes it): Info-ZIP's FIFO mode of a member read from a pipe too.
    if (archive_entry_filetype(first_->entry) != AE_IFREG)
        return refuse("its first member is not a file");
    return checkAgainstDirectory(st.st_size);
}

// libarchive reads the member stored first, goes by the local header's name, method and flags,
// and ends a member whose compressed size is 0 before any check of its method, CRC-32 or size.
// So the member it read must be the one the directory lists first, of the name, method and flags
// the directory states, and of data that a member of its method can have; its CRC-32 and size are
// checked at its end (finish()).
bool ZipByDirectory::checkAgainstDirectory(int64_t fileSize) {
    listed_ = std::make_unique<ListedFirst>();
    if (std::string why = listed_->read(fd_, fileSize); !why.empty()) return refuse(why);
    if (listed_->localAt != source_->lastSought())
        return refuse("its directory lists first another member than the one stored first");
    unsigned char local[kLocalFixed];
    if (!readAt(fd_, local, sizeof local, listed_->localAt) || le32(local) != kLocalSignature)
        return refuse("its first member has no local header");
    std::string localName(le16(local + 26), '\0');
    const bool agrees =
        readAt(fd_, reinterpret_cast<unsigned char*>(localName.data()), localName.size(),
               listed_->localAt + static_cast<int64_t>(kLocalFixed)) &&
        localName == listed_->name && le16(local + 6) == listed_->flags &&
        le16(local + 8) == listed_->method;
    wipeText(localName);
    if (!agrees)
        return refuse("its local header states another name, method or flags than its directory");
    if (listed_->flags & kEncrypted) return refuse("its first member is encrypted");
    if (listed_->stored == 0 && listed_->method != kStored)
        return refuse("its first member's data are missing (compressed size 0, method " +
                      std::to_string(listed_->method) + ")");
    const int64_t dataAt =
        listed_->localAt + static_cast<int64_t>(kLocalFixed) + le16(local + 26) + le16(local + 28);
    if (listed_->stored > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - dataAt -
                                                static_cast<int64_t>(kMaxDescriptor)))
        return refuse("its directory states a compressed size beyond any file");
    const int64_t dataEnd = dataAt + static_cast<int64_t>(listed_->stored);
    size_t descriptor = 0;
    if ((listed_->flags & kDescriptor) && (descriptor = descriptorLength(dataEnd)) == 0)
        return refuse("its data descriptor states other values than its directory");
    if (std::string why = listed_->overlapping(fd_, dataEnd + static_cast<int64_t>(descriptor));
        !why.empty())
        return refuse(why);
    return true;
}

// libarchive goes by the directory, and reads no data descriptor: the directory may state fewer
// bytes (0 too) than the data and their descriptor hold. The descriptor at `at`, right after the
// data the directory states, must state the directory's values, with or without its signature,
// in 4- or 8-byte sizes (writers choose the width in more ways than one). Its length (of the
// first form that agrees: with signature before without, 4-byte sizes before 8), or 0 when none
// does.
size_t ZipByDirectory::descriptorLength(int64_t at) const {
    unsigned char d[kMaxDescriptor] = {};
    const size_t got = rt::readFullAt(fd_, d, sizeof d, at);
    for (const size_t signature : {size_t{4}, size_t{0}}) {
        if (signature > 0 && (got < 4 || le32(d) != kDescriptorSignature)) continue;
        const unsigned char* p = d + signature;
        for (const size_t width : {size_t{4}, size_t{8}}) {
            const auto sizeAt = [&](size_t from) {
                return width == 8 ? le64(p + from) : uint64_t{le32(p + from)};
            };
            if (got >= signature + 4 + 2 * width && le32(p) == listed_->crc &&
                sizeAt(4) == listed_->stored && sizeAt(4 + width) == listed_->size)
                return signature + 4 + 2 * width;
        }
    }
    return 0;
}

int64_t ZipByDirectory::statedSize() const {
    return listed_ && listed_->size <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? static_cast<int64_t>(listed_->size)
               : -1;
}

int64_t ZipByDirectory::read(unsigned char* into, size_t size) {
    const la_ssize_t got = archive_read_data(first_->reader.get(), into, size);
    if (got < 0) {
        refuse(first_->error());
        return -1;
    }
    total_ += got;
    crc_ = crc32_gzip_refl(crc_, into, static_cast<uint64_t>(got));
    return got;
}

bool ZipByDirectory::finish() {
    // libarchive checks the CRC-32 and both sizes against the directory at the member's end;
    // the size is checked here again, as that check is the one that keeps a member exact.
    if (!archive_entry_size_is_set(first_->entry) || total_ != archive_entry_size(first_->entry))
        return refuse("it unpacks to " + std::to_string(total_) +
                      " bytes, not the size its directory states");
    if (static_cast<uint64_t>(total_) != listed_->size || crc_ != listed_->crc)
        return refuse("its first member's CRC-32 or size is not its directory's");
    return true;
}

}  // namespace kv
