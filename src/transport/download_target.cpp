/*
 * Stages a download beside its target and swaps it in by rename. An open descriptor or a non-empty
 * temporary name marks unfinished work; commit and abandon reset both, so open and the destructor
 * can call abandon in any state.
 */
#include "transport/download_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/file.h"

namespace kv {
namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t targetMode(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link gets the umask-based mode: umask 022 gives
    // 0644.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    const int mask = rt::processUmask();
    return mask < 0 ? 0600 : static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

DownloadTarget::~DownloadTarget() {
    abandon();
}

int DownloadTarget::open(const std::string& path) {
    abandon();
    if (path.empty() || path.back() == '/' || rt::isFolder(path)) return 70;
    // Sharing the target's folder keeps the rename within one filesystem; mkostemp fills in the
    // X's in place.
    std::string temp = folderOf(path) + "/." + baseNameOf(path) + ".kvdl-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return 70;
    target_ = path;
    temp_ = temp;
    fd_ = fd;
    return 0;
}

int DownloadTarget::commit() {
    if (fd_ < 0) return 70;
    const bool written = ::fsync(fd_) == 0 && ::fchmod(fd_, targetMode(target_)) == 0;
    // Runs even when the flush or mode change failed, so the descriptor is not leaked.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!written || !closed || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        ::unlink(temp_.c_str());
        temp_.clear();
        return 70;
    }
    // Keeps a later abandon from unlinking a name that is no longer ours.
    temp_.clear();
    return 0;
}

void DownloadTarget::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

}  // namespace kv
