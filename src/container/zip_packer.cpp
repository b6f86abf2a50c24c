/*
 * Streams source files into a zip archive through libarchive, which hands its output back to
 * writeOutput() to be written to the packer's own descriptor. One of the create calls comes first,
 * then addFile() for each member, then close(). Two flags carry failure along: writeFailed_ for
 * bytes the file did not take, broken_ for a member left incomplete; either makes close() fail and
 * drop the file. Without a successful close(), the destructor drops it too.
 */
#include "container/zip_packer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/file.h"
#include "platform/standard_numbers.h"
#include "platform/unique_fd.h"

namespace kv {
namespace {

constexpr const char* kSource = "zipPacker";
constexpr size_t kPiece = size_t{1} << 20;

// Lets unique_ptr free the entry on each of addFile's early returns.
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Accepts null, as start() calls it when archive_write_new() itself failed; libarchive's text may
// be null as well.
std::string archiveError(struct archive* a) {
    const char* text = a ? archive_error_string(a) : nullptr;
    return text ? text : "";
}

// May return fewer bytes than asked; 0 means the end of the file. A read interrupted by a signal
// is repeated.
ssize_t readSomeAt(int fd, char* buffer, size_t size, int64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

// After a successful close(), abandon() does nothing, and the reset is what releases an unnamed
// archive still open for reading.
ZipPacker::~ZipPacker() {
    abandon();
    fd_.reset();
}

// A write error is remembered and the bytes are reported as taken, so that the archive still
// ends in order (libarchive does not release its compressor when a write fails in the middle of
// an entry); the packer then fails the member.
ssize_t ZipPacker::writeOutput(struct archive*, void* self, const void* buffer, size_t length) {
    // The `this` that start() gave to archive_write_open2; it stays valid because the packer
    // cannot be copied or moved.
    auto* packer = static_cast<ZipPacker*>(self);
    if (!packer->writeFailed_ && !rt::writeAll(packer->fd_.get(), buffer, length))
        packer->writeFailed_ = true;
    return static_cast<ssize_t>(length);
}

int ZipPacker::fail(int code, const std::string& text) {
    KV_LOG(kLogCrit, kSource, __LINE__, text);
    return code;
}

// path_ is set only in start(), after the exclusive open succeeded. When the name is already
// taken, path_ stays empty and abandon() cannot unlink the file that was there.
int ZipPacker::create(const std::string& path) {
    if (path.empty() || archive_ || fd_.valid()) return kSdkInvalidParameter;
    fd_.reset(rt::aboveStandardNumbers(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)));
    if (!fd_.valid()) return fail(kSdkHomeNotAccessible, "cannot create zip file '" + path + "'");
    unnamed_ = false;
    return start(path);
}

int ZipPacker::createUnnamed(const std::string& folder) {
    if (archive_ || fd_.valid()) return kSdkInvalidParameter;
    fd_ = rt::openScratchFile(folder);
    if (!fd_.valid()) return fail(kSdkHomeNotAccessible, "cannot create a zip file in " + folder);
    unnamed_ = true;
    return start("");
}

std::string ZipPacker::shownName() const {
    return unnamed_ ? std::string("a work file") : path_;
}

// Clears path_ after the unlink, so a second call cannot remove a file that has since taken the
// name.
void ZipPacker::dropFile() {
    fd_.reset();
    if (!unnamed_ && !path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

// Takes the path first, so that a failed setup removes the file through abandon(). The block
// settings have libarchive write in pieces of 64 KiB, with the last one not padded.
int ZipPacker::start(const std::string& path) {
    path_ = path;
    archive_ = archive_write_new();
    if (!archive_ || archive_write_set_format_zip(archive_) != ARCHIVE_OK ||
        archive_write_set_options(archive_,
                                  "zip:compression=deflate,zip:compression-level=6,"
                                  "zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(archive_, 64 * 1024) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(archive_, 1) != ARCHIVE_OK ||
        archive_write_open2(archive_, this, nullptr, &ZipPacker::writeOutput, nullptr, nullptr) !=
            ARCHIVE_OK) {
        // Copied before abandon(), which frees the archive that owns the text.
        const std::string reason = archiveError(archive_);
        abandon();
        return fail(kSdkHomeNotAccessible, "cannot set up zip file " + reason);
    }
    return 0;
}

// A source that cannot be opened leaves broken_ unset: nothing of the member has been written yet.
int ZipPacker::addFile(const std::string& sourcePath, const std::string& memberName) {
    if (!archive_ || closed_ || memberName.empty()) return kSdkInvalidParameter;
    if (broken_) return kSdkHomeNotAccessible;
    const rt::UniqueFd source = rt::openForReading(sourcePath);
    if (!source.valid())
        return fail(kSdkFileNotOpened, "cannot open '" + sourcePath + "' for zipping");
    return addFile(source.get(), memberName, sourcePath);
}

int ZipPacker::addFile(int sourceFd, const std::string& memberName, const std::string& shown) {
    if (!archive_ || closed_ || memberName.empty()) return kSdkInvalidParameter;
    if (broken_) return kSdkHomeNotAccessible;
    struct stat st {};
    // Only a regular file has a size to state in the header and can be read by position.
    if (sourceFd < 0 || ::fstat(sourceFd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(kSdkFileNotOpened, "cannot open '" + shown + "' for zipping");
    ::posix_fadvise(sourceFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    if (!entry) return fail(kSdkHomeNotAccessible, "no memory for a zip entry");
    archive_entry_set_pathname_utf8(entry.get(), memberName.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), st.st_size);
    archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    // writeFailed_ is checked beside libarchive's result here and below, because writeOutput()
    // reports even failed writes as done. From here on a failure sets broken_, since part of the
    // member may be in the archive.
    if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK || writeFailed_) {
        broken_ = true;
        return fail(kSdkHomeNotAccessible,
                    "cannot write zip file '" + shownName() + "' " + archiveError(archive_));
    }
    std::vector<char> buffer(kPiece);
    int64_t total = 0;
    for (;;) {
        // `total` is both the count of bytes read and the next position, so the descriptor's own
        // offset is not used.
        const ssize_t got = readSomeAt(sourceFd, buffer.data(), buffer.size(), total);
        if (got < 0) {
            broken_ = true;
            return fail(kSdkFileNotOpened, "cannot read '" + shown + "' for zipping");
        }
        if (got == 0) break;
        total += got;
        if (archive_write_data(archive_, buffer.data(), static_cast<size_t>(got)) != got ||
            writeFailed_) {
            broken_ = true;
            return fail(kSdkHomeNotAccessible,
                        "cannot write zip file '" + shownName() + "' " + archiveError(archive_));
        }
    }
    // The header was given the size from fstat. If that was 100 and the file has since shrunk to
    // 60, the loop ends with 60 and the member is refused.
    if (total != st.st_size) {
        broken_ = true;
        return fail(kSdkFileNotOpened, "'" + shown + "' changed its size while being zipped");
    }
    // Ending the entry flushes the compressor, so a write error may show only now; the member is
    // counted after that.
    if (archive_write_finish_entry(archive_) != ARCHIVE_OK || writeFailed_) {
        broken_ = true;
        return fail(kSdkHomeNotAccessible,
                    "cannot write zip file '" + shownName() + "' " + archiveError(archive_));
    }
    ++members_;
    return 0;
}

int ZipPacker::close() {
    if (!archive_) return kSdkInvalidParameter;
    if (closed_) return 0;
    // archive_write_close stands first so that it runs for a broken archive too, and writeFailed_
    // is read after it because the central directory is written during that call.
    const bool written = archive_write_close(archive_) == ARCHIVE_OK && !broken_ && !writeFailed_;
    archive_write_free(archive_);
    archive_ = nullptr;
    // The unnamed file is all in its descriptor: it stays open to be read.
    const bool closedFile = unnamed_ || fd_.close();
    // A named file's close() result counts as well, since a file system may report a failed write
    // only then.
    if (!written || !closedFile) {
        dropFile();
        return fail(kSdkHomeNotAccessible, "cannot finish zip file");
    }
    // Set on success only: from now on abandon() keeps the file, and fd() gives out an unnamed
    // archive's descriptor.
    closed_ = true;
    return 0;
}

void ZipPacker::abandon() {
    if (closed_) return;
    if (archive_) {
        // The archive is finished into its file, which is removed right after.
        archive_write_close(archive_);
        archive_write_free(archive_);
        archive_ = nullptr;
    }
    // Comes last, as finishing the archive still writes through fd_. It also runs without an
    // archive, as when archive_write_new() failed after the file was made.
    dropFile();
}

}  // namespace kv
