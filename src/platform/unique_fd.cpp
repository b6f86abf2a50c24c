#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/random.h"
#include "platform/standard_numbers.h"

namespace rt {
namespace {

#ifdef KV_TEST_HOOKS
std::atomic<bool> gRefuseUnnamed{false};
#endif

bool refusesUnnamed(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() noexcept {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

UniqueFd openForReading(const std::string& path) {
    return UniqueFd(aboveStandardNumbers(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

UniqueFd openUnnamedFile(const std::string& folder, bool* unsupported, int mode) {
    if (unsupported) *unsupported = false;
    const std::string where = folder.empty() ? std::string(".") : folder;
#ifdef KV_TEST_HOOKS
    if (gRefuseUnnamed.load()) {
        if (unsupported) *unsupported = true;
        errno = EOPNOTSUPP;
        return UniqueFd();
    }
#endif
    UniqueFd fd(aboveStandardNumbers(
        ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode))));
    if (!fd.valid() && unsupported) *unsupported = refusesUnnamed(errno);
    return fd;
}

std::string descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool linkUnnamedFile(int fd, const std::string& path) {
    if (::linkat(AT_FDCWD, descriptorPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) ==
        0)
        return true;
    // Without /proc mounted the descriptor itself is linked, which the kernel allows to a process
    // with CAP_DAC_READ_SEARCH (and, since Linux 6.10, to the file's opener).
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return false;
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

void fillUniqueLetters(std::string& pattern) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (size_t i = pattern.size() < 6 ? 0 : pattern.size() - 6; i < pattern.size(); ++i)
        pattern[i] = kLetters[randomBelow(sizeof kLetters - 1)];
}

UniqueFd openScratchFile(const std::string& folder) {
    bool unsupported = false;
    UniqueFd fd = openUnnamedFile(folder, &unsupported);
    if (fd.valid() || !unsupported) return fd;
    // The name carries this process's number, so that in the moment between the creation and the
    // removal only an ended process would leave it, and a later one knows it may go.
    std::string name = (folder.empty() ? std::string(".") : folder);
    if (name.back() != '/') name += '/';
    name += ".scratch" + std::string(kTempMarker) + std::to_string(::getpid()) + "-XXXXXX";
    fd.reset(aboveStandardNumbers(::mkostemp(name.data(), O_CLOEXEC)));
    if (fd.valid()) ::unlink(name.c_str());
    return fd;
}

#ifdef KV_TEST_HOOKS
void refuseUnnamedFilesForTesting(bool refuse) {
    gRefuseUnnamed.store(refuse);
}
#endif

}  // namespace rt
