#include "container/container_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "crypto/hashes.h"
#include "foundation/logger.h"
#include "platform/environment.h"
#include "platform/file.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcCompose";
constexpr size_t kPiece = size_t{1} << 20;

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t modeForTarget(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    const int mask = rt::processUmask();
    return mask < 0 ? 0600 : static_cast<mode_t>(0666 & ~mask);
}

class ReadFile {
  public:
    explicit ReadFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~ReadFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

ssize_t readSome(int fd, unsigned char* buffer, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// An incremental SHA-256 over the bytes written, through the crypto library.
class WriteHash {
  public:
    int begin() {
        int64_t error = 0;
        handle_ = HashInit("sha-256", &error);
        return handle_ != 0 ? 0 : static_cast<int>(error != 0 ? error : 75);
    }
    ~WriteHash() {
        if (handle_ != 0) {
            int64_t ignored = 0;
            HashFinish(handle_, &ignored, kFormatHex);
        }
    }
    int update(const void* data, size_t size) {
        return HashUpdate(handle_, data, static_cast<int64_t>(size));
    }
    int finish(std::string* hex) {
        int64_t error = 0;
        *hex = HashFinish(handle_, &error, kFormatHex);
        handle_ = 0;
        if (error != 0) return static_cast<int>(error);
        return hex->size() == 64 ? 0 : 99;
    }

  private:
    int64_t handle_ = 0;
};

}  // namespace

ContainerOutput::~ContainerOutput() {
    discard();
}

int ContainerOutput::fail(int code, const std::string& text) {
    KV_LOG(kLogCrit, kSource, __LINE__, text);
    discard();
    return code;
}

int ContainerOutput::write(const std::string& targetPath, const std::string& headerText,
                           const std::vector<PreparedPart>& parts, std::string* containerHash) {
    if (targetPath.empty() || targetPath.back() == '/' || !tempPath_.empty() || !containerHash)
        return 77;
    target_ = targetPath;
    const std::string base = targetPath.substr(targetPath.rfind('/') + 1);
    std::string temp = folderOf(targetPath) + "/." + base + ".kvtmp-XXXXXX";
    fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) {
        return fail(
            70, "Error creating a new kessvo file '" + targetPath + "'. Maybe a rights problem?");
    }
    tempPath_ = temp;
    // Reserving the whole size first spares the file system its block allocation while the
    // bytes arrive, and a full disk shows at once. File systems without it simply go on.
    int64_t total = static_cast<int64_t>(headerText.size()) + 1;
    for (const PreparedPart& part : parts) total += part.entry.length;
    if (::fallocate(fd_, 0, 0, total) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        return fail(70,
                    "Can not reserve " + std::to_string(total) + " bytes for '" + tempPath_ + "'");
    WriteHash hash;
    if (const int rc = hash.begin()) return fail(rc, "Can not hash the container");

    std::vector<unsigned char> buffer(kPiece);
    const auto put = [&](const void* data, size_t size) {
        return hash.update(data, size) == 0 && rt::writeAll(fd_, data, size);
    };
    const unsigned char mark = kHeaderEndMark;
    KV_LOG(kLogVerb, kSource, __LINE__, "Add 0xFF byte to KVC output...");
    if (!put(headerText.data(), headerText.size()) || !put(&mark, 1))
        return fail(70, "Can not write the kessvo file '" + tempPath_ + "'");

    KV_LOG(kLogVerb, kSource, __LINE__, "Add files binary data to KVC file...");
    for (const PreparedPart& part : parts) {
        ReadFile in(part.encryptedPath);
        if (in.fd() < 0) return fail(69, "Can not read back '" + part.encryptedPath + "'");
        int64_t copied = 0;
        for (;;) {
            const ssize_t got = readSome(in.fd(), buffer.data(), buffer.size());
            if (got < 0) return fail(69, "Can not read back '" + part.encryptedPath + "'");
            if (got == 0) break;
            copied += got;
            if (copied > part.entry.length) break;
            if (!put(buffer.data(), static_cast<size_t>(got)))
                return fail(70, "Can not write the kessvo file '" + tempPath_ + "'");
        }
        if (copied != part.entry.length) {
            return fail(69, "The encrypted part '" + part.encryptedPath + "' holds " +
                                std::to_string(copied) + " bytes instead of " +
                                std::to_string(part.entry.length));
        }
    }

    KV_LOG(kLogVerb, kSource, __LINE__, "Close KVC container...");
    // No flush to disk: it would double the time for large containers, and a container lost in
    // a crash can be composed again. The rename still shows either the previous file or the
    // complete new one.
    const bool closed = ::fchmod(fd_, modeForTarget(target_)) == 0;
    const bool released = ::close(fd_) == 0;
    fd_ = -1;
    if (!closed || !released) return fail(70, "Can not close the kessvo file '" + tempPath_ + "'");

    KV_LOG(kLogVerb, kSource, __LINE__, "Calc container file hashcode...");
    if (const int rc = hash.finish(containerHash)) return fail(rc, "Can not hash the container");
    return 0;
}

int ContainerOutput::commit() {
    if (tempPath_.empty() || fd_ >= 0) return 77;
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0)
        return fail(70, "Can not move the kessvo file to '" + target_ + "'");
    tempPath_.clear();
    return 0;
}

void ContainerOutput::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

}  // namespace kv
