#include "container/zip_by_directory.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/secret_text.h"
#include "platform/file.h"

namespace kv {
namespace {

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

}  // namespace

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
        unsigned char fixed[kLocalHeader];
        if (!readAt(fixed, sizeof fixed, at) || std::memcmp(fixed, "PK\3\4", 4) != 0 ||
            fixed[kHostByte] != 0)
            return false;
        const size_t nameLength = fixed[26] | (static_cast<size_t>(fixed[27]) << 8);
        unsigned char last = 0;
        if (nameLength == 0 ||
            !readAt(&last, 1, at + static_cast<int64_t>(kLocalHeader + nameLength - 1)) ||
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
        unsigned char fixed[kLocalHeader];
        if (!readAt(fixed, sizeof fixed, at) || std::memcmp(fixed, "PK\3\4", 4) != 0) return false;
        nameFrom_ = at + static_cast<int64_t>(kLocalHeader);
        nameTo_ = nameFrom_ + (fixed[26] | (int64_t{fixed[27]} << 8));
        return true;
    }

  private:
    static constexpr size_t kSourceBuffer = 64 << 10;
    static constexpr size_t kLocalHeader = 30;
    // The upper byte of a local header's "version needed", which libarchive reads as the host.
    static constexpr size_t kHostByte = 5;
    static constexpr unsigned char kUnixHost = 3;

    bool readAt(unsigned char* into, size_t size, int64_t at) {
        return rt::readFullAt(fd_, into, size, at) == size;
    }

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

ZipByDirectory::~ZipByDirectory() = default;

bool ZipByDirectory::refuse(std::string why) {
    why_ = std::move(why);
    return false;
}

bool ZipByDirectory::open() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return refuse("it cannot be read");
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
    return true;
}

int64_t ZipByDirectory::read(unsigned char* into, size_t size) {
    const la_ssize_t got = archive_read_data(first_->reader.get(), into, size);
    if (got < 0) {
        refuse(first_->error());
        return -1;
    }
    total_ += got;
    return got;
}

bool ZipByDirectory::finish() {
    // libarchive checks the CRC-32 and both sizes against the directory at the member's end;
    // the size is checked here again, as that check is the one that keeps a member exact.
    if (!archive_entry_size_is_set(first_->entry) || total_ != archive_entry_size(first_->entry))
        return refuse("it unpacks to " + std::to_string(total_) +
                      " bytes, not the size its directory states");
    return true;
}

}  // namespace kv
