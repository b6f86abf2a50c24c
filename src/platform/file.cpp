#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/environment.h"

namespace rt {
namespace {

// Closes a descriptor once, on scope exit unless released.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Reads until `size` bytes or the end of the file; -1 on a read error.
int64_t readUpTo(int fd, char* buffer, int64_t size) {
    int64_t total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, buffer + total, static_cast<size_t>(size - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        total += n;
    }
    return total;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t modeForSave(const std::string& path, int mode) {
    if (mode >= 0) return static_cast<mode_t>(mode) & 07777;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    const int mask = processUmask();
    return mask < 0 ? 0600 : static_cast<mode_t>(0666 & ~mask);
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool writeAll(int fd, const void* bytes, size_t size) {
    const char* data = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int64_t fileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return -2;
    return static_cast<int64_t>(st.st_size);
}

EntryKind entryKind(const std::string& path, bool followLinks) {
    struct stat st {};
    if (path.empty()) return EntryKind::None;
    const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return EntryKind::None;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    return EntryKind::Other;
}

bool isFolder(const std::string& path) {
    return entryKind(path, true) == EntryKind::Folder;
}

int readFilePrefix(const std::string& path, char* buffer, int64_t size, int64_t* got) {
    if (!got || size < 0 || (size > 0 && !buffer)) return 77;
    *got = 0;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return 69;
    const int64_t n = readUpTo(fd.get(), buffer, size);
    if (n < 0) return 69;
    *got = n;
    return 0;
}

int readWholeFile(const std::string& path, std::string* out) {
    if (!out) return 77;
    out->clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return 69;
    char chunk[65536];
    for (;;) {
        const int64_t n = readUpTo(fd.get(), chunk, sizeof chunk);
        if (n < 0) return 69;
        out->append(chunk, static_cast<size_t>(n));
        if (n < static_cast<int64_t>(sizeof chunk)) return 0;
    }
}

int removeFile(const std::string& path) {
    if (path.empty()) return 69;
    return ::unlink(path.c_str()) == 0 ? 0 : 69;
}

int saveFileAtomic(const std::string& path, std::string_view bytes, int mode) {
    if (path.empty() || path.back() == '/') return 77;
    const std::string folder = folderOf(path);
    std::string temp = folder + "/." + baseNameOf(path) + ".kvtmp-XXXXXX";
    const mode_t wanted = modeForSave(path, mode);
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return 70;
    const bool ok = writeAll(fd.get(), bytes.data(), bytes.size()) && ::fsync(fd.get()) == 0 &&
                    ::fchmod(fd.get(), wanted) == 0 && fd.close();
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return 70;
    }
    syncFolder(folder);
    return 0;
}

}  // namespace rt
