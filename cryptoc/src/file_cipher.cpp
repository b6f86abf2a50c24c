// The file cipher: streams the source through the cipher in fixed pieces into a temporary file in
// the destination's folder and renames it over the destination only when everything succeeded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/standard_numbers.h"
#include "symmetric_cipher.h"

namespace cc {

namespace {

constexpr int64_t kPiece = int64_t{1} << 20;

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
        int fd = rt::aboveStandardNumbers(::mkostemp(pattern.data(), O_CLOEXEC));
        if (fd < 0) {
            return fail(CC_ERR_CREATE, joined({function, ": cannot create a file in folder '",
                                               folder, "': ", systemError()}));
        }
        fd_.reset(fd);
        path_ = pattern;
        return CC_OK;
    }
    // 0, the errno of a failed write, or kNothingWritten. It says nothing itself: it runs on the
    // thread that writes behind, and failures are said on the caller's thread.
    int writeAll(const unsigned char* p, size_t n) {
        while (n > 0) {
            ssize_t done = ::write(fd_.get(), p, n);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return done < 0 ? errno : kNothingWritten;
            p += done;
            n -= static_cast<size_t>(done);
        }
        return 0;
    }
    // CC_OK for 0, else the failure that writeAll's answer stands for.
    static int said(const char* function, int writeError) {
        if (writeError == 0) return CC_OK;
        return fail(CC_ERR_CREATE, joined({function, ": cannot write the destination: ",
                                           writeError == kNothingWritten
                                               ? std::string("nothing written")
                                               : std::string(std::strerror(writeError))}));
    }
    static constexpr int kNothingWritten = -1;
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

// Opens the source; `size` is what it holds now.
int openSource(const char* function, const char* path, FileDescriptor& fd, int64_t& size) {
    fd.reset(rt::aboveStandardNumbers(::open(path, O_RDONLY | O_CLOEXEC)));
    if (fd.get() < 0) {
        return fail(CC_ERR_OPEN, joined({function, ": cannot open '", path, "': ", systemError()}));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fail(CC_ERR_OPEN, joined({function, ": '", path, "' is not a regular file"}));
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    size = st.st_size;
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

// Reads the next piece of up to `size` bytes; n = 0 at the end of the file.
int readPiece(const char* function, int fd, unsigned char* buffer, size_t size, size_t& n) {
    for (;;) {
        ssize_t got = ::read(fd, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return fail(CC_ERR_OPEN,
                        joined({function, ": cannot read the source: ", systemError()}));
        }
        n = static_cast<size_t>(got);
        return CC_OK;
    }
}

// Writes each ciphered piece on a thread of its own while the next one is read and ciphered.
class WriteBehind {
  public:
    explicit WriteBehind(PendingFile& target) : target_(target), thread_([this] { run(); }) {}
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    ~WriteBehind() {
        {
            std::lock_guard<std::mutex> held(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Starts writing `n` bytes at `p`, which must stay as they are until finished() returns.
    void start(const unsigned char* p, size_t n) {
        {
            std::lock_guard<std::mutex> held(lock_);
            piece_ = p;
            size_ = n;
            busy_ = true;
        }
        changed_.notify_all();
    }
    // Waits for the piece started last: PendingFile::writeAll's answer for it.
    int finished() {
        std::unique_lock<std::mutex> held(lock_);
        changed_.wait(held, [&] { return !busy_; });
        return error_;
    }

  private:
    void run() {
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            changed_.wait(held, [&] { return stopping_ || busy_; });
            if (!busy_) return;
            const unsigned char* p = piece_;
            const size_t n = size_;
            held.unlock();
            const int error = target_.writeAll(p, n);
            held.lock();
            error_ = error;
            busy_ = false;
            changed_.notify_all();
        }
    }

    PendingFile& target_;
    std::mutex lock_;
    std::condition_variable changed_;
    const unsigned char* piece_ = nullptr;
    size_t size_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    int error_ = 0;
    std::thread thread_;  // last: it starts once the rest is in place
};

// Pieces as large as the source, up to 1 MiB: a small file costs small buffers to clear. The
// first piece is written at once, so a file of one piece needs no thread; from the second on, two
// output buffers take turns: one is written behind while the next piece is ciphered into the
// other.
int streamFile(const char* function, CipherStream& stream, int source, int64_t sourceSize,
               PendingFile& target) {
    const size_t piece = static_cast<size_t>(std::clamp<int64_t>(sourceSize, 4096, kPiece));
    SecureBytes in(piece);
    SecureBytes out[2] = {SecureBytes(piece + 32), SecureBytes(piece + 32)};
    std::optional<WriteBehind> behind;  // after the buffers: it stops writing before they go
    for (int k = 0, pieces = 0;; k ^= 1, ++pieces) {
        size_t n = 0;
        if (int rc = readPiece(function, source, in.data(), piece, n)) return rc;
        size_t written = 0;
        const int rc = n == 0 ? stream.finishInto(out[k].data(), written)
                              : stream.updateInto(in.data(), n, out[k].data(), written);
        if (rc != CC_OK) return rc;
        if (behind) {
            if (int failed = PendingFile::said(function, behind->finished())) return failed;
        } else if (pieces == 0 || n == 0) {
            if (int failed = PendingFile::said(function, target.writeAll(out[k].data(), written)))
                return failed;
            if (n == 0) return CC_OK;
            continue;
        } else {
            behind.emplace(target);
        }
        behind->start(out[k].data(), written);
        if (n == 0) return PendingFile::said(function, behind->finished());
    }
}

int cipherFile(const char* function, bool encrypt, const char* algorithm, const char* sourcePath,
               const char* key, const char* destinationPath, int padScheme, const char* iv) {
    if (sourcePath == nullptr || *sourcePath == '\0' || destinationPath == nullptr) {
        return fail(CC_ERR_INVALID, joined({function, ": a path is missing"}));
    }
    CipherSetup setup;
    if (int rc = prepareCipher(function, algorithm, key, iv, padScheme, setup)) return rc;
    FileDescriptor source;
    int64_t sourceSize = 0;
    if (int rc = openSource(function, sourcePath, source, sourceSize)) return rc;
    std::string destination(destinationPath);
    if (int rc = checkDestination(function, destination)) return rc;
    CipherStream stream;
    if (int rc = stream.begin(function, setup, encrypt)) return rc;
    PendingFile target;
    if (int rc = target.create(function, destination)) return rc;
    if (int rc = streamFile(function, stream, source.get(), sourceSize, target)) return rc;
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
