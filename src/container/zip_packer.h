// Zip archives written with libarchive: deflate at level 6, members of mode 0644 with UTF-8
// names, each source file streamed in pieces (memory does not grow with the file).
//
// Status codes: 0 success, 69 a source file cannot be opened or read, 70 the archive cannot be
// created or written, 77 invalid argument.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

struct archive;

namespace kv {

class ZipPacker {
  public:
    ZipPacker() = default;
    // An archive that was not closed successfully is abandoned: its file is removed.
    ~ZipPacker();
    ZipPacker(const ZipPacker&) = delete;
    ZipPacker& operator=(const ZipPacker&) = delete;

    // Creates a new archive file at `path` (exclusively, mode 0600; an existing file is refused).
    int create(const std::string& path);

    // Creates the archive in a work file without a name in `folder` (openScratchFile). Once
    // closed it is read through fd() and lives as long as the packer, never under a name.
    int createUnnamed(const std::string& folder);

    // Adds the regular file at `sourcePath` as member `memberName`. After a failure the archive
    // cannot take further members; close() then fails too.
    int addFile(const std::string& sourcePath, const std::string& memberName);

    // The same for the regular file open at `sourceFd`, read by position from its start (its
    // offset is left alone); `shown` names it in log lines.
    int addFile(int sourceFd, const std::string& memberName, const std::string& shown);

    // Writes the central directory and closes the file (an unnamed one stays open for reading).
    // 0 or 70 (the file is then removed).
    int close();

    // Removes the archive file unless it was closed successfully.
    void abandon();

    // The archive's path (create); "" for an unnamed one.
    const std::string& path() const { return path_; }
    // The descriptor of an archive made by createUnnamed and closed successfully, to be read by
    // position (pread); -1 otherwise.
    int fd() const { return unnamed_ && closed_ ? fd_.get() : -1; }
    int64_t memberCount() const { return members_; }

  private:
    int fail(int code, const std::string& text);
    int start(const std::string& path);
    void dropFile();
    std::string shownName() const;
    static ssize_t writeOutput(struct archive* archive, void* self, const void* buffer,
                               size_t length);

    struct archive* archive_ = nullptr;
    rt::UniqueFd fd_;
    std::string path_;
    int64_t members_ = 0;
    bool writeFailed_ = false;  // the file refused bytes; the archive is lost
    bool broken_ = false;
    bool closed_ = false;
    bool unnamed_ = false;
};

}  // namespace kv
