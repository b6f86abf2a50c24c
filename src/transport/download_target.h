// The file that receives a downloaded body. The bytes go to a new temporary file in the target's
// folder; only a completed transfer renames it over the target, so a failed or cut-off download
// never destroys or truncates the file that was there before.
#pragma once

#include <string>

namespace kv {

class DownloadTarget {
  public:
    DownloadTarget() = default;
    ~DownloadTarget();  // abandons an uncommitted temporary file
    DownloadTarget(const DownloadTarget&) = delete;
    DownloadTarget& operator=(const DownloadTarget&) = delete;

    // Creates the temporary file (exclusively, 0600) beside `path`. 0, or 70 when it cannot be
    // created (folder missing, not writable, or the path names a folder).
    int open(const std::string& path);

    // The temporary file's descriptor while open, else -1.
    int fd() const { return fd_; }

    // Flushes the file to disk, gives it the target's mode (an existing target's mode, else
    // 0666 minus the umask) and renames it over the target. 0, or 70 (temporary file removed).
    int commit();

    // Closes and removes the temporary file; the target stays as it was.
    void abandon();

  private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace kv
