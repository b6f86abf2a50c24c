// The first member of a zip archive read by its directory (libarchive): the road of every archive
// that the one pass (zip_first_member.h) does not read. The member is the one the directory lists
// first, as Python's zipfile and Info-ZIP's unzip take it; libarchive reads the one stored first,
// so an archive that stores another member it lists before it is refused. Refused too, never
// delivered short or empty: an archive without directory (never read as a stream whose headers
// may state any size); a member that libarchive reads as other than a regular file (what it reads
// as a file is one, whatever mode the archive records); a local header of another name, method or
// flags than the directory's, or of another CRC-32 or size (0 stands for a value left to the
// directory); an encrypted member; a member of compressed size 0 but stored (libarchive ends one
// before any check of its method or data); a data descriptor (where the flags announce one) that
// states other values than the directory; a first member whose bytes (local header, data, data
// descriptor) reach into the directory or hold another listed member's local header; and one
// whose bytes come out of another CRC-32 or size than the directory states.
//
// Not thread-safe: one reader per archive, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kv {

class ZipByDirectory {
  public:
    // The archive open at `fd`, read by position (its offset is left alone); not owned.
    explicit ZipByDirectory(int fd);
    ~ZipByDirectory();
    ZipByDirectory(const ZipByDirectory&) = delete;
    ZipByDirectory& operator=(const ZipByDirectory&) = delete;

    // Reads the archive's directory and its first member's headers. False: refused (why()).
    bool open();

    // The member's next bytes into `into`: how many, 0 at its end, -1 when refused (why()).
    int64_t read(unsigned char* into, size_t size);

    // After read() gave 0: true when what came out is the member the directory states.
    bool finish();

    // After open(): the member's size as the directory states it, and the archive's size in bytes.
    int64_t statedSize() const;
    int64_t archiveSize() const { return archiveSize_; }

    // Why the archive was refused, for the log.
    const std::string& why() const { return why_; }

  private:
    class Source;
    struct FirstEntry;
    struct ListedFirst;

    bool refuse(std::string why);
    bool checkAgainstDirectory(int64_t fileSize);
    size_t descriptorLength(int64_t at) const;

    int fd_;
    std::unique_ptr<Source> source_;
    std::unique_ptr<FirstEntry> first_;
    std::unique_ptr<ListedFirst> listed_;
    int64_t archiveSize_ = 0;
    int64_t total_ = 0;
    uint32_t crc_ = 0;
    std::string why_;
};

}  // namespace kv
