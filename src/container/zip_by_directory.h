// The first member of a zip archive read by its directory (libarchive): the road of every archive
// that the one pass (zip_first_member.h) does not read. An archive without a directory is
// refused, never read as a stream whose headers may state any size; so is a first member that
// libarchive reads as other than a regular file (what it reads as a file is one, whatever mode the
// archive records), whose local header disagrees with the directory, or whose CRC-32 or size is
// not the directory's.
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

    // Why the archive was refused, for the log.
    const std::string& why() const { return why_; }

  private:
    class Source;
    struct FirstEntry;

    bool refuse(std::string why);

    int fd_;
    std::unique_ptr<Source> source_;
    std::unique_ptr<FirstEntry> first_;
    int64_t total_ = 0;
    std::string why_;
};

}  // namespace kv
