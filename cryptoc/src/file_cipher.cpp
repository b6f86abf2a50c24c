// The file cipher: streams the source through AES in fixed pieces into a temporary file in the
// destination's folder and renames it over the destination only when everything succeeded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "aes.h"

namespace cc {

namespace {

constexpr size_t kPiece = size_t{1} << 20;

std::string systemError() {
    return std::strerror(errno);
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// The temporary destination: removed on destruction unless it was renamed into place.
class PendingFile {
  public:
    ~PendingFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    int create(const char* function, const std::string& destination) {
        size_t slash = destination.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : destination.substr(0, slash);
        std::string pattern = joined({folder, "/.cryptoc-XXXXXX"});
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            return fail(CC_ERR_CREATE, joined({function, ": cannot create a file in folder '",
                                               folder, "': ", systemError()}));
        }
        fd_.reset(fd);
        path_ = pattern;
        return CC_OK;
    }
    int write(const char* function, const unsigned char* p, size_t n) {
        while (n > 0) {
            ssize_t done = ::write(fd_.get(), p, n);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                return fail(CC_ERR_CREATE,
                            joined({function, ": cannot write the destination: ",
                                    done < 0 ? systemError() : std::string("nothing written")}));
            }
            p += done;
            n -= static_cast<size_t>(done);
        }
        return CC_OK;
    }
    int commit(const char* function, const std::string& destination) {
        int fd = fd_.release();
        if (::close(fd) != 0) {
            return fail(CC_ERR_CREATE,
                        joined({function, ": cannot write the destination: ", systemError()}));
        }
        if (::rename(path_.c_str(), destination.c_str()) != 0) {
            return fail(CC_ERR_CREATE,
                        joined({function, ": cannot create '", destination, "': ", systemError()}));
        }
        path_.clear();
        return CC_OK;
    }

  private:
    FileDescriptor fd_;
    std::string path_;
};

int openSource(const char* function, const char* path, FileDescriptor& fd) {
    fd.reset(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return fail(CC_ERR_OPEN, joined({function, ": cannot open '", path, "': ", systemError()}));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fail(CC_ERR_OPEN, joined({function, ": '", path, "' is not a regular file"}));
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return CC_OK;
}

int checkDestination(const char* function, const std::string& destination) {
    struct stat st {};
    if (destination.empty() || destination.back() == '/' ||
        (::stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        return fail(CC_ERR_CREATE, joined({function, ": '", destination, "' is not a file path"}));
    }
    return CC_OK;
}

// Reads the next piece; n = 0 at the end of the file.
int readPiece(const char* function, int fd, unsigned char* buffer, size_t& n) {
    for (;;) {
        ssize_t got = ::read(fd, buffer, kPiece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return fail(CC_ERR_OPEN,
                        joined({function, ": cannot read the source: ", systemError()}));
        }
        n = static_cast<size_t>(got);
        return CC_OK;
    }
}

int streamFile(const char* function, AesStream& stream, int source, PendingFile& target) {
    SecureBytes in(kPiece);
    SecureBytes out(kPiece + 32);
    for (;;) {
        size_t n = 0;
        if (int rc = readPiece(function, source, in.data(), n)) return rc;
        size_t written = 0;
        if (n == 0) {
            if (int rc = stream.finishInto(out.data(), written)) return rc;
            return target.write(function, out.data(), written);
        }
        if (int rc = stream.updateInto(in.data(), n, out.data(), written)) return rc;
        if (int rc = target.write(function, out.data(), written)) return rc;
    }
}

int cipherFile(const char* function, bool encrypt, const char* algorithm, const char* sourcePath,
               const char* key, const char* destinationPath, int padScheme, const char* iv) {
    if (sourcePath == nullptr || *sourcePath == '\0' || destinationPath == nullptr) {
        return fail(CC_ERR_INVALID, joined({function, ": a path is missing"}));
    }
    AesSetup setup;
    if (int rc = prepareAes(function, algorithm, key, iv, padScheme, setup)) return rc;
    FileDescriptor source;
    if (int rc = openSource(function, sourcePath, source)) return rc;
    std::string destination(destinationPath);
    if (int rc = checkDestination(function, destination)) return rc;
    AesStream stream;
    if (int rc = stream.begin(function, setup, encrypt)) return rc;
    PendingFile target;
    if (int rc = target.create(function, destination)) return rc;
    if (int rc = streamFile(function, stream, source.get(), target)) return rc;
    return target.commit(function, destination);
}

}  // namespace

}  // namespace cc

extern "C" {

int ccEncryptFile(const char* algorithm, const char* sourcePath, const char* key,
                  const char* destinationPath, int padScheme, const char* iv) {
    return cc::guarded("ccEncryptFile", [&] {
        return cc::cipherFile("ccEncryptFile", true, algorithm, sourcePath, key, destinationPath,
                              padScheme, iv);
    });
}

int ccDecryptFile(const char* algorithm, const char* sourcePath, const char* key,
                  const char* destinationPath, int padScheme, const char* iv) {
    return cc::guarded("ccDecryptFile", [&] {
        return cc::cipherFile("ccDecryptFile", false, algorithm, sourcePath, key, destinationPath,
                              padScheme, iv);
    });
}

}  // extern "C"
